// The row kernels with AVX2 registers (eight pixels at a time), used when the
// processor has AVX2. This file alone is compiled for AVX2; its copies of the
// per-pixel rules live in their own namespace (see PixelOps_UIA.h).

#if defined(__x86_64__) && defined(__SSE2__)

// The one place that names the instruction set: every function of this file
// (and of PixelKernels_UIA.inl as included here) carries this attribute, which
// g++ and clang honour alike, so the file needs no compiler flag.
#define QZ_KERNEL_TARGET __attribute__((target("avx2")))

// Helpers of the fill inlined whatever the compiler's estimate (a call per
// block would pass every register through memory).
#define QZ_KERNEL_INLINE QZ_KERNEL_TARGET inline __attribute__((always_inline))

#define QZ_PIXEL_NS PictureAVX2
#include "PixelOps_UIA.h"

#include <cstddef>
#include <immintrin.h>

namespace QZ::UIA::PictureSCALAR {
void initFillOverTable(FillOverTable& t, std::uint32_t c);
} // namespace QZ::UIA::PictureSCALAR

namespace QZ::UIA::PictureAVX2 {

namespace {

struct AVX2 {
  using reg = __m256i;
  static constexpr int N = 8;
  QZ_KERNEL_TARGET static reg load(const std::uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  QZ_KERNEL_TARGET static void store(std::uint32_t* p, reg v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  QZ_KERNEL_TARGET static reg zero() { return _mm256_setzero_si256(); }
  QZ_KERNEL_TARGET static reg set32(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  QZ_KERNEL_TARGET static reg set16(short v) { return _mm256_set1_epi16(v); }
  QZ_KERNEL_TARGET static reg alphaMask() { return _mm256_set1_epi32(static_cast<int>(0xFF000000u)); }
  // Unpacking and packing work within each 128-bit half, so a pack undoes
  // the unpacks in place.
  QZ_KERNEL_TARGET static reg unpacklo8(reg a, reg b) { return _mm256_unpacklo_epi8(a, b); }
  QZ_KERNEL_TARGET static reg unpackhi8(reg a, reg b) { return _mm256_unpackhi_epi8(a, b); }
  QZ_KERNEL_TARGET static reg packus16(reg a, reg b) { return _mm256_packus_epi16(a, b); }
  QZ_KERNEL_TARGET static reg mullo16(reg a, reg b) { return _mm256_mullo_epi16(a, b); }
  QZ_KERNEL_TARGET static reg add16(reg a, reg b) { return _mm256_add_epi16(a, b); }
  QZ_KERNEL_TARGET static reg sub16(reg a, reg b) { return _mm256_sub_epi16(a, b); }
  QZ_KERNEL_TARGET static reg srli8(reg a) { return _mm256_srli_epi16(a, 8); }
  QZ_KERNEL_TARGET static reg srli1(reg a) { return _mm256_srli_epi16(a, 1); }
  template <int K> QZ_KERNEL_TARGET static reg srli16(reg a) { return _mm256_srli_epi16(a, K); }
  template <int K> QZ_KERNEL_TARGET static reg slli16(reg a) { return _mm256_slli_epi16(a, K); }
  template <int K> QZ_KERNEL_TARGET static reg srli32(reg a) { return _mm256_srli_epi32(a, K); }
  template <int K> QZ_KERNEL_TARGET static reg slli32(reg a) { return _mm256_slli_epi32(a, K); }
  QZ_KERNEL_TARGET static reg mulhi16(reg a, reg b) { return _mm256_mulhi_epu16(a, b); }
  QZ_KERNEL_TARGET static reg unpacklo16(reg a, reg b) { return _mm256_unpacklo_epi16(a, b); }
  QZ_KERNEL_TARGET static reg unpackhi16(reg a, reg b) { return _mm256_unpackhi_epi16(a, b); }
  QZ_KERNEL_TARGET static reg packs32(reg a, reg b) { return _mm256_packs_epi32(a, b); }
  QZ_KERNEL_TARGET static reg min16(reg a, reg b) { return _mm256_min_epi16(a, b); }
  QZ_KERNEL_TARGET static reg cmpeq16(reg a, reg b) { return _mm256_cmpeq_epi16(a, b); }
  QZ_KERNEL_TARGET static reg alphaLanes16() { return _mm256_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull)); }
  using freg = __m256;
  QZ_KERNEL_TARGET static freg toFloat(reg a) { return _mm256_cvtepi32_ps(a); }
  QZ_KERNEL_TARGET static reg truncate(freg a) { return _mm256_cvttps_epi32(a); }
  QZ_KERNEL_TARGET static freg rcp(freg a) { return _mm256_rcp_ps(a); }
  QZ_KERNEL_TARGET static freg fmul(freg a, freg b) { return _mm256_mul_ps(a, b); }
  QZ_KERNEL_TARGET static freg fadd(freg a, freg b) { return _mm256_add_ps(a, b); }
  QZ_KERNEL_TARGET static freg fsub(freg a, freg b) { return _mm256_sub_ps(a, b); }
  QZ_KERNEL_TARGET static freg fset(float v) { return _mm256_set1_ps(v); }
  QZ_KERNEL_TARGET static reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
  QZ_KERNEL_TARGET static reg or_(reg a, reg b) { return _mm256_or_si256(a, b); }
  QZ_KERNEL_TARGET static reg andnot(reg a, reg b) { return _mm256_andnot_si256(a, b); }
  QZ_KERNEL_TARGET static reg bcastAlpha16(reg v) {
    v = _mm256_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3));
    return _mm256_shufflehi_epi16(v, _MM_SHUFFLE(3, 3, 3, 3));
  }
  QZ_KERNEL_TARGET static bool allOpaque(reg v) {
    reg a = _mm256_and_si256(v, alphaMask());
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, alphaMask())) == -1;
  }
  QZ_KERNEL_TARGET static bool allTransparent(reg v) {
    reg a = _mm256_and_si256(v, alphaMask());
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, _mm256_setzero_si256())) == -1;
  }
};

#include "PixelKernels_UIA.inl"

QZ_KERNEL_INLINE __m256i splat(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }

// Over opaque pixels: (c ca + 127 + d (255 - ca)) / 255 rounded down per
// channel, alpha 255.
struct OpaqueFill {
  QZ_KERNEL_TARGET explicit OpaqueFill(std::uint32_t c) {
    const __m256i c16 = _mm256_unpacklo_epi8(splat(c), _mm256_setzero_si256());
    const short ca = static_cast<short>(c >> 24);
    k16 = _mm256_add_epi16(_mm256_mullo_epi16(c16, _mm256_set1_epi16(ca)), _mm256_set1_epi16(127));
    inv16 = _mm256_set1_epi16(static_cast<short>(255 - ca));
  }
  QZ_KERNEL_TARGET __m256i operator()(__m256i d) const {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = div255Floor16<AVX2>(_mm256_add_epi16(k16, _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), inv16)));
    const __m256i hi = div255Floor16<AVX2>(_mm256_add_epi16(k16, _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), inv16)));
    return _mm256_or_si256(_mm256_packus_epi16(lo, hi), AVX2::alphaMask());
  }
  __m256i k16, inv16;
};

// Pixel k of the block (bytes zero-extended to dwords) in the low half and
// pixel k + 4 in the high half.
#define QZ_PAIR_MASK(k)                                                                                         \
  _mm256_setr_epi8(4 * k, -1, -1, -1, 4 * k + 1, -1, -1, -1, 4 * k + 2, -1, -1, -1, 4 * k + 3, -1, -1, -1, 4 * k, \
                   -1, -1, -1, 4 * k + 1, -1, -1, -1, 4 * k + 2, -1, -1, -1, 4 * k + 3, -1, -1, -1)

// The fill lines of pixels k and k + 4 of the block at p applied to their
// channels x: b + m x per dword, shifted down to the channel value (<= 383;
// the packing that follows clamps it to 255).
QZ_KERNEL_INLINE __m256i fillPairByEntries(__m256i x, const unsigned char* p, int k, const FillOverTable& t) {
  const __m256i e0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(&t.swapped[p[4 * k + 3]]));
  const __m256i e1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(&t.direct[p[4 * k + 19]]));
  const __m256i m = _mm256_permute2x128_si256(e0, e1, 0x21);
  const __m256i b = _mm256_blend_epi32(e0, e1, 0xF0);
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(x, m), b), kFillOverShift);
}

// The eight pixels d at p through the lines of each pixel's alpha, read one
// by one (for blocks of scattered alphas).
QZ_KERNEL_INLINE __m256i fillBlockByEntries(const std::uint32_t* at, __m256i d, const FillOverTable& t) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(at);
  const __m256i y0 = fillPairByEntries(_mm256_shuffle_epi8(d, QZ_PAIR_MASK(0)), p, 0, t);
  const __m256i y1 = fillPairByEntries(_mm256_shuffle_epi8(d, QZ_PAIR_MASK(1)), p, 1, t);
  const __m256i y2 = fillPairByEntries(_mm256_shuffle_epi8(d, QZ_PAIR_MASK(2)), p, 2, t);
  const __m256i y3 = fillPairByEntries(_mm256_shuffle_epi8(d, QZ_PAIR_MASK(3)), p, 3, t);
  // Packing pixels (0, 4), (1, 5), (2, 6), (3, 7) leaves them in order.
  return _mm256_packus_epi16(_mm256_packus_epi32(y0, y1), _mm256_packus_epi32(y2, y3));
}

// The kernel's constants, reached through a pointer the compiler cannot see
// through (it would otherwise make them anew for every block, with
// broadcasts that take the shuffle port the permutes need) and loaded into
// registers once a call.
struct Constants {
  alignas(32) std::uint32_t channel[8], outside[8], alpha[8];
  alignas(32) unsigned char greenIn[32], green[32], red[32];
};
#define QZ_X8(...) __VA_ARGS__, __VA_ARGS__, __VA_ARGS__, __VA_ARGS__, __VA_ARGS__, __VA_ARGS__, __VA_ARGS__, __VA_ARGS__
// Per 128-bit half, byte 1 of each dword moved to byte 0 of it (the green
// channel, to multiply), and the top byte of each dword moved to byte 1
// (green) or 2 (red) of it; the other bytes cleared.
#define QZ_NO 0x80
#define QZ_GREEN_IN 1, QZ_NO, QZ_NO, QZ_NO, 5, QZ_NO, QZ_NO, QZ_NO, 9, QZ_NO, QZ_NO, QZ_NO, 13, QZ_NO, QZ_NO, QZ_NO
#define QZ_GREEN QZ_NO, 3, QZ_NO, QZ_NO, QZ_NO, 7, QZ_NO, QZ_NO, QZ_NO, 11, QZ_NO, QZ_NO, QZ_NO, 15, QZ_NO, QZ_NO
#define QZ_RED QZ_NO, QZ_NO, 3, QZ_NO, QZ_NO, QZ_NO, 7, QZ_NO, QZ_NO, QZ_NO, 11, QZ_NO, QZ_NO, QZ_NO, 15, QZ_NO
constexpr Constants s_k = {
    {QZ_X8(0xFFu)}, {QZ_X8(~7u)}, {QZ_X8(0xFF000000u)}, {QZ_GREEN_IN, QZ_GREEN_IN}, {QZ_GREEN, QZ_GREEN}, {QZ_RED, QZ_RED}};

QZ_KERNEL_INLINE __m256i load(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

struct Regs {
  QZ_KERNEL_TARGET Regs() {
    const Constants* k = &s_k;
    __asm__("" : "+r"(k));
    channel = load(k->channel);
    outside = load(k->outside);
    alpha = load(k->alpha);
    greenIn = load(k->greenIn);
    green = load(k->green);
    red = load(k->red);
  }
  __m256i channel, outside, alpha, greenIn, green, red;
};

// The numbers 0..255, each broadcast to a register from memory (a load,
// where a broadcast from a general register takes the shuffle port).
struct Numbers {
  constexpr Numbers() : v{} {
    for (int i = 0; i < 256; ++i) v[i] = i;
  }
  int v[256];
};
constexpr Numbers s_numbers{};

// The lines of eight pixels: slope, the three channels' offsets, the bases
// with the resulting alpha.
constexpr int kPlanes = 5;
struct Lines {
  __m256i v[kPlanes];
};

// The lines of the window of eight alphas from key, for lanes whose alpha
// minus key (rel) lies in 0..7: the planes' runs from key, permuted. They are
// read through a pointer of its own (an indexed address would cost each
// permute a second slot in the processor's front end).
QZ_KERNEL_INLINE void linesOfWindow(const FillOverTable& t, std::size_t key, __m256i rel, Lines& l) {
  static_assert(offsetof(FillOverTable, offset) == sizeof(t.slope) &&
                    offsetof(FillOverTable, base) == offsetof(FillOverTable, offset) + sizeof(t.offset),
                "the planes follow one another");
  constexpr std::size_t kPlane = sizeof(t.slope) / sizeof(t.slope[0]);
  const std::uint32_t* w = t.slope + key;
  __asm__("" : "+r"(w));
  for (std::size_t q = 0; q < kPlanes; ++q)
    l.v[q] = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + q * kPlane)), rel);
}

// The distances of the alphas of pixels d from key.
QZ_KERNEL_INLINE __m256i alphasFrom(__m256i d, std::size_t key) {
  return _mm256_sub_epi32(_mm256_srli_epi32(d, 24), _mm256_set1_epi32(s_numbers.v[key]));
}

// Lanes of rel in 0..7, as all ones.
QZ_KERNEL_INLINE __m256i insideWindow(__m256i rel, const Regs& k) {
  return _mm256_cmpeq_epi32(_mm256_and_si256(rel, k.outside), _mm256_setzero_si256());
}

// The channels of pixels d through their split lines: each y = f + m dc (for
// red the pixel shifted down, see FillOverTable; green taken out by a
// shuffle, which leaves the shifts to the other ports) holds its part of the
// channel in its top byte, which a shift or a shuffle moves to the channel's
// byte; the saturating add of the bases (with the resulting alpha) clamps
// each channel to 255.
QZ_KERNEL_INLINE __m256i applyLines(__m256i d, const Lines& l, const Regs& k) {
  const __m256i m = l.v[0], ff = k.channel;
  const __m256i y0 = _mm256_add_epi32(l.v[1], _mm256_mullo_epi32(m, _mm256_and_si256(d, ff)));
  const __m256i y1 = _mm256_add_epi32(l.v[2], _mm256_mullo_epi32(m, _mm256_shuffle_epi8(d, k.greenIn)));
  const __m256i y2 = _mm256_add_epi32(l.v[3], _mm256_mullo_epi32(m, _mm256_srli_epi32(d, 16)));
  const __m256i parts = _mm256_or_si256(
      _mm256_or_si256(_mm256_srli_epi32(y0, kFillSplitShift), _mm256_shuffle_epi8(y1, k.green)), _mm256_shuffle_epi8(y2, k.red));
  return _mm256_adds_epu8(l.v[4], parts);
}

// The fill of the eight pixels d at p through the table, from the window of
// eight alphas from the lower of the alphas a and b of its first and last
// pixel (it holds any ramp between them); the lanes that window leaves out
// (where the block steps between levels) come from the window from the other;
// blocks of scattered alphas read each pixel's lines.
QZ_KERNEL_INLINE __m256i fillBlock(const std::uint32_t* p, __m256i d, std::uint32_t a, std::uint32_t b,
                                   const FillOverTable& t, const Regs& k, int& scattered) {
  const __m256i da = _mm256_srli_epi32(d, 24);
  const std::uint32_t key = a < b ? a : b;
  const __m256i rel = alphasFrom(d, key);
  Lines l;
  if (__builtin_expect(_mm256_testz_si256(rel, k.outside), 1)) {
    linesOfWindow(t, key, rel, l);
    return applyLines(d, l, k);
  }
  const std::uint32_t other = a == key ? b : a;
  const __m256i rel2 = _mm256_sub_epi32(da, splat(other));
  const __m256i in = insideWindow(rel, k);
  if (!_mm256_testc_si256(_mm256_or_si256(in, insideWindow(rel2, k)), _mm256_cmpeq_epi32(da, da))) {
    ++scattered;
    return fillBlockByEntries(p, d, t);
  }
  Lines l2;
  linesOfWindow(t, key, rel, l);
  linesOfWindow(t, other, rel2, l2);
  for (int q = 0; q < kPlanes; ++q) l.v[q] = _mm256_blendv_epi8(l2.v[q], l.v[q], in);
  return applyLines(d, l, k);
}

QZ_KERNEL_INLINE std::uint32_t alphaAt(const std::uint32_t* p) {
  return reinterpret_cast<const unsigned char*>(p)[3];
}

// The eight pixels d, read from p, through the fill: the opaque formula when
// they are all opaque, else the table, built when first needed; over
// scattered alphas (Scattered) each pixel's lines straight away.
template <bool Scattered>
QZ_KERNEL_INLINE __m256i fillAny(const std::uint32_t* p, __m256i d, const OpaqueFill& opaque, std::uint32_t c,
                                 FillOverTable& t, bool& ready, const Regs& k, int& scattered) {
  if (alphaAt(p) == 255 && _mm256_testc_si256(d, k.alpha)) return opaque(d);
  if (__builtin_expect(!ready, 0)) {
    PictureSCALAR::initFillOverTable(t, c);
    ready = true;
  }
  if (Scattered) return fillBlockByEntries(p, d, t);
  return fillBlock(p, d, alphaAt(p), alphaAt(p + 7), t, k, scattered);
}

// The fill of the blocks at p, two at a time, for as long as each of the two
// takes one window and the first does not start opaque; returns where it
// stopped (at the first block without a block after it when it did them all;
// last is the last block's place). The window of a block is the one from its
// first pixel's alpha, which holds rising ramps and levels, or with Lower the
// one from the lower of its first and last pixel's, which also holds falling
// ones but reads one more pixel and takes a comparison. Most blocks need one
// window, and two blocks a loop take half the loop's and the test's work.
template <bool Lower>
QZ_KERNEL_INLINE std::uint32_t* fillPairsByWindows(std::uint32_t* p, const std::uint32_t* last, const FillOverTable& t,
                                                   const Regs& k) {
  for (; p + 8 <= last; p += 16) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p);
    std::size_t k0 = bytes[3], k1 = bytes[35];
    // Opaque runs take the opaque formula outside (a second block that
    // starts opaque goes through its window, which holds it too).
    if (k0 == 255) break;
    if (Lower) {
      const std::size_t e0 = bytes[31], e1 = bytes[63];
      k0 = e0 < k0 ? e0 : k0;
      k1 = e1 < k1 ? e1 : k1;
    }
    const __m256i d0 = load(p), d1 = load(p + 8);
    const __m256i rel0 = alphasFrom(d0, k0), rel1 = alphasFrom(d1, k1);
    if (!_mm256_testz_si256(_mm256_or_si256(rel0, rel1), k.outside)) break;
    Lines l;
    linesOfWindow(t, k0, rel0, l);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), applyLines(d0, l, k));
    linesOfWindow(t, k1, rel1, l);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p + 8), applyLines(d1, l, k));
  }
  return p;
}

// fillAny on the block at p, stored; returns the next block.
template <bool Scattered>
QZ_KERNEL_INLINE std::uint32_t* fillOne(std::uint32_t* p, const OpaqueFill& opaque, std::uint32_t c, FillOverTable& t,
                                        bool& ready, const Regs& k, int& scattered) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), fillAny<Scattered>(p, load(p), opaque, c, t, ready, k, scattered));
  return p + 8;
}

// The fill of a row of n pixels; returns how many blocks had scattered
// alphas. Its blocks start at its first 32-byte boundary, so that none of
// their loads and stores crosses a cache line; the pixels before it and after
// the last whole block come from the eight pixels at the row's start and at
// its end, filled from the pixels as they were and stored last, over blocks
// that hold the same results. The eight at the end are read once the blocks
// before them are done: read first, from far ahead, they would wait on the
// memory and hold up the row.
template <bool Scattered>
QZ_KERNEL_INLINE int fillRow(std::uint32_t* row, int n, std::uint32_t c, const OpaqueFill& opaque, FillOverTable& t,
                             bool& readyRef, const Regs& k) {
  if (n < 8) {
    for (int i = 0; i < n; ++i) row[i] = blendOverPartial(row[i], c);
    return 0;
  }
  // A copy the stores to the row cannot change.
  bool ready = readyRef;
  int scattered = 0;
  std::uint32_t* const last = row + n - 8;
  const __m256i head = fillAny<Scattered>(row, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)), opaque, c, t,
                                          ready, k, scattered);
  std::uint32_t* p = reinterpret_cast<std::uint32_t*>((reinterpret_cast<std::uintptr_t>(row) + 31) & ~std::uintptr_t(31));
  if (n >= 16) {
    // The blocks that end where the eight at the end start, or before.
    std::uint32_t* const before = last - 8;
    // Until the table is built (all blocks so far opaque) and over scattered
    // alphas, block by block.
    while (p <= before && !ready) p = fillOne<Scattered>(p, opaque, c, t, ready, k, scattered);
    if constexpr (!Scattered) {
      // Pairs of blocks through the windows from their first alphas; where a
      // pair fails, through the windows from the lower alphas; where that
      // fails too, the pair's first block on its own (and the blocks after it
      // that start opaque).
      while (p + 8 <= before) {
        p = fillPairsByWindows<false>(p, before, t, k);
        if (p + 8 > before) break;
        std::uint32_t* const q = fillPairsByWindows<true>(p, before, t, k);
        if (q != p) {
          p = q;
          continue;
        }
        do p = fillOne<Scattered>(p, opaque, c, t, ready, k, scattered);
        while (p + 8 <= before && alphaAt(p) == 255);
      }
    }
    while (p <= before) p = fillOne<Scattered>(p, opaque, c, t, ready, k, scattered);
  }
  const __m256i tail = fillAny<Scattered>(last, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last)), opaque, c,
                                          t, ready, k, scattered);
  while (p <= last) p = fillOne<Scattered>(p, opaque, c, t, ready, k, scattered);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), head);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(last), tail);
  readyRef = ready;
  return scattered;
}

} // namespace

// n pixels set to c: one unaligned store at each end, aligned ones between
// (rows of a picture start anywhere, and unaligned stores split cache lines).
QZ_KERNEL_TARGET void fillRowSolid(std::uint32_t* row, int n, std::uint32_t c) {
  if (n < 8) {
    for (int i = 0; i < n; ++i) row[i] = c;
    return;
  }
  const __m256i v = _mm256_set1_epi32(static_cast<int>(c));
  std::uint32_t* const end = row + n;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), v);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(end - 8), v);
  // Rows are 4-byte aligned: the first aligned address lies within 8 pixels.
  std::uint32_t* p = reinterpret_cast<std::uint32_t*>((reinterpret_cast<std::uintptr_t>(row) + 32) & ~std::uintptr_t(31));
  for (; end - p >= 32; p += 32) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p + 8), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p + 16), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p + 24), v);
  }
  for (; end - p >= 8; p += 8) _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

QZ_KERNEL_TARGET void fillLineOver(std::uint32_t* row, int n, std::uint32_t c) { fillOverKernel<AVX2>(row, n, c); }
QZ_KERNEL_TARGET void copyRowOver(std::uint32_t* d, const std::uint32_t* s, int n) { copyOverKernel<AVX2>(d, s, n); }

// The fill over the rows of an area (w >= 1): opaque blocks take the shorter
// opaque formula, the others the table of lines, which is built when the
// first of them is met (ready tells whether it has been). Once 256 blocks or
// more have been filled and a fifth of them or more had scattered alphas, the
// rows left read each pixel's lines without trying the windows first.
QZ_KERNEL_TARGET void fillAreaOverTable(std::uint32_t* row, long stride, int w, int h, std::uint32_t c,
                                        FillOverTable& t, bool& ready) {
  const OpaqueFill opaque(c);
  const Regs k;
  const long blocksPerRow = (w + 7) / 8;
  long blocks = 0, scattered = 0;
  int r = 0;
  for (; r < h; ++r) {
    scattered += fillRow<false>(row + r * stride, w, c, opaque, t, ready, k);
    blocks += blocksPerRow;
    if (blocks >= 256 && scattered * 5 >= blocks) {
      ++r;
      break;
    }
  }
  for (; r < h; ++r) fillRow<true>(row + r * stride, w, c, opaque, t, ready, k);
}

QZ_KERNEL_TARGET void blendUsingAlphaRow(std::uint32_t* d, const std::uint32_t* s, int n) { blendUsingAlphaKernel<AVX2>(d, s, n); }
QZ_KERNEL_TARGET void dyeRow(std::uint32_t* d, const std::uint32_t* mask, int n, std::uint32_t c) { dyeKernel<AVX2>(d, mask, n, c); }

} // namespace QZ::UIA::PictureAVX2

#endif
