// Row kernels of the picture code. Each gives exactly the result of the
// per-pixel rules in PixelOps_UIA.h; the SSE2 paths handle four pixels at a
// time with 16-bit lanes where the arithmetic fits them.

#include "PixelOps_UIA.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace QZ::UIA::PictureSCALAR {

namespace {

#if defined(__SSE2__)

// Per-pixel alpha broadcast to the four 16-bit lanes of that pixel.
inline __m128i broadcastAlpha16(__m128i px16) {
  px16 = _mm_shufflelo_epi16(px16, _MM_SHUFFLE(3, 3, 3, 3));
  return _mm_shufflehi_epi16(px16, _MM_SHUFFLE(3, 3, 3, 3));
}

// floor(t / 255) for t <= 65152.
inline __m128i div255Floor16(__m128i t) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_set1_epi16(1)), _mm_srli_epi16(t, 8)), 8);
}

// (x + (x >> 8) + 1) >> 8 for x <= 65025.
inline __m128i mulDiv255_16(__m128i x) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), _mm_set1_epi16(1)), 8);
}

// Source-over onto opaque destination pixels: (s x sa + d x (255 - sa) + 127) / 255,
// alpha 255. Exact: for destination alpha 255 the point blend reduces to this.
inline __m128i overOpaqueDest16(__m128i d16, __m128i s16) {
  const __m128i c255 = _mm_set1_epi16(255);
  __m128i sa = broadcastAlpha16(s16);
  __m128i t = _mm_add_epi16(_mm_mullo_epi16(s16, sa), _mm_mullo_epi16(d16, _mm_sub_epi16(c255, sa)));
  return div255Floor16(_mm_add_epi16(t, _mm_set1_epi16(127)));
}

inline __m128i mixKeepAlpha16(__m128i d16, __m128i s16, __m128i m) {
  const __m128i c255 = _mm_set1_epi16(255);
  __m128i x = _mm_add_epi16(_mm_mullo_epi16(d16, _mm_sub_epi16(c255, m)), _mm_mullo_epi16(s16, m));
  return mulDiv255_16(x);
}

inline __m128i alphaMask32() { return _mm_set1_epi32(static_cast<int>(0xFF000000u)); }

inline bool allOpaque(__m128i v) {
  __m128i a = _mm_and_si128(v, alphaMask32());
  return _mm_movemask_epi8(_mm_cmpeq_epi32(a, alphaMask32())) == 0xFFFF;
}

inline bool allTransparent(__m128i v) {
  __m128i a = _mm_and_si128(v, alphaMask32());
  return _mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_setzero_si128())) == 0xFFFF;
}

#endif

} // namespace

void fillLineTransparentImpl(std::uint32_t* row, int n, std::uint32_t c, bool legacy) {
  const std::uint32_t ca = alphaOf(c);
  if (ca == 0 || n <= 0) return;
  if (ca == 255) {
    for (int i = 0; i < n; ++i) row[i] = c;
    return;
  }
  if (legacy) {
    for (int i = 0; i < n; ++i) row[i] = blendLegacyPartial(row[i], c);
    return;
  }
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i c16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(c)), zero);
  const __m128i opaqueAlpha = alphaMask32();
  for (; i + 4 <= n; i += 4) {
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    if (allOpaque(d)) {
      __m128i lo = overOpaqueDest16(_mm_unpacklo_epi8(d, zero), c16);
      __m128i hi = overOpaqueDest16(_mm_unpackhi_epi8(d, zero), c16);
      __m128i r = _mm_or_si128(_mm_packus_epi16(lo, hi), opaqueAlpha);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), r);
    } else if (allTransparent(d)) {
      // Over a pixel of alpha 0 the result is the colour itself.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_set1_epi32(static_cast<int>(c)));
    } else {
      for (int k = 0; k < 4; ++k) row[i + k] = blendOverPartial(row[i + k], c);
    }
  }
#endif
  for (; i < n; ++i) row[i] = blendOverPartial(row[i], c);
}

void copyRowOver(std::uint32_t* d, const std::uint32_t* s, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (allOpaque(sv)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), sv);
      continue;
    }
    if (allTransparent(sv)) continue;
    __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    if (allOpaque(dv)) {
      __m128i lo = overOpaqueDest16(_mm_unpacklo_epi8(dv, zero), _mm_unpacklo_epi8(sv, zero));
      __m128i hi = overOpaqueDest16(_mm_unpackhi_epi8(dv, zero), _mm_unpackhi_epi8(sv, zero));
      __m128i r = _mm_or_si128(_mm_packus_epi16(lo, hi), alphaMask32());
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
      continue;
    }
    for (int k = 0; k < 4; ++k) d[i + k] = blendPoint(d[i + k], s[i + k], false);
  }
#endif
  for (; i < n; ++i) d[i] = blendPoint(d[i], s[i], false);
}

void copyRowLegacy(std::uint32_t* d, const std::uint32_t* s, int n) {
  for (int i = 0; i < n; ++i) d[i] = copyLegacy(d[i], s[i]);
}

void blendUsingAlphaRow(std::uint32_t* d, const std::uint32_t* s, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (allTransparent(sv)) continue;
    __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i dlo = _mm_unpacklo_epi8(dv, zero), dhi = _mm_unpackhi_epi8(dv, zero);
    __m128i slo = _mm_unpacklo_epi8(sv, zero), shi = _mm_unpackhi_epi8(sv, zero);
    __m128i mlo = mulDiv255_16(_mm_mullo_epi16(broadcastAlpha16(slo), broadcastAlpha16(dlo)));
    __m128i mhi = mulDiv255_16(_mm_mullo_epi16(broadcastAlpha16(shi), broadcastAlpha16(dhi)));
    __m128i r = _mm_packus_epi16(mixKeepAlpha16(dlo, slo, mlo), mixKeepAlpha16(dhi, shi, mhi));
    r = _mm_or_si128(_mm_andnot_si128(alphaMask32(), r), _mm_and_si128(dv, alphaMask32()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
  }
#endif
  for (; i < n; ++i) d[i] = blendUsingAlpha(d[i], s[i]);
}

void dyeRow(std::uint32_t* d, const std::uint32_t* mask, int n, std::uint32_t c) {
  if (alphaOf(c) == 0) return;
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i c16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(c)), zero);
  const __m128i ca16 = broadcastAlpha16(c16);
  for (; i + 4 <= n; i += 4) {
    __m128i mv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
    if (allTransparent(mv)) continue;
    __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i mlo = mulDiv255_16(_mm_mullo_epi16(broadcastAlpha16(_mm_unpacklo_epi8(mv, zero)), ca16));
    __m128i mhi = mulDiv255_16(_mm_mullo_epi16(broadcastAlpha16(_mm_unpackhi_epi8(mv, zero)), ca16));
    __m128i r = _mm_packus_epi16(mixKeepAlpha16(_mm_unpacklo_epi8(dv, zero), c16, mlo),
                                 mixKeepAlpha16(_mm_unpackhi_epi8(dv, zero), c16, mhi));
    r = _mm_or_si128(_mm_andnot_si128(alphaMask32(), r), _mm_and_si128(dv, alphaMask32()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
  }
#endif
  for (; i < n; ++i) d[i] = dyeUsingAlphaMask(d[i], mask[i], c);
}

} // namespace QZ::UIA::PictureSCALAR
