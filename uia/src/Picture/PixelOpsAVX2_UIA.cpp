// The row kernels with AVX2 registers (eight pixels at a time), used when the
// processor has AVX2. This file alone is compiled for AVX2; its copies of the
// per-pixel rules live in their own namespace (see PixelOps_UIA.h).

#if defined(__x86_64__) && defined(__SSE2__)

#pragma GCC target("avx2")

#define QZ_PIXEL_NS PictureAVX2
#include "PixelOps_UIA.h"

#include <immintrin.h>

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

} // namespace

void fillLineOver(std::uint32_t* row, int n, std::uint32_t c) { fillOverKernel<AVX2>(row, n, c); }
void copyRowOver(std::uint32_t* d, const std::uint32_t* s, int n) { copyOverKernel<AVX2>(d, s, n); }
void blendUsingAlphaRow(std::uint32_t* d, const std::uint32_t* s, int n) { blendUsingAlphaKernel<AVX2>(d, s, n); }
void dyeRow(std::uint32_t* d, const std::uint32_t* mask, int n, std::uint32_t c) { dyeKernel<AVX2>(d, mask, n, c); }

} // namespace QZ::UIA::PictureAVX2

#endif
