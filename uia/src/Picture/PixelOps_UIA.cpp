// Row kernels of the picture code: SSE2 (part of every x86-64 processor),
// or AVX2 where the processor has it (PixelOpsAVX2_UIA.cpp), else scalar.
// Each gives exactly the result of the per-pixel rules in PixelOps_UIA.h.

#include "PixelOps_UIA.h"

#include <algorithm>
#include <atomic>
#include <memory>

#if defined(__x86_64__) && defined(__SSE2__)
#define QZ_PIXEL_X86 1
#include <emmintrin.h>
#endif

namespace QZ::UIA {

#if QZ_PIXEL_X86
namespace PictureAVX2 {
void fillRowSolid(std::uint32_t* row, int n, std::uint32_t c);
void fillLineOver(std::uint32_t* row, int n, std::uint32_t c);
void fillAreaOverTable(std::uint32_t* row, long stride, int w, int h, std::uint32_t c, FillOverTable& t, bool& ready);
void copyRowOver(std::uint32_t* d, const std::uint32_t* s, int n);
void blendUsingAlphaRow(std::uint32_t* d, const std::uint32_t* s, int n);
void dyeRow(std::uint32_t* d, const std::uint32_t* mask, int n, std::uint32_t c);
} // namespace PictureAVX2
namespace PictureAVX512 {
int fillAreaOverTable(std::uint32_t* row, long stride, int w, int h, std::uint32_t c, FillOverPlanes& t, bool& ready);
} // namespace PictureAVX512
#endif

namespace PictureSCALAR {

#if QZ_PIXEL_X86
namespace {

// Four pixels in an SSE2 register, as 16-bit lanes after unpacking.
struct SSE2 {
  using reg = __m128i;
  static constexpr int N = 4;
  static reg load(const std::uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(std::uint32_t* p, reg v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static reg zero() { return _mm_setzero_si128(); }
  static reg set32(std::uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
  static reg set16(short v) { return _mm_set1_epi16(v); }
  static reg alphaMask() { return _mm_set1_epi32(static_cast<int>(0xFF000000u)); }
  static reg unpacklo8(reg a, reg b) { return _mm_unpacklo_epi8(a, b); }
  static reg unpackhi8(reg a, reg b) { return _mm_unpackhi_epi8(a, b); }
  static reg packus16(reg a, reg b) { return _mm_packus_epi16(a, b); }
  static reg mullo16(reg a, reg b) { return _mm_mullo_epi16(a, b); }
  static reg add16(reg a, reg b) { return _mm_add_epi16(a, b); }
  static reg sub16(reg a, reg b) { return _mm_sub_epi16(a, b); }
  static reg srli8(reg a) { return _mm_srli_epi16(a, 8); }
  static reg srli1(reg a) { return _mm_srli_epi16(a, 1); }
  template <int K> static reg srli16(reg a) { return _mm_srli_epi16(a, K); }
  template <int K> static reg slli16(reg a) { return _mm_slli_epi16(a, K); }
  template <int K> static reg srli32(reg a) { return _mm_srli_epi32(a, K); }
  template <int K> static reg slli32(reg a) { return _mm_slli_epi32(a, K); }
  static reg mulhi16(reg a, reg b) { return _mm_mulhi_epu16(a, b); }
  static reg unpacklo16(reg a, reg b) { return _mm_unpacklo_epi16(a, b); }
  static reg unpackhi16(reg a, reg b) { return _mm_unpackhi_epi16(a, b); }
  static reg packs32(reg a, reg b) { return _mm_packs_epi32(a, b); }
  static reg min16(reg a, reg b) { return _mm_min_epi16(a, b); }
  static reg cmpeq16(reg a, reg b) { return _mm_cmpeq_epi16(a, b); }
  static reg alphaLanes16() { return _mm_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull)); }
  using freg = __m128;
  static freg toFloat(reg a) { return _mm_cvtepi32_ps(a); }
  static reg truncate(freg a) { return _mm_cvttps_epi32(a); }
  static freg rcp(freg a) { return _mm_rcp_ps(a); }
  static freg fmul(freg a, freg b) { return _mm_mul_ps(a, b); }
  static freg fadd(freg a, freg b) { return _mm_add_ps(a, b); }
  static freg fsub(freg a, freg b) { return _mm_sub_ps(a, b); }
  static freg fset(float v) { return _mm_set1_ps(v); }
  static reg and_(reg a, reg b) { return _mm_and_si128(a, b); }
  static reg or_(reg a, reg b) { return _mm_or_si128(a, b); }
  static reg andnot(reg a, reg b) { return _mm_andnot_si128(a, b); }
  static reg bcastAlpha16(reg v) {
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3));
    return _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 3, 3, 3));
  }
  static bool allOpaque(reg v) {
    reg a = _mm_and_si128(v, alphaMask());
    return _mm_movemask_epi8(_mm_cmpeq_epi32(a, alphaMask())) == 0xFFFF;
  }
  static bool allTransparent(reg v) {
    reg a = _mm_and_si128(v, alphaMask());
    return _mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_setzero_si128())) == 0xFFFF;
  }
};

#include "PixelKernels_UIA.inl"

const bool s_avx2 = __builtin_cpu_supports("avx2");
// The AVX-512 fill needs byte and word instructions on 512-bit registers, the
// byte bit-field moves (VBMI) and the 16-bit dot product (VNNI); the checks
// include the system's saving of the registers. It is compiled for exactly
// these (PixelOpsAVX512_UIA.cpp).
const bool s_avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                      __builtin_cpu_supports("avx512vnni");

} // namespace
#endif

namespace {

// The widest kernel the dispatch may take (see capKernels).
std::atomic<FillKernel> s_cap{FillKernel::AVX512};

bool underCap(FillKernel k) { return s_cap.load(std::memory_order_relaxed) >= k; }

thread_local FillKernel t_lastAreaFill = FillKernel::Portable;

#if QZ_PIXEL_X86
// Whether the row kernels take AVX2.
bool avx2() { return s_avx2 && underCap(FillKernel::AVX2); }
#endif

} // namespace

void fillRowSolid(std::uint32_t* row, int n, std::uint32_t c) {
#if QZ_PIXEL_X86
  if (avx2()) {
    PictureAVX2::fillRowSolid(row, n, c);
    return;
  }
#endif
  std::fill_n(row, n > 0 ? n : 0, c);
}

void fillLineTransparentImpl(std::uint32_t* row, int n, std::uint32_t c, bool legacy) {
  const std::uint32_t ca = alphaOf(c);
  if (ca == 0 || n <= 0) return;
  if (ca == 255) {
    fillRowSolid(row, n, c);
    return;
  }
  if (legacy) {
    for (int i = 0; i < n; ++i) row[i] = blendLegacyPartial(row[i], c);
    return;
  }
#if QZ_PIXEL_X86
  if (avx2())
    PictureAVX2::fillLineOver(row, n, c);
  else
    fillOverKernel<SSE2>(row, n, c);
#else
  for (int i = 0; i < n; ++i) row[i] = blendOverPartial(row[i], c);
#endif
}

void initFillOverTable(FillOverTable& t, std::uint32_t c) {
  const std::uint32_t ca = alphaOf(c);
  for (std::uint32_t da = 0; da < 256; ++da) {
    const std::uint32_t a = fillOverAlpha(ca, da);
    FillOverTable::Entry& e = t.direct[da];
    std::uint32_t base = a << 24;
    for (int k = 0; k < 3; ++k) {
      const FillOverSplitLine split = fillOverSplitLine(ca, da, chan(c, 8 * k));
      // Red's line meets the pixel shifted down by 16 bits, its alpha byte
      // above the channel: the product's share of it is taken off here.
      t.offset[k][da] = k == 2 ? split.f - 256 * split.m * da : split.f;
      t.slope[da] = split.m;
      base |= split.q << (8 * k);
      const FillOverLine line = fillOverLine(ca, da, chan(c, 8 * k));
      e.hi[k] = line.b;
      e.lo[k] = line.m;
    }
    t.base[da] = base;
    e.lo[3] = 0;
    e.hi[3] = a << kFillOverShift;
    for (int k = 0; k < 4; ++k) {
      t.swapped[da].lo[k] = e.hi[k];
      t.swapped[da].hi[k] = e.lo[k];
    }
  }
  std::fill(std::begin(t.padding), std::end(t.padding), 0u);
}

void initFillOverPlanes(FillOverPlanes& t, std::uint32_t c) {
  const std::uint32_t ca = alphaOf(c);
  for (std::uint32_t da = 0; da < 256; ++da) {
    const std::uint32_t a = fillOverAlpha(ca, da);
    for (int k = 0; k < 3; ++k) {
      const FillOverLine line = fillOverLine(ca, da, chan(c, 8 * k));
      // m / 256 < 2^15 (w < D), and the alpha's share moved out of it keeps
      // the high half within a signed 16-bit lane.
      const std::uint32_t low = (line.m & 0xFFu) + 256 * a;
      const std::int32_t high = static_cast<std::int32_t>(line.m >> 8) - static_cast<std::int32_t>(a) + (a >= 128 ? 256 : 0);
      t.slope[da] = low | static_cast<std::uint32_t>(high) << 16;
      const std::int64_t offset = std::int64_t(line.b) + 32768 * std::int64_t(high);
      t.offset[k][da] = static_cast<std::uint32_t>(offset < 0x7FFFFFFF ? offset : 0x7FFFFFFF);
    }
  }
}

FillKernel capKernels(FillKernel k) { return s_cap.exchange(k, std::memory_order_relaxed); }

FillKernel dispatchedKernel() {
  for (FillKernel k : {FillKernel::AVX512, FillKernel::AVX2})
    if (underCap(k) && fillKernelAvailable(k)) return k;
  return FillKernel::Portable;
}

FillKernel lastAreaFillKernel() { return t_lastAreaFill; }

bool fillKernelAvailable(FillKernel k) {
  switch (k) {
  case FillKernel::Portable: return true;
#if QZ_PIXEL_X86
  case FillKernel::AVX2: return s_avx2;
  case FillKernel::AVX512: return s_avx512;
#endif
  default: return false;
  }
}

namespace {

// The kernel's table of the last colour filled on this thread is kept for the
// next fill (a colour of alpha 0 never has one): ready says whether the table
// holds colour c's lines, and the kernel builds it when it first needs it.
// The kernel fills rows from the first and returns how many it filled (it may
// stop early); returns that count.
template <class Table, class Kernel>
int fillAreaByTable(std::uint32_t* row, long stride, int w, int h, std::uint32_t c, Kernel kernel) {
  thread_local std::unique_ptr<Table> t_table;
  thread_local std::uint32_t t_colour = 0;
  if (!t_table) t_table = std::make_unique<Table>();
  bool ready = t_colour == c;
  t_colour = 0;
  const int done = kernel(row, stride, w, h, c, *t_table, ready);
  if (ready) t_colour = c;
  return done;
}

// Rows this short that follow one another in memory are filled as one run in
// rows of this many pixels: the table kernels do extra work at each row's
// ends (the pixels before its first aligned block and after its last).
constexpr int kFillRunPixels = 4096;

// The area through fill, its rows as one run where they follow one another.
template <class Fill> void fillAreaAsRuns(std::uint32_t* row, long stride, int w, int h, std::uint32_t c, Fill fill) {
  if (stride == w && h > 1 && w < kFillRunPixels) {
    const long total = static_cast<long>(w) * h;
    const int rows = static_cast<int>(total / kFillRunPixels), rest = static_cast<int>(total % kFillRunPixels);
    if (rows > 0) fill(row, kFillRunPixels, kFillRunPixels, rows, c);
    if (rest > 0) fill(row + static_cast<long>(rows) * kFillRunPixels, rest, rest, 1, c);
    return;
  }
  fill(row, stride, w, h, c);
}

// The pixel at p through its alpha's whole lines (one entry, where the
// split lines would take a base to add and clamp per channel).
inline std::uint32_t fillPixelByTable(std::uint32_t p, const FillOverTable& t) {
  const FillOverTable::Entry& e = t.direct[alphaOf(p)];
  std::uint32_t out = e.hi[3] >> kFillOverShift << 24;
  for (int k = 0; k < 3; ++k) {
    const std::uint32_t v = (e.hi[k] + e.lo[k] * chan(p, 8 * k)) >> kFillOverShift;
    out |= (v < 255 ? v : 255u) << (8 * k);
  }
  return out;
}

// The portable fill of an area: pixel by pixel through the table of lines
// (built when the first pixel that needs it is met), blocks of four opaque
// pixels by the opaque formula with SSE2 on x86-64.
void fillAreaOverPortable(std::uint32_t* row, long stride, int w, int h, std::uint32_t c) {
  fillAreaByTable<FillOverTable>(row, stride, w, h, c, [](std::uint32_t* r0, long s, int n, int rows, std::uint32_t colour,
                                                          FillOverTable& t, bool& ready) {
#if QZ_PIXEL_X86
    const __m128i zero = _mm_setzero_si128(), alpha = SSE2::alphaMask();
    const __m128i c16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(colour)), zero);
    const std::uint32_t ca = alphaOf(colour);
    const __m128i k16 = _mm_add_epi16(_mm_mullo_epi16(c16, _mm_set1_epi16(static_cast<short>(ca))), _mm_set1_epi16(127));
    const __m128i inv16 = _mm_set1_epi16(static_cast<short>(255 - ca));
#endif
    for (int y = 0; y < rows; ++y) {
      std::uint32_t* r = r0 + y * s;
      int i = 0;
#if QZ_PIXEL_X86
      for (; i + 4 <= n; i += 4) {
        const __m128i d = SSE2::load(r + i);
        if (SSE2::allOpaque(d)) {
          const __m128i lo = div255Floor16<SSE2>(_mm_add_epi16(k16, _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), inv16)));
          const __m128i hi = div255Floor16<SSE2>(_mm_add_epi16(k16, _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), inv16)));
          SSE2::store(r + i, _mm_or_si128(_mm_packus_epi16(lo, hi), alpha));
          continue;
        }
        if (!ready) {
          initFillOverTable(t, colour);
          ready = true;
        }
        for (int j = i; j < i + 4; ++j) r[j] = fillPixelByTable(r[j], t);
      }
#endif
      if (i < n && !ready) {
        initFillOverTable(t, colour);
        ready = true;
      }
      for (; i < n; ++i) r[i] = fillPixelByTable(r[i], t);
    }
    return rows;
  });
}

} // namespace

#if QZ_PIXEL_X86
namespace {

void fillAreaOverAVX2(std::uint32_t* row, long stride, int w, int h, std::uint32_t c) {
  fillAreaByTable<FillOverTable>(row, stride, w, h, c, [](std::uint32_t* r, long s, int n, int rows, std::uint32_t colour,
                                                          FillOverTable& t, bool& ready) {
    PictureAVX2::fillAreaOverTable(r, s, n, rows, colour, t, ready);
    return rows;
  });
}

// Rows of the AVX-512 kernel, then the AVX2 kernel's where it stopped.
void fillAreaOverAVX512(std::uint32_t* row, long stride, int w, int h, std::uint32_t c) {
  const int done = fillAreaByTable<FillOverPlanes>(row, stride, w, h, c, PictureAVX512::fillAreaOverTable);
  if (done < h) fillAreaOverAVX2(row + done * stride, stride, w, h - done, c);
}

} // namespace
#endif

void fillAreaOverWith(FillKernel k, std::uint32_t* row, long stride, int w, int h, std::uint32_t c) {
  const std::uint32_t ca = alphaOf(c);
  if (w <= 0 || h <= 0 || ca == 0) return;
  if (ca == 255) {
    for (int r = 0; r < h; ++r, row += stride) fillRowSolid(row, w, c);
    return;
  }
#if QZ_PIXEL_X86
  if (k == FillKernel::AVX512 && s_avx512) {
    fillAreaAsRuns(row, stride, w, h, c, fillAreaOverAVX512);
    return;
  }
  if (k == FillKernel::AVX2 && s_avx2) {
    fillAreaAsRuns(row, stride, w, h, c, fillAreaOverAVX2);
    return;
  }
#endif
  (void)k;
  fillAreaAsRuns(row, stride, w, h, c, fillAreaOverPortable);
}

// Below this many pixels building the table costs more than it saves.
constexpr long kFillTableMinPixels = 4096;

void fillAreaTransparentImpl(std::uint32_t* row, long stride, int w, int h, std::uint32_t c, bool legacy) {
  const std::uint32_t ca = alphaOf(c);
  if (w <= 0 || h <= 0 || ca == 0) return;
  t_lastAreaFill = FillKernel::Portable;
  if (!legacy && ca != 255 && static_cast<long>(w) * h >= kFillTableMinPixels) {
    t_lastAreaFill = dispatchedKernel();
    fillAreaOverWith(t_lastAreaFill, row, stride, w, h, c);
    return;
  }
  for (int r = 0; r < h; ++r, row += stride) fillLineTransparentImpl(row, w, c, legacy);
}

void copyRowOver(std::uint32_t* d, const std::uint32_t* s, int n) {
#if QZ_PIXEL_X86
  if (avx2())
    PictureAVX2::copyRowOver(d, s, n);
  else
    copyOverKernel<SSE2>(d, s, n);
#else
  for (int i = 0; i < n; ++i) d[i] = blendPoint(d[i], s[i], false);
#endif
}

void copyRowLegacy(std::uint32_t* d, const std::uint32_t* s, int n) {
  for (int i = 0; i < n; ++i) d[i] = copyLegacy(d[i], s[i]);
}

void blendUsingAlphaRow(std::uint32_t* d, const std::uint32_t* s, int n) {
#if QZ_PIXEL_X86
  if (avx2())
    PictureAVX2::blendUsingAlphaRow(d, s, n);
  else
    blendUsingAlphaKernel<SSE2>(d, s, n);
#else
  for (int i = 0; i < n; ++i) d[i] = blendUsingAlpha(d[i], s[i]);
#endif
}

void dyeRow(std::uint32_t* d, const std::uint32_t* mask, int n, std::uint32_t c) {
  if (alphaOf(c) == 0) return;
#if QZ_PIXEL_X86
  if (avx2())
    PictureAVX2::dyeRow(d, mask, n, c);
  else
    dyeKernel<SSE2>(d, mask, n, c);
#else
  for (int i = 0; i < n; ++i) d[i] = dyeUsingAlphaMask(d[i], mask[i], c);
#endif
}

#if QZ_PIXEL_X86
// The portable kernels, for the tests to hold the AVX2 ones against.
void fillLineOverSSE2(std::uint32_t* row, int n, std::uint32_t c) { fillOverKernel<SSE2>(row, n, c); }
void copyRowOverSSE2(std::uint32_t* d, const std::uint32_t* s, int n) { copyOverKernel<SSE2>(d, s, n); }
void blendUsingAlphaRowSSE2(std::uint32_t* d, const std::uint32_t* s, int n) { blendUsingAlphaKernel<SSE2>(d, s, n); }
void dyeRowSSE2(std::uint32_t* d, const std::uint32_t* mask, int n, std::uint32_t c) { dyeKernel<SSE2>(d, mask, n, c); }
#endif

} // namespace PictureSCALAR

} // namespace QZ::UIA
