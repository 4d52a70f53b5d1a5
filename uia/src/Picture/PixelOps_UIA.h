#pragma once
// Per-pixel arithmetic of the picture code: the point blend (source-over on
// un-premultiplied pixels and the legacy mode), the combiner rules and the
// row kernels built from them. Pixels are 0xAARRGGBB.

#include <cstdint>

// A file compiled for another instruction set (PixelOpsAVX2_UIA.cpp) names
// its own namespace here, so that its copies of these inline functions never
// stand in for the ones of the other files.
#ifndef QZ_PIXEL_NS
#define QZ_PIXEL_NS PictureSCALAR
#endif

namespace QZ::UIA {

// The lines of a fill for every destination alpha, laid out for the AVX2
// kernel. One array per value, so that the lines of eight consecutive
// destination alphas fill a register: slope[da] holds the slope m of the
// split lines (see fillOverSplitLine), offset[k][da] the offset f of channel
// k (blue, green, red), base[da] the pixel of the channels' bases and the
// resulting alpha. Red's line is applied to the pixel shifted down by 16 bits,
// alpha byte and all, so its offset is lowered by 256 m da (modulo 2^32, as
// the sums are taken). Eight alphas from 255 on read into the padding. For
// blocks of scattered alphas and for the portable kernel, the whole lines
// (see fillOverLine) of one alpha in one register half: direct[da] holds the
// slopes of blue, green, red and alpha (0), then their offsets (alpha: the
// resulting alpha << 23); swapped[da] holds the same halves the other way
// round.
struct FillOverTable {
  alignas(64) std::uint32_t slope[256];
  alignas(64) std::uint32_t offset[3][256];
  alignas(64) std::uint32_t base[256];
  std::uint32_t padding[8];
  struct alignas(32) Entry {
    std::uint32_t lo[4], hi[4];
  };
  Entry direct[256];
  Entry swapped[256];
};

// The same lines laid out for the AVX-512 kernel, one array per value so that
// 32 consecutive destination alphas fill two registers. slope[da] holds the
// slope m split for a dot product of 16-bit pairs, which the kernel pairs with
// dc and 256 (dc - 128): the low half is m mod 256 plus 256 times the
// resulting alpha (the kernel takes the alpha from there), the high half the
// rest of m, m / 256 - alpha (+ 256 where the low half reads negative).
// offset[k][da] is the channel's offset b raised by 32768 times the high half,
// held at 2^31 - 1 (the tests check that every channel value stays exact).
struct FillOverPlanes {
  alignas(64) std::uint32_t slope[256];
  alignas(64) std::uint32_t offset[3][256];
};

} // namespace QZ::UIA

namespace QZ::UIA::QZ_PIXEL_NS {

inline constexpr std::uint32_t alphaOf(std::uint32_t p) { return p >> 24; }
inline constexpr std::uint32_t chan(std::uint32_t p, int shift) { return (p >> shift) & 0xFFu; }

// floor(x / 255) for x < 16843009 (x * 255 < 2^32), by multiplication.
inline constexpr std::uint32_t div255(std::uint32_t x) {
  return static_cast<std::uint32_t>((std::uint64_t(x) * 0x1010102ull) >> 32);
}

// ceil(2^25 / a) for a in 1..255: floor(x / a) = (x * r) >> 25 whenever
// x * a < 2^25, which holds for every numerator of the point blend.
struct ReciprocalTable {
  std::uint64_t r[256];
  constexpr ReciprocalTable() : r{} {
    for (unsigned a = 1; a < 256; ++a) r[a] = ((std::uint64_t(1) << 25) + a - 1) / a;
  }
};
inline constexpr ReciprocalTable s_recip{};

inline constexpr std::uint32_t divA(std::uint32_t x, std::uint32_t a) {
  return static_cast<std::uint32_t>((x * s_recip.r[a]) >> 25);
}

// Source-over of colour c (un-premultiplied, alpha 1..254) over pixel d.
inline constexpr std::uint32_t blendOverPartial(std::uint32_t d, std::uint32_t c) {
  const std::uint32_t ca = alphaOf(c);
  const std::uint32_t da = alphaOf(d);
  const std::uint32_t w = (255 - ca) * da;
  const std::uint32_t a = ca + div255(w + 127);
  // a >= ca >= 1 here.
  const std::uint32_t half = a / 2;
  std::uint32_t out = (a > 255 ? 255u : a) << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    std::uint32_t v = divA(chan(c, shift) * ca + div255(w * chan(d, shift) + 127) + half, a);
    out |= (v > 255 ? 255u : v) << shift;
  }
  return out;
}

// The fill of one colour (alpha 1..254) over many pixels. With the colour
// fixed, a channel of the point blend depends only on the destination alpha
// da and the destination channel dc: with w and A as above and D = 255 A it is
// min(floor(N / D), 255), N = 255 (c ca + A/2) + 127 + w dc (the division by
// 255 inside drops out of the nested floors). For each da the line
// (b + m dc) / 2^23 lies in [N / D, (N + 1) / D) at dc = 0 and dc = 255, so for
// every dc, and its integer part is that quotient: one multiply-add per
// channel instead of a division. The slope m is w 2^23 / D rounded; the
// offset b is raised by 255 times the slope's shortfall when it is short.
struct FillOverLine {
  std::uint32_t m, b;
};

inline constexpr std::uint32_t kFillOverShift = 23;

inline constexpr std::uint32_t fillOverAlpha(std::uint32_t ca, std::uint32_t da) {
  return ca + div255((255 - ca) * da + 127);
}

// The line (b + m dc) / z for the quotients of n + w dc by d, as above.
inline constexpr FillOverLine fillLineOf(std::uint64_t n, std::uint64_t w, std::uint64_t d, std::uint64_t z) {
  const std::uint64_t m = (w * z + d / 2) / d;
  const std::uint64_t shortfall = m * d < w * z ? w * z - m * d : 0;
  return {static_cast<std::uint32_t>(m), static_cast<std::uint32_t>((n * z + 255 * shortfall + d - 1) / d)};
}

// N at dc = 0 for colour channel cc and resulting alpha a.
inline constexpr std::uint64_t fillOverNumerator(std::uint32_t ca, std::uint64_t a, std::uint32_t cc) {
  return 255 * (cc * ca + a / 2) + 127;
}

inline constexpr FillOverLine fillOverLine(std::uint32_t ca, std::uint32_t da, std::uint32_t cc) {
  const std::uint64_t a = fillOverAlpha(ca, da);
  return fillLineOf(fillOverNumerator(ca, a, cc), (255 - ca) * da, 255 * a, std::uint64_t(1) << kFillOverShift);
}

// The same quotient in two parts: floor(N / D) = q + floor(R / D) with q and
// r the quotient and remainder of N at dc = 0, and R = r + w dc. The
// part floor(R / D) is below 256, and its line (f + m dc) / 2^24 lies in
// [R / D, (R + 1) / D) at dc = 0 and dc = 255 (the shift of 24 leaves more
// room than the whole line's 23), so it never carries past 32 bits and its
// integer part is the top byte of the sum. The base q is at most 255; a
// saturating byte add of base and part clamps the channel.
struct FillOverSplitLine {
  std::uint32_t m, f, q;
};

inline constexpr std::uint32_t kFillSplitShift = 24;

inline constexpr FillOverSplitLine fillOverSplitLine(std::uint32_t ca, std::uint32_t da, std::uint32_t cc) {
  const std::uint64_t a = fillOverAlpha(ca, da), n0 = fillOverNumerator(ca, a, cc), d = 255 * a;
  const FillOverLine part = fillLineOf(n0 % d, (255 - ca) * da, d, std::uint64_t(1) << kFillSplitShift);
  return {part.m, part.b, static_cast<std::uint32_t>(n0 / d)};
}

// Legacy compositing: channels mixed by the colour's alpha, alpha byte 0.
inline constexpr std::uint32_t blendLegacyPartial(std::uint32_t d, std::uint32_t c) {
  const std::uint32_t ca = alphaOf(c);
  std::uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8)
    out |= ((chan(c, shift) * ca + chan(d, shift) * (256 - ca)) >> 8) << shift;
  return out;
}

// The point blend of colour c over pixel d.
inline constexpr std::uint32_t blendPoint(std::uint32_t d, std::uint32_t c, bool legacy) {
  const std::uint32_t ca = alphaOf(c);
  if (ca == 255) return c;
  if (ca == 0) return d;
  return legacy ? blendLegacyPartial(d, c) : blendOverPartial(d, c);
}

// CopySource with legacy compositing: opaque copies, transparent keeps,
// others mix the channels and take the source alpha.
inline constexpr std::uint32_t copyLegacy(std::uint32_t d, std::uint32_t s) {
  const std::uint32_t sa = alphaOf(s);
  if (sa == 255) return s;
  if (sa == 0) return d;
  std::uint32_t out = sa << 24;
  for (int shift = 0; shift < 24; shift += 8)
    out |= ((chan(d, shift) * (255 - sa) + chan(s, shift) * sa) >> 8) << shift;
  return out;
}

// (x + (x >> 8) + 1) >> 8: the rounding division by 255 of the combiners.
inline constexpr std::uint32_t mulDiv255(std::uint32_t x) { return (x + (x >> 8) + 1) >> 8; }

// Mix of s into d with weight m (0..255); d's alpha byte is kept.
inline constexpr std::uint32_t mixKeepAlpha(std::uint32_t d, std::uint32_t s, std::uint32_t m) {
  std::uint32_t out = d & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8)
    out |= mulDiv255(chan(d, shift) * (255 - m) + chan(s, shift) * m) << shift;
  return out;
}

// BlendUsingAlpha: weight from both alphas, destination alpha kept.
inline constexpr std::uint32_t blendUsingAlpha(std::uint32_t d, std::uint32_t s) {
  return mixKeepAlpha(d, s, mulDiv255(alphaOf(s) * alphaOf(d)));
}

// DyeUsingAlphaMask: colour c painted through the mask's alpha.
inline constexpr std::uint32_t dyeUsingAlphaMask(std::uint32_t d, std::uint32_t mask, std::uint32_t c) {
  return mixKeepAlpha(d, c, mulDiv255(alphaOf(mask) * alphaOf(c)));
}

// Glyph coverage blend: u = coverage x colour alpha / 255 when at least 1.
inline constexpr std::uint32_t blendCoverage(std::uint32_t d, std::uint32_t c, std::uint32_t coverage) {
  std::uint32_t u = coverage * alphaOf(c);
  if (u < 255) return d;
  u /= 255;
  std::uint32_t a = u + alphaOf(d);
  std::uint32_t out = (a > 255 ? 255u : a) << 24;
  for (int shift = 0; shift < 24; shift += 8)
    out |= ((chan(d, shift) * (256 - u) + chan(c, shift) * u) >> 8) << shift;
  return out;
}

// Row kernels (PixelOps_UIA.cpp, using the widest vectors the processor
// has); n may be 0.
// n pixels set to c, no blend.
void fillRowSolid(std::uint32_t* row, int n, std::uint32_t c);
void fillLineTransparentImpl(std::uint32_t* row, int n, std::uint32_t c, bool legacy);
// A w x h area (rows stride pixels apart) blended with c like
// fillLineTransparentImpl on each row.
void fillAreaTransparentImpl(std::uint32_t* row, long stride, int w, int h, std::uint32_t c, bool legacy);
void initFillOverTable(FillOverTable& t, std::uint32_t c);
void initFillOverPlanes(FillOverPlanes& t, std::uint32_t c);

// The kernels of the non-legacy area fill: row by row with the portable row
// kernel (SSE2 on x86-64), or through the table of lines with AVX2 or
// AVX-512. fillAreaTransparentImpl takes the widest one the processor runs;
// the tests run each against the rule. The other row kernels take AVX2 from
// FillKernel::AVX2 on.
enum class FillKernel { Portable, AVX2, AVX512 };
bool fillKernelAvailable(FillKernel k);
// For benchmarks and tests only (the program never calls it): the dispatch
// takes no kernel wider than k from now on, so that each kernel it may choose
// runs on one processor. Returns the cap before (initially AVX512).
FillKernel capKernels(FillKernel k);
// The kernel the dispatch takes now: the widest available under the cap.
FillKernel dispatchedKernel();
// The kernel the last call of fillAreaTransparentImpl on this thread filled
// through (for the tests of the dispatch).
FillKernel lastAreaFillKernel();
// fillAreaTransparentImpl(row, stride, w, h, c, false) through kernel k,
// which must be available.
void fillAreaOverWith(FillKernel k, std::uint32_t* row, long stride, int w, int h, std::uint32_t c);
void copyRowOver(std::uint32_t* d, const std::uint32_t* s, int n);
void copyRowLegacy(std::uint32_t* d, const std::uint32_t* s, int n);
void blendUsingAlphaRow(std::uint32_t* d, const std::uint32_t* s, int n);
void dyeRow(std::uint32_t* d, const std::uint32_t* mask, int n, std::uint32_t c);
#if defined(__x86_64__) && defined(__SSE2__)
// The SSE2 kernels whatever the processor has, for comparison.
void fillLineOverSSE2(std::uint32_t* row, int n, std::uint32_t c);
void copyRowOverSSE2(std::uint32_t* d, const std::uint32_t* s, int n);
void blendUsingAlphaRowSSE2(std::uint32_t* d, const std::uint32_t* s, int n);
void dyeRowSSE2(std::uint32_t* d, const std::uint32_t* mask, int n, std::uint32_t c);
#endif

} // namespace QZ::UIA::QZ_PIXEL_NS
