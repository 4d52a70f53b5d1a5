// Row kernels over a vector policy V (SSE2 or AVX2 registers of 16-bit
// lanes). Included by PixelOps_UIA.cpp and PixelOpsAVX2_UIA.cpp after the
// per-pixel rules of PixelOps_UIA.h; everything here has internal linkage
// and calls nothing of the standard library, so that no code compiled for
// one instruction set is shared with the other.
//
// Each kernel gives exactly the result of the per-pixel rule: the vector
// paths take blocks where the arithmetic fits 16-bit lanes (opaque or fully
// transparent pixels), the others go pixel by pixel.

// Compiled for the instruction set of the including file: QZ_KERNEL_TARGET
// names it (empty for the baseline).
#ifndef QZ_KERNEL_TARGET
#define QZ_KERNEL_TARGET
#endif

namespace {

// floor(t / 255) for t <= 65152.
template <class V> QZ_KERNEL_TARGET inline typename V::reg div255Floor16(typename V::reg t) {
  return V::srli8(V::add16(V::add16(t, V::set16(1)), V::srli8(t)));
}

// (x + (x >> 8) + 1) >> 8 for x <= 65025.
template <class V> QZ_KERNEL_TARGET inline typename V::reg mulDiv255_16(typename V::reg x) {
  return V::srli8(V::add16(V::add16(x, V::srli8(x)), V::set16(1)));
}

template <class V> QZ_KERNEL_TARGET inline typename V::reg mixKeepAlpha16(typename V::reg d16, typename V::reg s16, typename V::reg m) {
  typename V::reg x = V::add16(V::mullo16(d16, V::sub16(V::set16(255), m)), V::mullo16(s16, m));
  return mulDiv255_16<V>(x);
}

// Source-over of s onto opaque destination pixels: for destination alpha
// 255 the point blend is (s x sa + d x (255 - sa) + 127) / 255, alpha 255.
template <class V> QZ_KERNEL_TARGET inline typename V::reg overOpaqueDest16(typename V::reg d16, typename V::reg s16) {
  typename V::reg sa = V::bcastAlpha16(s16);
  typename V::reg t = V::add16(V::mullo16(s16, sa), V::mullo16(d16, V::sub16(V::set16(255), sa)));
  return div255Floor16<V>(V::add16(t, V::set16(127)));
}

// floor((n + 0.5) / a) for 32-bit lanes n < 65536, a in 1..255, through
// the reciprocal and one Newton step: rcp x (2 - a x rcp).
template <class V> QZ_KERNEL_TARGET inline typename V::reg quotientByAlpha(typename V::reg n32, typename V::reg a32) {
  typename V::freg af = V::toFloat(a32);
  typename V::freg rcp = V::rcp(af);
  rcp = V::fmul(rcp, V::fsub(V::fset(2.0f), V::fmul(af, rcp)));
  return V::truncate(V::fmul(V::fadd(V::toFloat(n32), V::fset(0.5f)), rcp));
}

// The point blend of s over d for any alphas (source alpha 0 keeps d).
// Exact: with w = (255 - sa) x da split as 255 q + r, the term
// (w x d + 127) / 255 is q x d + (r x d + 127) / 255, all within 16 bits;
// the last division by A (1..255) is done in float as (N + 0.5) / A, whose
// distance from the next integer (at least 0.5 / 255) is far above the error
// of the reciprocal.
template <class V> QZ_KERNEL_TARGET inline typename V::reg overGeneral16(typename V::reg d16, typename V::reg s16) {
  using reg = typename V::reg;
  const reg c255 = V::set16(255), c127 = V::set16(127);
  const reg sa = V::bcastAlpha16(s16), da = V::bcastAlpha16(d16);
  const reg w = V::mullo16(V::sub16(c255, sa), da);
  const reg q = div255Floor16<V>(w);
  const reg r = V::sub16(w, V::mullo16(q, c255));
  const reg a = V::add16(sa, div255Floor16<V>(V::add16(w, c127)));
  const reg t = V::add16(V::mullo16(q, d16), div255Floor16<V>(V::add16(V::mullo16(r, d16), c127)));
  const reg n = V::add16(V::add16(V::mullo16(s16, sa), t), V::srli1(a));
  const reg zero = V::zero();
  reg res = V::packs32(quotientByAlpha<V>(V::unpacklo16(n, zero), V::unpacklo16(a, zero)),
                       quotientByAlpha<V>(V::unpackhi16(n, zero), V::unpackhi16(a, zero)));
  res = V::min16(res, c255);
  // The alpha lane is A itself.
  const reg alphaLanes = V::alphaLanes16();
  res = V::or_(V::andnot(alphaLanes, res), V::and_(alphaLanes, a));
  // Source alpha 0: the pixel stays (A would be 0 over a transparent pixel).
  const reg keep = V::cmpeq16(sa, zero);
  return V::or_(V::andnot(keep, res), V::and_(keep, d16));
}

template <class V> QZ_KERNEL_TARGET void fillOverKernel(std::uint32_t* row, int n, std::uint32_t c) {
  int i = 0;
  const typename V::reg zero = V::zero();
  const typename V::reg colour = V::set32(c);
  const std::uint32_t ca = c >> 24;
  // c x ca + 127 and 255 - ca are the same for every pixel.
  const typename V::reg c16 = V::unpacklo8(colour, zero);
  const typename V::reg k16 = V::add16(V::mullo16(c16, V::set16(static_cast<short>(ca))), V::set16(127));
  const typename V::reg inv16 = V::set16(static_cast<short>(255 - ca));
  for (; i + V::N <= n; i += V::N) {
    typename V::reg d = V::load(row + i);
    if (V::allOpaque(d)) {
      typename V::reg lo = div255Floor16<V>(V::add16(k16, V::mullo16(V::unpacklo8(d, zero), inv16)));
      typename V::reg hi = div255Floor16<V>(V::add16(k16, V::mullo16(V::unpackhi8(d, zero), inv16)));
      V::store(row + i, V::or_(V::packus16(lo, hi), V::alphaMask()));
    } else if (V::allTransparent(d)) {
      // Over a pixel of alpha 0 the result is the colour itself.
      V::store(row + i, colour);
    } else {
      V::store(row + i, V::packus16(overGeneral16<V>(V::unpacklo8(d, zero), c16),
                                    overGeneral16<V>(V::unpackhi8(d, zero), c16)));
    }
  }
  for (; i < n; ++i) row[i] = QZ_PIXEL_NS::blendOverPartial(row[i], c);
}

template <class V> QZ_KERNEL_TARGET void copyOverKernel(std::uint32_t* d, const std::uint32_t* s, int n) {
  int i = 0;
  const typename V::reg zero = V::zero();
  for (; i + V::N <= n; i += V::N) {
    typename V::reg sv = V::load(s + i);
    if (V::allOpaque(sv)) {
      V::store(d + i, sv);
      continue;
    }
    if (V::allTransparent(sv)) continue;
    typename V::reg dv = V::load(d + i);
    if (V::allOpaque(dv)) {
      typename V::reg lo = overOpaqueDest16<V>(V::unpacklo8(dv, zero), V::unpacklo8(sv, zero));
      typename V::reg hi = overOpaqueDest16<V>(V::unpackhi8(dv, zero), V::unpackhi8(sv, zero));
      V::store(d + i, V::or_(V::packus16(lo, hi), V::alphaMask()));
      continue;
    }
    V::store(d + i, V::packus16(overGeneral16<V>(V::unpacklo8(dv, zero), V::unpacklo8(sv, zero)),
                                overGeneral16<V>(V::unpackhi8(dv, zero), V::unpackhi8(sv, zero))));
  }
  for (; i < n; ++i) d[i] = QZ_PIXEL_NS::blendPoint(d[i], s[i], false);
}

// BlendUsingAlpha on eight (AVX2) or four (SSE2) pixels without unpacking:
// blue and red sit in the 16-bit lanes of p & 0x00FF00FF, green and alpha in
// those of p >> 8. Every division by 255 of the rule is of a value below
// 65535, where (x + (x >> 8) + 1) >> 8 equals floor(x / 255), which is
// (x * 0x8081) >> 23, the high half of a 16-bit product shifted by 7. In the
// alpha lane the weight is 0, so the lane gives da * 255 / 255 = da: the
// destination alpha stays without a blend.
template <class V> QZ_KERNEL_TARGET void blendUsingAlphaKernel(std::uint32_t* d, const std::uint32_t* s, int n) {
  using reg = typename V::reg;
  int i = 0;
  const reg rbMask = V::set32(0x00FF00FFu), c255 = V::set16(255);
  const reg k8081 = V::set16(static_cast<short>(0x8081));
  for (; i + V::N <= n; i += V::N) {
    const reg sv = V::load(s + i);
    if (V::allTransparent(sv)) continue;
    const reg dv = V::load(d + i);
    if (V::allOpaque(V::and_(sv, dv))) {
      // Both opaque: the weight is 255 and the source is copied.
      V::store(d + i, sv);
      continue;
    }
    // m = floor(sa x da / 255) in the low lane of each pixel, 0 in the high.
    const reg m = V::template srli16<7>(V::mulhi16(V::mullo16(V::template srli32<24>(sv), V::template srli32<24>(dv)), k8081));
    const reg mm = V::or_(m, V::template slli32<16>(m));
    const reg xrb = V::add16(V::mullo16(V::and_(dv, rbMask), V::sub16(c255, mm)), V::mullo16(V::and_(sv, rbMask), mm));
    const reg xga = V::add16(V::mullo16(V::template srli16<8>(dv), V::sub16(c255, m)),
                             V::mullo16(V::template srli16<8>(sv), m));
    const reg rb = V::template srli16<7>(V::mulhi16(xrb, k8081));
    const reg ga = V::template slli16<8>(V::template srli16<7>(V::mulhi16(xga, k8081)));
    V::store(d + i, V::or_(rb, ga));
  }
  for (; i < n; ++i) d[i] = QZ_PIXEL_NS::blendUsingAlpha(d[i], s[i]);
}

template <class V> QZ_KERNEL_TARGET void dyeKernel(std::uint32_t* d, const std::uint32_t* mask, int n, std::uint32_t c) {
  int i = 0;
  const typename V::reg zero = V::zero();
  const typename V::reg c16 = V::unpacklo8(V::set32(c), zero);
  const typename V::reg ca16 = V::bcastAlpha16(c16);
  for (; i + V::N <= n; i += V::N) {
    typename V::reg mv = V::load(mask + i);
    if (V::allTransparent(mv)) continue;
    typename V::reg dv = V::load(d + i);
    typename V::reg mlo = mulDiv255_16<V>(V::mullo16(V::bcastAlpha16(V::unpacklo8(mv, zero)), ca16));
    typename V::reg mhi = mulDiv255_16<V>(V::mullo16(V::bcastAlpha16(V::unpackhi8(mv, zero)), ca16));
    typename V::reg r = V::packus16(mixKeepAlpha16<V>(V::unpacklo8(dv, zero), c16, mlo),
                                    mixKeepAlpha16<V>(V::unpackhi8(dv, zero), c16, mhi));
    V::store(d + i, V::or_(V::andnot(V::alphaMask(), r), V::and_(dv, V::alphaMask())));
  }
  for (; i < n; ++i) d[i] = QZ_PIXEL_NS::dyeUsingAlphaMask(d[i], mask[i], c);
}

} // namespace
