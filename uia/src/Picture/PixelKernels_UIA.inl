// Row kernels over a vector policy V (SSE2 or AVX2 registers of 16-bit
// lanes). Included by PixelOps_UIA.cpp and PixelOpsAVX2_UIA.cpp after the
// per-pixel rules of PixelOps_UIA.h; everything here has internal linkage
// and calls nothing of the standard library, so that no code compiled for
// one instruction set is shared with the other.
//
// Each kernel gives exactly the result of the per-pixel rule: the vector
// paths take blocks where the arithmetic fits 16-bit lanes (opaque or fully
// transparent pixels), the others go pixel by pixel.

namespace {

// floor(t / 255) for t <= 65152.
template <class V> inline typename V::reg div255Floor16(typename V::reg t) {
  return V::srli8(V::add16(V::add16(t, V::set16(1)), V::srli8(t)));
}

// (x + (x >> 8) + 1) >> 8 for x <= 65025.
template <class V> inline typename V::reg mulDiv255_16(typename V::reg x) {
  return V::srli8(V::add16(V::add16(x, V::srli8(x)), V::set16(1)));
}

template <class V> inline typename V::reg mixKeepAlpha16(typename V::reg d16, typename V::reg s16, typename V::reg m) {
  typename V::reg x = V::add16(V::mullo16(d16, V::sub16(V::set16(255), m)), V::mullo16(s16, m));
  return mulDiv255_16<V>(x);
}

// Source-over of s onto opaque destination pixels: for destination alpha
// 255 the point blend is (s x sa + d x (255 - sa) + 127) / 255, alpha 255.
template <class V> inline typename V::reg overOpaqueDest16(typename V::reg d16, typename V::reg s16) {
  typename V::reg sa = V::bcastAlpha16(s16);
  typename V::reg t = V::add16(V::mullo16(s16, sa), V::mullo16(d16, V::sub16(V::set16(255), sa)));
  return div255Floor16<V>(V::add16(t, V::set16(127)));
}

// The point blend of s over d for any alphas (source alpha 0 keeps d).
// Exact: with w = (255 - sa) x da split as 255 q + r, the term
// (w x d + 127) / 255 is q x d + (r x d + 127) / 255, all within 16 bits;
// the last division by A (1..255) is done in float as (N + 0.5) / A, whose
// distance from the next integer (at least 0.5 / 255) is far above the error
// of the reciprocal.
template <class V> inline typename V::reg overGeneral16(typename V::reg d16, typename V::reg s16) {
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
  auto quotient = [&](reg n32, reg a32) {
    typename V::freg af = V::toFloat(a32);
    typename V::freg rcp = V::rcp(af);
    // One Newton step: rcp x (2 - a x rcp).
    rcp = V::fmul(rcp, V::fsub(V::fset(2.0f), V::fmul(af, rcp)));
    return V::truncate(V::fmul(V::fadd(V::toFloat(n32), V::fset(0.5f)), rcp));
  };
  reg res = V::packs32(quotient(V::unpacklo16(n, zero), V::unpacklo16(a, zero)),
                       quotient(V::unpackhi16(n, zero), V::unpackhi16(a, zero)));
  res = V::min16(res, c255);
  // The alpha lane is A itself.
  const reg alphaLanes = V::alphaLanes16();
  res = V::or_(V::andnot(alphaLanes, res), V::and_(alphaLanes, a));
  // Source alpha 0: the pixel stays (A would be 0 over a transparent pixel).
  const reg keep = V::cmpeq16(sa, zero);
  return V::or_(V::andnot(keep, res), V::and_(keep, d16));
}

template <class V> void fillOverKernel(std::uint32_t* row, int n, std::uint32_t c) {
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

template <class V> void copyOverKernel(std::uint32_t* d, const std::uint32_t* s, int n) {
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

template <class V> void blendUsingAlphaKernel(std::uint32_t* d, const std::uint32_t* s, int n) {
  int i = 0;
  const typename V::reg zero = V::zero();
  for (; i + V::N <= n; i += V::N) {
    typename V::reg sv = V::load(s + i);
    if (V::allTransparent(sv)) continue;
    typename V::reg dv = V::load(d + i);
    typename V::reg dlo = V::unpacklo8(dv, zero), dhi = V::unpackhi8(dv, zero);
    typename V::reg slo = V::unpacklo8(sv, zero), shi = V::unpackhi8(sv, zero);
    typename V::reg mlo = mulDiv255_16<V>(V::mullo16(V::bcastAlpha16(slo), V::bcastAlpha16(dlo)));
    typename V::reg mhi = mulDiv255_16<V>(V::mullo16(V::bcastAlpha16(shi), V::bcastAlpha16(dhi)));
    typename V::reg r = V::packus16(mixKeepAlpha16<V>(dlo, slo, mlo), mixKeepAlpha16<V>(dhi, shi, mhi));
    V::store(d + i, V::or_(V::andnot(V::alphaMask(), r), V::and_(dv, V::alphaMask())));
  }
  for (; i < n; ++i) d[i] = QZ_PIXEL_NS::blendUsingAlpha(d[i], s[i]);
}

template <class V> void dyeKernel(std::uint32_t* d, const std::uint32_t* mask, int n, std::uint32_t c) {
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
