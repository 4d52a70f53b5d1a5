// The fill over pixels of any alpha with AVX-512 registers (sixteen pixels at
// a time), used when the processor has AVX-512 F, BW, VL, VBMI and VNNI (the
// check is in PixelOps_UIA.cpp; keep it in step with QZ_KERNEL_TARGET). This
// file alone is compiled for AVX-512; its copies of the per-pixel rules live
// in their own namespace (see PixelOps_UIA.h).
//
// Each channel is the line of the fill (fillOverLine) for the pixel's alpha,
// (b + m dc) >> 23, taken as one 16-bit dot product: the slope's two halves
// times dc and 256 (dc - 128), added to the offset with signed saturation,
// which also clamps the channel to 255 (2^31 - 1 >> 23); the resulting alpha
// rides in the slope's low half. A block's lines come from the table by
// register permutes over a window of 32 alphas: the one from the lower alpha
// of its first and last pixels, then for the pixels that misses the one from
// the other; blocks of scattered alphas gather them.

#if defined(__x86_64__) && defined(__SSE2__)

// The one place that names the instruction set (see PixelOpsAVX2_UIA.cpp).
#define QZ_KERNEL_TARGET __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni,avx512vbmi")))

// Helpers inlined whatever the compiler's estimate (a call per block would
// pass every register through memory).
#define QZ_KERNEL_INLINE QZ_KERNEL_TARGET inline __attribute__((always_inline))

#define QZ_PIXEL_NS PictureAVX512
#include "PixelOps_UIA.h"

// g++ 12 takes the placeholder register of some AVX-512 intrinsics (an
// "undefined" value in its own header) for an uninitialised variable where
// they are inlined; the pragma comes before the header for its lines.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

namespace QZ::UIA::PictureSCALAR {
void initFillOverPlanes(FillOverPlanes& t, std::uint32_t c);
} // namespace QZ::UIA::PictureSCALAR

namespace QZ::UIA::PictureAVX512 {

namespace {

// Channel k of each pixel as the 16-bit pair (dc, 256 dc); the sign bit of the
// high byte is flipped afterwards, making the high lane 256 (dc - 128).
#define QZ_DOT_PAIR(k) k, -1, -1, k, 4 + k, -1, -1, 4 + k, 8 + k, -1, -1, 8 + k, 12 + k, -1, -1, 12 + k
#define QZ_X4(...) __VA_ARGS__, __VA_ARGS__, __VA_ARGS__, __VA_ARGS__

// The kernel's constants, reached through a pointer the compiler cannot see
// through (it would otherwise make them anew in the loop with broadcasts that
// take the shuffle port) and loaded into registers once a call (read where
// used, they would be read again after every store to the row).
struct Constants {
  alignas(64) signed char pair[3][64];
  // Bits 23..30 of each 32-bit lane to a byte, for the channel merge.
  alignas(64) unsigned char channelBits[64];
  alignas(64) std::uint32_t flip[16], alpha[16], outside[16];
};
#define QZ_CHANNEL_BITS 23, 23, 23, 23, 55, 55, 55, 55
constexpr Constants s_k = {{{QZ_X4(QZ_DOT_PAIR(0))}, {QZ_X4(QZ_DOT_PAIR(1))}, {QZ_X4(QZ_DOT_PAIR(2))}},
                           {QZ_X4(QZ_CHANNEL_BITS, QZ_CHANNEL_BITS)},
                           {QZ_X4(0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u)},
                           {QZ_X4(0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u)},
                           // Bits 5..7 of an alpha's distance from its window.
                           {QZ_X4(0xE0u, 0xE0u, 0xE0u, 0xE0u)}};

QZ_KERNEL_INLINE const Constants& constants() {
  const Constants* k = &s_k;
  __asm__("" : "+r"(k));
  return *k;
}

QZ_KERNEL_INLINE __m512i load(const void* p) { return _mm512_load_si512(p); }

struct Regs {
  QZ_KERNEL_TARGET explicit Regs(const Constants& k)
      : pair{load(k.pair[0]), load(k.pair[1]), load(k.pair[2])}, channelBits(load(k.channelBits)), flip(load(k.flip)),
        alpha(load(k.alpha)), outside(load(k.outside)) {}
  __m512i pair[3], channelBits, flip, alpha, outside;
};

// The lines of sixteen pixels: slope (with the resulting alpha), the three
// channels' offsets.
struct Lines {
  __m512i v[4];
};

QZ_KERNEL_INLINE const std::uint32_t* plane(const FillOverPlanes& t, int q) {
  return q == 0 ? t.slope : t.offset[q - 1];
}

// Run r (a byte offset) of plane q.
QZ_KERNEL_INLINE __m512i run(const FillOverPlanes& t, int q, unsigned r) {
  return _mm512_load_si512(reinterpret_cast<const char*>(plane(t, q)) + r);
}

// The window for alpha key: the runs of 16 from 16 j and 16 (j + 1), with
// j = min(key / 16, 14), so that it holds key to key + 16 at least.
struct WindowRuns {
  constexpr WindowRuns() : even{}, odd{}, first{} {
    for (unsigned key = 0; key < 256; ++key) {
      const unsigned j = key < 224 ? key >> 4 : 14;
      even[key] = 64 * ((j + 1) & ~1u);
      odd[key] = 64 * (j | 1);
      first[key] = 16 * j;
    }
  }
  // Where the two runs of the window for alpha key start (byte offsets into a
  // plane) and its first alpha, read from here (worked out, they would take
  // ports the vector work needs).
  unsigned even[256], odd[256], first[256];
};
constexpr WindowRuns s_runs{};

// The lines of a window of 32 alphas, two aligned runs of 16 from 16 j, for
// lanes whose alpha lies in it. The runs are placed by the parity of their
// index, so that an alpha's low five bits pick its line: rot holds each
// pixel's alpha in its low byte. Returns the lanes whose alpha lies outside
// the window (their lines came for another alpha).
QZ_KERNEL_INLINE __mmask16 linesOfWindow(const FillOverPlanes& t, __m512i rot, std::uint32_t key, const Regs& k,
                                         Lines& l) {
  const unsigned even = s_runs.even[key], odd = s_runs.odd[key];
  for (int q = 0; q < 4; ++q)
    l.v[q] = _mm512_permutex2var_epi32(run(t, q, even), rot, run(t, q, odd));
  // Alpha minus the window's first alpha, below 32 in the window.
  const __m512i rel = _mm512_sub_epi32(rot, _mm512_set1_epi32(static_cast<int>(s_runs.first[key])));
  return _mm512_test_epi32_mask(rel, k.outside);
}

// The channels of pixels d through their lines, each channel's byte taken
// from bits 23..30 of its lane into the alpha lanes.
QZ_KERNEL_INLINE __m512i applyLines(__m512i d, const Lines& l, const Regs& k) {
  // The resulting alpha from the slope's low half into the alpha byte.
  __m512i out = _mm512_slli_epi32(l.v[0], 16);
  for (int c = 0; c < 3; ++c) {
    const __m512i x = _mm512_xor_si512(_mm512_shuffle_epi8(d, k.pair[c]), k.flip);
    const __m512i y = _mm512_dpwssds_epi32(l.v[1 + c], x, l.v[0]);
    out = _mm512_mask_multishift_epi64_epi8(out, 0x1111111111111111ull << c, k.channelBits, y);
  }
  return out;
}

QZ_KERNEL_INLINE std::uint32_t alphaAt(const std::uint32_t* p) { return reinterpret_cast<const unsigned char*>(p)[3]; }

// The fill of the sixteen pixels d through the table, from the window for the
// lower of the alphas a and b of its first and last pixel (it holds the alphas
// of any ramp between them); the lanes that window leaves out (where the block
// steps between levels) come from the window of the other; blocks of
// scattered alphas gather their lines.
QZ_KERNEL_INLINE __m512i fillBlock(__m512i d, std::uint32_t a, std::uint32_t b, const FillOverPlanes& t,
                                   const Regs& k, int& gathered) {
  const __m512i rot = _mm512_rol_epi32(d, 8);
  const std::uint32_t key = a < b ? a : b;
  Lines l;
  const __mmask16 out = linesOfWindow(t, rot, key, k, l);
  if (__builtin_expect(out != 0, 0)) {
    Lines l2;
    const __mmask16 out2 = linesOfWindow(t, rot, a == key ? b : a, k, l2);
    if ((out & out2) == 0) {
      for (int q = 0; q < 4; ++q) l.v[q] = _mm512_mask_blend_epi32(out, l.v[q], l2.v[q]);
    } else {
      const __m512i da = _mm512_srli_epi32(d, 24);
      for (int q = 0; q < 4; ++q) l.v[q] = _mm512_i32gather_epi32(da, plane(t, q), 4);
      ++gathered;
    }
  }
  return applyLines(d, l, k);
}

// Over opaque pixels: (c ca + 127 + d (255 - ca)) / 255 rounded down per
// channel, alpha 255.
struct OpaqueFill {
  QZ_KERNEL_TARGET explicit OpaqueFill(std::uint32_t c) {
    const __m512i c16 = _mm512_unpacklo_epi8(_mm512_set1_epi32(static_cast<int>(c)), _mm512_setzero_si512());
    const short ca = static_cast<short>(c >> 24);
    k16 = _mm512_add_epi16(_mm512_mullo_epi16(c16, _mm512_set1_epi16(ca)), _mm512_set1_epi16(127));
    inv16 = _mm512_set1_epi16(static_cast<short>(255 - ca));
  }
  // floor(t / 255) for t <= 65152.
  QZ_KERNEL_TARGET static __m512i div255(__m512i t) {
    return _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(t, _mm512_set1_epi16(1)), _mm512_srli_epi16(t, 8)), 8);
  }
  QZ_KERNEL_TARGET __m512i operator()(__m512i d, const Regs& k) const {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lo = div255(_mm512_add_epi16(k16, _mm512_mullo_epi16(_mm512_unpacklo_epi8(d, zero), inv16)));
    const __m512i hi = div255(_mm512_add_epi16(k16, _mm512_mullo_epi16(_mm512_unpackhi_epi8(d, zero), inv16)));
    return _mm512_or_si512(_mm512_packus_epi16(lo, hi), k.alpha);
  }
  __m512i k16, inv16;
};

QZ_KERNEL_INLINE bool allOpaque(__m512i d, const Regs& k) {
  return _mm512_cmpge_epu32_mask(d, k.alpha) == 0xFFFF;
}


} // namespace

// The sixteen pixels at p (aligned) through the fill.
QZ_KERNEL_INLINE void fillFull(std::uint32_t* p, const OpaqueFill& opaque, std::uint32_t c, FillOverPlanes& t,
                               bool& ready, const Regs& k, int& gathered) {
  const __m512i d = _mm512_load_si512(p);
  if (alphaAt(p) == 255 && allOpaque(d, k)) {
    _mm512_store_si512(p, opaque(d, k));
    return;
  }
  if (!ready) {
    PictureSCALAR::initFillOverPlanes(t, c);
    ready = true;
  }
  _mm512_store_si512(p, fillBlock(d, alphaAt(p), alphaAt(p + 15), t, k, gathered));
}

// The sixteen pixels d, read from p, whose first and last alphas are a and b,
// through the fill, stored to the lanes of m.
QZ_KERNEL_INLINE void fillStore(std::uint32_t* p, __m512i d, std::uint32_t a, std::uint32_t b, __mmask16 m,
                                const OpaqueFill& opaque, std::uint32_t c, FillOverPlanes& t, bool& ready,
                                const Regs& k, int& gathered) {
  if (allOpaque(d, k)) {
    _mm512_mask_storeu_epi32(p, m, opaque(d, k));
    return;
  }
  if (!ready) {
    PictureSCALAR::initFillOverPlanes(t, c);
    ready = true;
  }
  _mm512_mask_storeu_epi32(p, m, fillBlock(d, a, b, t, k, gathered));
}

// The fill of a row of n pixels: opaque blocks take the shorter opaque
// formula, the others the table of lines, which is built when the first of
// them is met (ready tells whether it has been). The blocks of the row start
// at its first 64-byte boundary, so that none of their loads and stores
// crosses a cache line; the pixels before it and after the last whole block
// come from the sixteen pixels at the row's start and at its end, read before
// anything is stored and stored only where no block goes. Returns how many
// blocks gathered their lines.
QZ_KERNEL_INLINE int fillRow(std::uint32_t* row, int n, std::uint32_t c, const OpaqueFill& opaque, const Regs& k,
                             FillOverPlanes& t, bool& ready) {
  int gathered = 0;
  if (n < 16) {
    const __mmask16 m = static_cast<__mmask16>((1u << n) - 1);
    // Lanes past the row repeat its first pixel.
    const __m512i d = _mm512_mask_loadu_epi32(_mm512_set1_epi32(static_cast<int>(row[0])), m, row);
    fillStore(row, d, alphaAt(row), alphaAt(row + n - 1), m, opaque, c, t, ready, k, gathered);
    return gathered;
  }
  const int head = static_cast<int>((0u - static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(row) >> 2)) & 15u);
  const int end = head + ((n - head) & ~15);
  std::uint32_t* last = row + n - 16;
  const __m512i dLast = _mm512_loadu_si512(last);
  const std::uint32_t aLast = alphaAt(last), bLast = alphaAt(last + 15);
  if (head > 0)
    fillStore(row, _mm512_loadu_si512(row), alphaAt(row), alphaAt(row + 15), static_cast<__mmask16>((1u << head) - 1),
              opaque, c, t, ready, k, gathered);
  if (end < n)
    fillStore(last, dLast, aLast, bLast, static_cast<__mmask16>(0xFFFFu << (end - (n - 16))), opaque, c, t, ready, k,
              gathered);
  int i = head;
  while (i < end) {
    // Two blocks at a time while neither starts with an opaque pixel (the
    // pair lets the processor overlap their permutes and products).
    if (ready)
      for (; i + 32 <= end && alphaAt(row + i) != 255 && alphaAt(row + i + 16) != 255; i += 32) {
        std::uint32_t* p = row + i;
        const __m512i d0 = _mm512_load_si512(p), d1 = _mm512_load_si512(p + 16);
        const __m512i r0 = fillBlock(d0, alphaAt(p), alphaAt(p + 15), t, k, gathered);
        const __m512i r1 = fillBlock(d1, alphaAt(p + 16), alphaAt(p + 31), t, k, gathered);
        _mm512_store_si512(p, r0);
        _mm512_store_si512(p + 16, r1);
      }
    if (i >= end) break;
    fillFull(row + i, opaque, c, t, ready, k, gathered);
    i += 16;
  }
  return gathered;
}

// The fill over the rows of an area (w >= 1), row after row until all h are
// done or, once 256 blocks or more have been filled, a fifth of them or more
// have gathered their lines (over such scattered alphas the AVX2 kernel is
// the faster); returns the rows filled.
QZ_KERNEL_TARGET int fillAreaOverTable(std::uint32_t* row, long stride, int w, int h, std::uint32_t c,
                                       FillOverPlanes& t, bool& ready) {
  const OpaqueFill opaque(c);
  const Regs k(constants());
  const long blocksPerRow = (w + 15) / 16;
  long blocks = 0, gathered = 0;
  for (int r = 0; r < h; ++r) {
    gathered += fillRow(row + r * stride, w, c, opaque, k, t, ready);
    blocks += blocksPerRow;
    if (blocks >= 256 && gathered * 5 >= blocks) return r + 1;
  }
  return h;
}

} // namespace QZ::UIA::PictureAVX512

#endif
