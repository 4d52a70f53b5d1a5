// The row kernels with AVX2 registers (eight pixels at a time), used when the
// processor has AVX2. This file alone is compiled for AVX2; its copies of the
// per-pixel rules live in their own namespace (see PixelOps_UIA.h).

#if defined(__x86_64__) && defined(__SSE2__)

#define QZ_PIXEL_NS PictureAVX2
#include "PixelOps_UIA.h"

#include <immintrin.h>

namespace QZ::UIA::PictureSCALAR {
void initFillOverTable(FillOverTable& t, std::uint32_t c);
} // namespace QZ::UIA::PictureSCALAR

namespace QZ::UIA::PictureAVX2 {

namespace {

struct AVX2 {
  using reg = __m256i;
  static constexpr int N = 8;
  static reg load(const std::uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(std::uint32_t* p, reg v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static reg zero() { return _mm256_setzero_si256(); }
  static reg set32(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  static reg set16(short v) { return _mm256_set1_epi16(v); }
  static reg alphaMask() { return _mm256_set1_epi32(static_cast<int>(0xFF000000u)); }
  // Unpacking and packing work within each 128-bit half, so a pack undoes
  // the unpacks in place.
  static reg unpacklo8(reg a, reg b) { return _mm256_unpacklo_epi8(a, b); }
  static reg unpackhi8(reg a, reg b) { return _mm256_unpackhi_epi8(a, b); }
  static reg packus16(reg a, reg b) { return _mm256_packus_epi16(a, b); }
  static reg mullo16(reg a, reg b) { return _mm256_mullo_epi16(a, b); }
  static reg add16(reg a, reg b) { return _mm256_add_epi16(a, b); }
  static reg sub16(reg a, reg b) { return _mm256_sub_epi16(a, b); }
  static reg srli8(reg a) { return _mm256_srli_epi16(a, 8); }
  static reg srli1(reg a) { return _mm256_srli_epi16(a, 1); }
  static reg unpacklo16(reg a, reg b) { return _mm256_unpacklo_epi16(a, b); }
  static reg unpackhi16(reg a, reg b) { return _mm256_unpackhi_epi16(a, b); }
  static reg packs32(reg a, reg b) { return _mm256_packs_epi32(a, b); }
  static reg min16(reg a, reg b) { return _mm256_min_epi16(a, b); }
  static reg cmpeq16(reg a, reg b) { return _mm256_cmpeq_epi16(a, b); }
  static reg alphaLanes16() { return _mm256_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull)); }
  using freg = __m256;
  static freg toFloat(reg a) { return _mm256_cvtepi32_ps(a); }
  static reg truncate(freg a) { return _mm256_cvttps_epi32(a); }
  static freg rcp(freg a) { return _mm256_rcp_ps(a); }
  static freg fmul(freg a, freg b) { return _mm256_mul_ps(a, b); }
  static freg fadd(freg a, freg b) { return _mm256_add_ps(a, b); }
  static freg fsub(freg a, freg b) { return _mm256_sub_ps(a, b); }
  static freg fset(float v) { return _mm256_set1_ps(v); }
  static reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
  static reg or_(reg a, reg b) { return _mm256_or_si256(a, b); }
  static reg andnot(reg a, reg b) { return _mm256_andnot_si256(a, b); }
  static reg bcastAlpha16(reg v) {
    v = _mm256_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3));
    return _mm256_shufflehi_epi16(v, _MM_SHUFFLE(3, 3, 3, 3));
  }
  static bool allOpaque(reg v) {
    reg a = _mm256_and_si256(v, alphaMask());
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, alphaMask())) == -1;
  }
  static bool allTransparent(reg v) {
    reg a = _mm256_and_si256(v, alphaMask());
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, _mm256_setzero_si256())) == -1;
  }
};

#include "PixelKernels_UIA.inl"

// Pixel k of the block (bytes zero-extended to dwords) in the low half and
// pixel k + 4 in the high half.
#define QZ_PAIR_MASK(k)                                                                                         \
  _mm256_setr_epi8(4 * k, -1, -1, -1, 4 * k + 1, -1, -1, -1, 4 * k + 2, -1, -1, -1, 4 * k + 3, -1, -1, -1, 4 * k, \
                   -1, -1, -1, 4 * k + 1, -1, -1, -1, 4 * k + 2, -1, -1, -1, 4 * k + 3, -1, -1, -1)

// The fill lines of pixels k and k + 4 of the block at p applied to their
// channels x: b + m x per dword, shifted down to the channel value (<= 383;
// the packing that follows clamps it to 255).
inline __m256i fillPairByTable(__m256i x, const unsigned char* p, int k, const FillOverTable& t) {
  const __m256i e0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(&t.swapped[p[4 * k + 3]]));
  const __m256i e1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(&t.direct[p[4 * k + 19]]));
  const __m256i m = _mm256_permute2x128_si256(e0, e1, 0x21);
  const __m256i b = _mm256_blend_epi32(e0, e1, 0xF0);
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(x, m), b), kFillOverShift);
}

} // namespace

void fillLineOver(std::uint32_t* row, int n, std::uint32_t c) { fillOverKernel<AVX2>(row, n, c); }
void copyRowOver(std::uint32_t* d, const std::uint32_t* s, int n) { copyOverKernel<AVX2>(d, s, n); }

// The fill over a run of blocks of eight opaque pixels from i; returns where
// the run ends (the first other block, or the last full block's end).
__attribute__((noinline)) int fillOpaqueBlocks(std::uint32_t* row, int i, int n, std::uint32_t c) {
  const __m256i zero = _mm256_setzero_si256(), alpha = AVX2::alphaMask();
  const __m256i c16 = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(c)), zero);
  const std::uint32_t ca = c >> 24;
  const __m256i k16 = _mm256_add_epi16(_mm256_mullo_epi16(c16, _mm256_set1_epi16(static_cast<short>(ca))), _mm256_set1_epi16(127));
  const __m256i inv16 = _mm256_set1_epi16(static_cast<short>(255 - ca));
  for (; i + 8 <= n; i += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    if (!_mm256_testc_si256(d, alpha)) break;
    const __m256i lo = div255Floor16<AVX2>(_mm256_add_epi16(k16, _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), inv16)));
    const __m256i hi = div255Floor16<AVX2>(_mm256_add_epi16(k16, _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), inv16)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), _mm256_or_si256(_mm256_packus_epi16(lo, hi), alpha));
  }
  return i;
}

// The fill over pixels of any alpha: runs of opaque blocks take the shorter
// opaque formula, the other blocks the table of lines, which is built when
// the first of them is met (ready tells whether it has been).
void fillLineOverTable(std::uint32_t* row, int n, std::uint32_t c, FillOverTable& t, bool& ready) {
  const __m256i alpha = AVX2::alphaMask();
  const __m256i s0 = QZ_PAIR_MASK(0), s1 = QZ_PAIR_MASK(1), s2 = QZ_PAIR_MASK(2), s3 = QZ_PAIR_MASK(3);
  int i = 0;
  while (i + 8 <= n) {
    i = fillOpaqueBlocks(row, i, n, c);
    if (i + 8 > n) break;
    if (!ready) {
      PictureSCALAR::initFillOverTable(t, c);
      ready = true;
    }
    auto block = [&](__m256i d, int at) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(row + at);
      const __m256i y0 = fillPairByTable(_mm256_shuffle_epi8(d, s0), p, 0, t);
      const __m256i y1 = fillPairByTable(_mm256_shuffle_epi8(d, s1), p, 1, t);
      const __m256i y2 = fillPairByTable(_mm256_shuffle_epi8(d, s2), p, 2, t);
      const __m256i y3 = fillPairByTable(_mm256_shuffle_epi8(d, s3), p, 3, t);
      // Packing pixels (0, 4), (1, 5), (2, 6), (3, 7) leaves them in order.
      const __m256i r = _mm256_packus_epi16(_mm256_packus_epi32(y0, y1), _mm256_packus_epi32(y2, y3));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + at), r);
    };
    // Two blocks at a time, back to the opaque formula when both are opaque
    // (the table serves opaque pixels too).
    for (; i + 16 <= n; i += 16) {
      const __m256i d0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
      const __m256i d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i + 8));
      if (_mm256_testc_si256(_mm256_and_si256(d0, d1), alpha)) break;
      block(d0, i);
      block(d1, i + 8);
    }
    if (i + 16 > n && i + 8 <= n) {
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
      if (!_mm256_testc_si256(d, alpha)) {
        block(d, i);
        i += 8;
      }
    }
  }
  for (; i < n; ++i) row[i] = blendOverPartial(row[i], c);
}
void blendUsingAlphaRow(std::uint32_t* d, const std::uint32_t* s, int n) { blendUsingAlphaKernel<AVX2>(d, s, n); }
void dyeRow(std::uint32_t* d, const std::uint32_t* mask, int n, std::uint32_t c) { dyeKernel<AVX2>(d, mask, n, c); }

} // namespace QZ::UIA::PictureAVX2

#endif
