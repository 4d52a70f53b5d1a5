// The point blend and the combiner rules against plain-division references,
// and the vector row kernels against the per-pixel rules.

#include "src/Picture/PixelOps_UIA.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace QZ::UIA::PictureSCALAR;

std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

// The source-over rule written with plain divisions.
std::uint32_t referenceOver(std::uint32_t d, std::uint32_t c) {
  std::uint32_t ca = c >> 24, da = d >> 24;
  if (ca == 255) return c;
  if (ca == 0) return d;
  std::uint32_t w = (255 - ca) * da;
  std::uint32_t a = ca + (w + 127) / 255;
  std::uint32_t out = std::min(a, 255u) << 24;
  for (int s = 0; s < 24; s += 8) {
    std::uint32_t cc = (c >> s) & 255, dc = (d >> s) & 255;
    std::uint32_t v = (cc * ca + (w * dc + 127) / 255 + a / 2) / a;
    out |= std::min(v, 255u) << s;
  }
  return out;
}

// BlendUsingAlpha with plain divisions: weight m = round-down(sa da / 255),
// channels (d (255 - m) + s m) / 255 rounded down, destination alpha kept.
std::uint32_t referenceBlendUsingAlpha(std::uint32_t d, std::uint32_t s) {
  const std::uint32_t m = (s >> 24) * (d >> 24) / 255;
  std::uint32_t out = d & 0xFF000000u;
  for (int k = 0; k < 24; k += 8) out |= (((d >> k) & 255) * (255 - m) + ((s >> k) & 255) * m) / 255 << k;
  return out;
}

TEST(PixelOps, RoundingDivisionIsTheFloorBelow65535) {
  for (std::uint32_t x = 0; x < 65535; ++x) ASSERT_EQ(mulDiv255(x), x / 255) << x;
}

// Solid rows of every short length at every alignment: exactly the row is
// written.
TEST(PixelOps, SolidRowsWriteExactlyTheirPixels) {
  std::vector<std::uint32_t> buf(200);
  for (int offset = 0; offset < 9; ++offset)
    for (int n = 0; n < 150; ++n) {
      std::fill(buf.begin(), buf.end(), 0x12345678u);
      fillRowSolid(buf.data() + 20 + offset, n, 0xFF336699u);
      for (int i = 0; i < 200; ++i) {
        const bool inside = i >= 20 + offset && i < 20 + offset + n;
        ASSERT_EQ(buf[i], inside ? 0xFF336699u : 0x12345678u) << offset << " " << n << " " << i;
      }
    }
}

TEST(PixelOps, ReciprocalDivisionIsExactOverTheBlendRange) {
  for (std::uint32_t a = 1; a < 256; ++a)
    for (std::uint32_t x = 0; x <= 65152; ++x) ASSERT_EQ(divA(x, a), x / a) << x << "/" << a;
  for (std::uint32_t x = 0; x <= 255u * 255u * 255u + 127u; x += 1 + (x & 7)) ASSERT_EQ(div255(x), x / 255);
}

TEST(PixelOps, PointBlendMatchesReference) {
  const std::uint32_t vals[] = {0, 1, 2, 64, 127, 128, 129, 200, 254, 255};
  for (std::uint32_t ca = 0; ca < 256; ++ca)
    for (std::uint32_t da = 0; da < 256; ++da)
      for (std::uint32_t cv : vals)
        for (std::uint32_t dv : vals) {
          std::uint32_t c = argb(ca, cv, 255 - cv, cv / 2), d = argb(da, dv, dv / 3, 255 - dv);
          ASSERT_EQ(blendPoint(d, c, false), referenceOver(d, c)) << std::hex << c << " over " << d;
        }
}

TEST(PixelOps, PointBlendExamples) {
  const std::uint32_t halfRed = argb(128, 255, 0, 0), blue = argb(255, 0, 0, 255);
  EXPECT_EQ(blendPoint(blue, halfRed, false), argb(255, 128, 0, 127));
  EXPECT_EQ(blendPoint(blue, halfRed, true), 0x007F007Fu);
  EXPECT_EQ(blendPoint(0x12345678u, 0x00FFFFFFu, false), 0x12345678u);
  EXPECT_EQ(blendPoint(0x12345678u, 0x00FFFFFFu, true), 0x12345678u);
  // Onto a pixel of alpha 0 the colour keeps its own alpha.
  EXPECT_EQ(blendPoint(0x00FF00FFu, 0x80102030u, false), 0x80102030u);
  EXPECT_EQ(blendPoint(0x00000000u, 0x01FFFFFFu, false), 0x01FFFFFFu);
}

TEST(PixelOps, CombinerRuleExamples) {
  const std::uint32_t halfRed = argb(128, 255, 0, 0), blue = argb(255, 0, 0, 255);
  EXPECT_EQ(blendUsingAlpha(blue, halfRed), argb(255, 128, 0, 127));
  EXPECT_EQ(blendUsingAlpha(0x000000FFu, halfRed), 0x000000FFu);
  EXPECT_EQ(copyLegacy(blue, halfRed), argb(128, 127, 0, 126));
  EXPECT_EQ(copyLegacy(blue, 0x00FFFFFFu), blue);
  EXPECT_EQ(copyLegacy(blue, 0xFF123456u), 0xFF123456u);
  EXPECT_EQ(dyeUsingAlphaMask(blue, 0xFF000000u, 0xFFFF0000u), 0xFFFF0000u);
  EXPECT_EQ(dyeUsingAlphaMask(blue, 0x00FFFFFFu, 0xFFFF0000u), blue);
  // Glyph coverage: full white over black, half black over white.
  EXPECT_EQ(blendCoverage(0xFF000000u, 0xFFFFFFFFu, 255), 0xFFFEFEFEu);
  EXPECT_EQ(blendCoverage(0xFFFFFFFFu, 0xFF000000u, 128), 0xFF7F7F7Fu);
  EXPECT_EQ(blendCoverage(0xFF336699u, 0xFF000000u, 0), 0xFF336699u);
  EXPECT_EQ(blendCoverage(0xFF336699u, 0x00000000u, 255), 0xFF336699u);
  EXPECT_EQ(blendCoverage(0xFF336699u, 0x01000000u, 254), 0xFF336699u);
}

// Destinations with runs of opaque, transparent and mixed pixels so that
// every branch of the four-pixel kernels is taken.
std::vector<std::uint32_t> mixedPixels(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t p = rng();
    switch ((i / 8) % 4) {
    case 0: p |= 0xFF000000u; break;
    case 1: p &= 0x00FFFFFFu; break;
    default: break;
    }
    v[i] = p;
  }
  return v;
}

// The caps of the dispatch, widest first.
constexpr FillKernel kCaps[] = {FillKernel::AVX512, FillKernel::AVX2, FillKernel::Portable};

// The dispatch capped at k for the scope.
class KernelCap {
public:
  explicit KernelCap(FillKernel k) : m_before(capKernels(k)) {}
  ~KernelCap() { capKernels(m_before); }
  KernelCap(const KernelCap&) = delete;
  KernelCap& operator=(const KernelCap&) = delete;

private:
  FillKernel m_before;
};

// The row kernels the dispatch takes under each cap.
TEST(PixelOps, RowKernelsMatchPerPixelRules) {
  for (FillKernel cap : kCaps) {
    SCOPED_TRACE(static_cast<int>(cap));
    const KernelCap capped(cap);
    for (int n : {0, 1, 3, 4, 7, 64, 203}) {
      auto d0 = mixedPixels(n, 1), s = mixedPixels(n, 2);
      for (std::uint32_t c : {0x80FF0000u, 0x01020304u, 0xFE7F7F7Fu, 0xFF00FF00u, 0x00FFFFFFu}) {
        for (bool legacy : {false, true}) {
          auto d = d0;
          fillLineTransparentImpl(d.data(), n, c, legacy);
          for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], blendPoint(d0[i], c, legacy)) << i;
        }
        auto d = d0;
        dyeRow(d.data(), s.data(), n, c);
        for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], dyeUsingAlphaMask(d0[i], s[i], c)) << i;
      }
      auto d = d0;
      copyRowOver(d.data(), s.data(), n);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], blendPoint(d0[i], s[i], false)) << i;
      d = d0;
      copyRowLegacy(d.data(), s.data(), n);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], copyLegacy(d0[i], s[i])) << i;
      d = d0;
      blendUsingAlphaRow(d.data(), s.data(), n);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], blendUsingAlpha(d0[i], s[i])) << i;
    }
  }
}

// Capped, the dispatch takes the widest kernel the processor runs under the
// cap, and the area fill goes through that one (and gives the rule's pixels).
TEST(PixelOps, CappedDispatchFillsThroughTheWidestKernelUnderTheCap) {
  const auto d0 = mixedPixels(64 * 64, 6);
  const std::uint32_t c = argb(0x80, 0x33, 0x66, 0x99);
  for (FillKernel cap : kCaps) {
    FillKernel want = FillKernel::Portable;
    for (FillKernel k : kCaps)
      if (k <= cap && fillKernelAvailable(k)) {
        want = k;
        break;
      }
    const KernelCap capped(cap);
    EXPECT_EQ(dispatchedKernel(), want) << static_cast<int>(cap);
    auto d = d0;
    fillAreaTransparentImpl(d.data(), 64, 64, 64, c, false);
    EXPECT_EQ(lastAreaFillKernel(), want) << static_cast<int>(cap);
    for (int i = 0; i < 64 * 64; ++i) ASSERT_EQ(d[i], referenceOver(d0[i], c)) << static_cast<int>(cap) << " " << i;
  }
  EXPECT_EQ(dispatchedKernel(), fillKernelAvailable(FillKernel::AVX512) ? FillKernel::AVX512
                                : fillKernelAvailable(FillKernel::AVX2) ? FillKernel::AVX2
                                                                         : FillKernel::Portable);
}

#if defined(__x86_64__) && defined(__SSE2__)
TEST(PixelOps, PortableKernelsMatchPerPixelRules) {
  for (int n : {0, 3, 4, 9, 64, 203}) {
    auto d0 = mixedPixels(n, 3), s = mixedPixels(n, 4);
    for (std::uint32_t c : {0x80FF0000u, 0x01020304u, 0xFE7F7F7Fu}) {
      auto d = d0;
      fillLineOverSSE2(d.data(), n, c);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], blendPoint(d0[i], c, false)) << i;
      d = d0;
      dyeRowSSE2(d.data(), s.data(), n, c);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], dyeUsingAlphaMask(d0[i], s[i], c)) << i;
    }
    auto d = d0;
    copyRowOverSSE2(d.data(), s.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], blendPoint(d0[i], s[i], false)) << i;
    d = d0;
    blendUsingAlphaRowSSE2(d.data(), s.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], blendUsingAlpha(d0[i], s[i])) << i;
  }
}
#endif

// Every pair of source and destination alpha, with channel values at the
// edges of their range, through the vector kernels.
TEST(PixelOps, KernelsAreExactForEveryAlphaPair) {
  const std::uint32_t chans[] = {0, 1, 127, 128, 254, 255};
  std::vector<std::uint32_t> d0, s;
  for (std::uint32_t sa = 0; sa < 256; ++sa)
    for (std::uint32_t da = 0; da < 256; ++da)
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = chans[(sa + k) % 6], b = chans[(da + 2 * k) % 6];
        s.push_back(argb(sa, a, b, 255 - a));
        d0.push_back(argb(da, b, 255 - b, a));
      }
  const int n = static_cast<int>(d0.size());
  auto d = d0;
  copyRowOver(d.data(), s.data(), n);
  for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], referenceOver(d0[i], s[i])) << std::hex << s[i] << " over " << d0[i];
#if defined(__x86_64__) && defined(__SSE2__)
  d = d0;
  copyRowOverSSE2(d.data(), s.data(), n);
  for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], referenceOver(d0[i], s[i])) << std::hex << s[i] << " over " << d0[i];
#endif
  // BlendUsingAlpha: every weight, with the destination alpha kept.
  d = d0;
  blendUsingAlphaRow(d.data(), s.data(), n);
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(d[i], referenceBlendUsingAlpha(d0[i], s[i])) << std::hex << s[i] << " into " << d0[i];
#if defined(__x86_64__) && defined(__SSE2__)
  d = d0;
  blendUsingAlphaRowSSE2(d.data(), s.data(), n);
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(d[i], referenceBlendUsingAlpha(d0[i], s[i])) << std::hex << s[i] << " into " << d0[i];
#endif
  for (std::uint32_t ca : {1u, 2u, 64u, 127u, 128u, 200u, 253u, 254u}) {
    const std::uint32_t c = argb(ca, 255, 128, 1);
    d = d0;
    fillLineTransparentImpl(d.data(), n, c, false);
    for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], referenceOver(d0[i], c)) << std::hex << c << " over " << d0[i];
#if defined(__x86_64__) && defined(__SSE2__)
    d = d0;
    fillLineOverSSE2(d.data(), n, c);
    for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], referenceOver(d0[i], c)) << std::hex << c << " over " << d0[i];
#endif
  }
}

// The lines of a fill: for every colour alpha, destination alpha and colour
// channel, the line's value at dc = 0 and dc = 255 (so at every dc, the line
// being straight) lies in [N / D, (N + 1) / D), N / D being the point blend's
// channel before clamping, and never overflows 32 bits. The same for the
// split line's part, N less its base times D, with a base of at most 255.
TEST(PixelOps, FillLinesAreExactForEveryAlphaAndChannel) {
  const std::int64_t z = std::int64_t(1) << kFillOverShift, zs = std::int64_t(1) << kFillSplitShift;
  for (std::uint32_t ca = 1; ca < 255; ++ca)
    for (std::uint32_t da = 0; da < 256; ++da) {
      const std::uint32_t w = (255 - ca) * da, a = ca + (w + 127) / 255;
      ASSERT_EQ(fillOverAlpha(ca, da), a);
      const std::int64_t d = 255 * a;
      for (std::uint32_t cc = 0; cc < 256; ++cc) {
        const FillOverLine line = fillOverLine(ca, da, cc);
        const FillOverSplitLine split = fillOverSplitLine(ca, da, cc);
        ASSERT_LE(split.q, 255u) << ca << " " << da << " " << cc;
        for (std::int64_t dc : {0, 255}) {
          const std::int64_t n = 255 * (cc * ca + a / 2) + 127 + w * dc;
          const std::int64_t y = line.b + std::int64_t(line.m) * dc;
          ASSERT_LT(y, std::int64_t(1) << 32) << ca << " " << da << " " << cc;
          const std::int64_t e = d * y - z * n;
          ASSERT_TRUE(e >= 0 && e < z) << ca << " " << da << " " << cc << " " << dc;
          const std::int64_t ys = split.f + std::int64_t(split.m) * dc;
          ASSERT_LT(ys, std::int64_t(1) << 32) << ca << " " << da << " " << cc;
          const std::int64_t es = d * ys - zs * (n - std::int64_t(split.q) * d);
          ASSERT_TRUE(es >= 0 && es < zs) << ca << " " << da << " " << cc << " " << dc;
        }
      }
    }
}

// The lines as the AVX-512 kernel takes them: for every colour alpha, colour
// channel and destination alpha, the slope's halves fit signed 16-bit lanes
// and rebuild it, the low half carries the resulting alpha in its high byte,
// and the dot product with (dc, 256 (dc - 128)) added to the offset with
// signed saturation gives the line's channel value, clamped to 255 (for every
// dc where the offset was held at 2^31 - 1).
TEST(PixelOps, FillPlanesHoldTheLinesForTheDotProduct) {
  QZ::UIA::FillOverPlanes t;
  long held = 0;
  for (std::uint32_t ca = 1; ca < 255; ++ca)
    // Three channels a colour: 86 colours take every channel value.
    for (std::uint32_t base = 0; base < 256; base += 3) {
      const std::uint32_t cc[3] = {base, std::min(base + 1, 255u), std::min(base + 2, 255u)};
      initFillOverPlanes(t, argb(ca, cc[2], cc[1], cc[0]));
      for (std::uint32_t da = 0; da < 256; ++da) {
        const std::int32_t c0 = static_cast<std::int16_t>(t.slope[da] & 0xFFFF);
        const std::int32_t c1 = static_cast<std::int16_t>(t.slope[da] >> 16);
        ASSERT_EQ((t.slope[da] >> 8) & 0xFF, fillOverAlpha(ca, da)) << ca << " " << da;
        for (int k = 0; k < 3; ++k) {
          const FillOverLine line = fillOverLine(ca, da, cc[k]);
          ASSERT_EQ(c0 + 256 * c1, static_cast<std::int32_t>(line.m)) << ca << " " << da;
          const std::int32_t offset = static_cast<std::int32_t>(t.offset[k][da]);
          const bool clamped = offset == INT32_MAX;
          held += clamped;
          for (std::int64_t dc = 0; dc < 256; ++dc) {
            if (!clamped && dc > 1 && dc != 127 && dc != 128 && dc < 254) continue;
            std::int64_t y = std::int64_t(offset) + c0 * dc + c1 * 256 * (dc - 128);
            y = std::min<std::int64_t>(std::max<std::int64_t>(y, INT32_MIN), INT32_MAX);
            const std::int64_t want = std::min<std::int64_t>((line.b + std::int64_t(line.m) * dc) >> kFillOverShift, 255);
            ASSERT_EQ(y >> kFillOverShift, want) << ca << " " << da << " " << cc[k] << " " << dc;
          }
        }
      }
    }
  // The colours above take some held offsets (the check of every dc is not idle).
  EXPECT_GT(held, 0);
}

// Destinations for the area fills: every pair of destination alpha and
// channel (rows of one alpha), runs of opaque, transparent and scattered
// pixels, and ramps of alpha up and down with steps between levels (so that
// a block of sixteen pixels spans alphas near one another, or two groups).
std::vector<std::vector<std::uint32_t>> fillDestinations(int side) {
  std::vector<std::uint32_t> grid(side * side);
  for (int da = 0; da < side; ++da)
    for (int dc = 0; dc < side; ++dc) grid[da * side + dc] = argb(da & 255, dc & 255, 255 - (dc & 255), (dc ^ 0x5A) & 255);
  std::vector<std::uint32_t> ramps(side * side);
  std::mt19937 rng(9);
  for (int i = 0; i < side * side; ++i) {
    const int phase = (i / 4096) % 3;
    const std::uint32_t a = phase == 0 ? i % 251 : phase == 1 ? 255 - i % 253 : (i / 7) % 2 ? 40 + i % 5 : 200 - i % 9;
    ramps[i] = a << 24 | (rng() & 0x00FFFFFFu);
  }
  return {grid, mixedPixels(side * side, 5), ramps};
}

// Area fills through each kernel the processor runs (and through the
// dispatch) over every pair of destination alpha and channel, beside opaque
// and transparent runs and ramps, against the plain-division rule.
TEST(PixelOps, AreaFillMatchesReferenceForEveryAlphaAndChannel) {
  constexpr int kSide = 256;
  const auto destinations = fillDestinations(kSide);
  std::vector<FillKernel> kernels;
  for (FillKernel k : {FillKernel::Portable, FillKernel::AVX2, FillKernel::AVX512})
    if (fillKernelAvailable(k)) kernels.push_back(k);
  for (std::uint32_t ca : {1u, 2u, 64u, 127u, 128u, 200u, 253u, 254u})
    for (std::uint32_t c : {argb(ca, 255, 128, 0), argb(ca, 0, 1, 255), argb(ca, 0x33, 0x66, 0x99)})
      for (const std::vector<std::uint32_t>& d0 : destinations)
        // The whole area, then one whose rows end off the blocks of pixels.
        for (int w : {kSide, kSide - 3, kSide - 13})
          for (int k = -1; k < static_cast<int>(kernels.size()); ++k) {
            auto d = d0;
            if (k < 0)
              fillAreaTransparentImpl(d.data(), kSide, w, kSide, c, false);
            else
              fillAreaOverWith(kernels[k], d.data(), kSide, w, kSide, c);
            for (int i = 0; i < kSide * kSide; ++i) {
              const std::uint32_t want = i % kSide < w ? referenceOver(d0[i], c) : d0[i];
              ASSERT_EQ(d[i], want) << "kernel " << k << " " << std::hex << c << " over " << d0[i];
            }
          }
  // Legacy compositing and small areas keep the row rules.
  const std::vector<std::uint32_t>& runs = destinations[1];
  auto d = runs;
  fillAreaTransparentImpl(d.data(), kSide, kSide, kSide, 0x80FF0000u, true);
  for (int i = 0; i < kSide * kSide; ++i) ASSERT_EQ(d[i], blendPoint(runs[i], 0x80FF0000u, true)) << i;
  d = runs;
  fillAreaTransparentImpl(d.data(), kSide, 9, 5, 0x80FF0000u, false);
  for (int i = 0; i < kSide * kSide; ++i)
    ASSERT_EQ(d[i], i % kSide < 9 && i / kSide < 5 ? referenceOver(runs[i], 0x80FF0000u) : runs[i]) << i;
}

// Every colour alpha through the table kernels, over every pair of
// destination alpha and channel, the colour's channels changing with it.
// Rows of every length near the kernels' blocks starting at every pixel of a
// cache line, and areas whose rows follow one another in memory (filled as one
// run, in rows of 4096 pixels and the rest): the pixels of the area take the
// fill, and none around it changes.
TEST(PixelOps, AreaFillKeepsToTheAreaAtEveryStartAndLength) {
  struct Area {
    int w, h;
    long stride;
  };
  std::vector<Area> areas;
  for (int w : {1, 5, 15, 16, 17, 31, 32, 33, 47, 48, 100}) areas.push_back({w, 3, 120});
  for (Area a : std::initializer_list<Area>{{100, 50, 100}, {64, 64, 64}, {4095, 2, 4095}, {4096, 2, 4096}, {5000, 1, 5000}})
    areas.push_back(a);
  const std::uint32_t c = argb(0x80, 0x33, 0x66, 0x99);
  for (FillKernel k : {FillKernel::Portable, FillKernel::AVX2, FillKernel::AVX512}) {
    if (!fillKernelAvailable(k)) continue;
    for (const Area& a : areas)
      for (int start = 0; start < 16; ++start) {
        const long size = a.stride * a.h + 64;
        // A ramp of alphas with steps, then scattered pixels among a ramp, so
        // that blocks take one window, two, and gathers.
        std::vector<std::uint32_t> d0 = mixedPixels(static_cast<std::size_t>(size), 3);
        for (long i = 0; i < size; ++i)
          if (i < size / 2 || i % 3 == 0) d0[i] = (d0[i] & 0x00FFFFFFu) | static_cast<std::uint32_t>(i % 251) << 24;
        // 64-byte aligned storage, so that start sets the place in the line.
        std::vector<std::uint32_t> store(size + 16);
        std::uint32_t* base = store.data() + ((16 - reinterpret_cast<std::uintptr_t>(store.data()) / 4 % 16) % 16);
        std::copy(d0.begin(), d0.end(), base);
        fillAreaOverWith(k, base + start, a.stride, a.w, a.h, c);
        for (long i = 0; i < size; ++i) {
          const long j = i - start;
          const bool inside = j >= 0 && j / a.stride < a.h && j % a.stride < a.w;
          ASSERT_EQ(base[i], inside ? referenceOver(d0[i], c) : d0[i])
              << static_cast<int>(k) << " " << a.w << "x" << a.h << " start " << start << " at " << i;
        }
      }
  }
}

TEST(PixelOps, TableKernelsAreExactForEveryColourAlpha) {
  constexpr int kSide = 256;
  const auto destinations = fillDestinations(kSide);
  for (FillKernel k : {FillKernel::Portable, FillKernel::AVX2, FillKernel::AVX512}) {
    if (!fillKernelAvailable(k)) continue;
    for (std::uint32_t ca = 1; ca < 255; ++ca) {
      const std::uint32_t c = argb(ca, (ca * 7) & 255, (ca * 13 + 5) & 255, 255 - ca);
      auto d = destinations[0];
      fillAreaOverWith(k, d.data(), kSide, kSide, kSide, c);
      for (int i = 0; i < kSide * kSide; ++i)
        ASSERT_EQ(d[i], referenceOver(destinations[0][i], c)) << static_cast<int>(k) << " " << std::hex << c << " over "
                                                              << destinations[0][i];
    }
  }
}

} // namespace
