// The picture combiner: one source area, animation frames, tiling and
// nine-patch drawing, for the copy, blend and dye rules.

#include <uia/PictureCombiner.h>

#include "PixelOps_UIA.h"

#include <algorithm>
#include <type_traits>

namespace QZ::UIA {

using namespace PictureCombinerFunctors;

namespace {

// Saves the destination's clip state and puts it back when done.
class ClipGuard {
public:
  explicit ClipGuard(Picture& p) : m_pic(p), m_clipping(p.isClipping()), m_rect(p.getClipRect()) {}
  ~ClipGuard() {
    // An unclipped picture is reset instead of given its old rectangle, since setting one would
    // leave clipping on.
    if (m_clipping)
      m_pic.setClipRect(m_rect);
    else
      m_pic.resetClipRect();
  }
  // The clip becomes r, intersected with the current clip when clipping is on.
  void limitTo(const GP::Rect& r) {
    // Works from the clip saved at construction, so a second call replaces the first limit instead
    // of narrowing it.
    if (!m_clipping)
      m_pic.setClipRect(r);
    else if (r.overlaps(m_rect))
      m_pic.setClipRect(r.intersection(m_rect));
    else
      m_pic.setClipRect(GP::Rect{});
  }

private:
  Picture& m_pic;
  bool m_clipping;
  GP::Rect m_rect;
};

// One frame of a picture: position and size in source coordinates.
struct Frame {
  int x, y, w, h;
};

// A frame number past the end gives the last frame. With frames 32 wide side by side, frame 2
// starts at x = 64; vertical strips step by the height instead. The picture must report at least
// one frame, or n - 1 wraps.
Frame frameOf(const Picture& src, unsigned frame) {
  const unsigned n = src.getNumFrames();
  const unsigned k = std::min(frame, n - 1);
  const int fw = static_cast<int>(src.getAnimationWidth()), fh = static_cast<int>(src.getAnimationHeight());
  if (src.getAnimationOrientation() == PictureProperties::eVertical)
    return Frame{0, static_cast<int>(k) * fh, fw, fh};
  return Frame{static_cast<int>(k) * fw, 0, fw, fh};
}

} // namespace

namespace {

// The one object of a stateless rule.
template <class F> const F& defaultFunctor() {
  // Built on first use and kept until the program ends, so a reference to it stays valid for every
  // combiner.
  static const F s_functor{};
  return s_functor;
}

} // namespace

template <class F>
template <class G>
  requires std::is_default_constructible_v<G>
PictureCombiner<F>::PictureCombiner(Picture& dest) : m_dest(dest), m_functor(defaultFunctor<F>()) {}

template <class F>
PictureCombiner<F>::PictureCombiner(Picture& dest, const F& functor) : m_dest(dest), m_functor(functor) {}

template <class F> PictureCombiner<F>::~PictureCombiner() = default;

// Does no bounds checks: combine must already have cut the area to both pictures.
template <class F>
void PictureCombiner<F>::combineRows(int x, int y, int w, int h, const Picture& src, int sx, int sy) {
  if constexpr (std::is_same_v<F, CopySource>) {
    m_dest.copyAreaUC(x, y, w, h, src, sx, sy);
  } else {
    // Coordinates count from each picture's origin, while getRow counts from the top row. With the
    // origin at (10, 5), the point (-3, 0) is column 7 of row 5.
    const GP::Point& dor = m_dest.getOrigin();
    const GP::Point& sor = src.getOrigin();
    for (int r = 0; r < h; ++r) {
      std::uint32_t* d = m_dest.getRow(y + dor.y + r) + x + dor.x;
      const std::uint32_t* s = src.getRow(sy + sor.y + r) + sx + sor.x;
      if constexpr (std::is_same_v<F, BlendUsingAlpha>)
        PictureSCALAR::blendUsingAlphaRow(d, s, w);
      else
        PictureSCALAR::dyeRow(d, s, w, m_functor.m_colour);
    }
  }
}

// Cuts the area first to the destination and then to the source, moving both sides together, and
// hands what is left to combineRows. Empty sizes and pictures without pixels draw nothing.
template <class F>
void PictureCombiner<F>::combine(int x, int y, int w, int h, const Picture& src, int sx, int sy) {
  if (w <= 0 || h <= 0 || !m_dest.getData() || !src.getData()) return;
  // 64-bit edges keep x + w from overflowing near the int limits.
  long long l = x, t = y, r = static_cast<long long>(x) + w, b = static_cast<long long>(y) + h;
  long long ssx = sx, ssy = sy;
  // Cut to the destination (its clip rectangle, or the whole picture when
  // clipping is off) and to the source picture, keeping both aligned.
  const GP::Rect dl = m_dest.getDrawableRect();
  // A cut on the left or top moves the source start by the same amount: with x = -5 and the
  // drawable area from 0, five source columns are skipped. Cuts on the right and bottom need no
  // such shift.
  if (l < dl.left) { ssx += dl.left - l; l = dl.left; }
  if (t < dl.top) { ssy += dl.top - t; t = dl.top; }
  r = std::min<long long>(r, dl.right);
  b = std::min<long long>(b, dl.bottom);
  if (l >= r || t >= b) return;
  // The source area in source coordinates, cut to the source picture.
  const long long sl = -static_cast<long long>(src.getOrigin().x), st = -static_cast<long long>(src.getOrigin().y);
  const long long sr = sl + src.getWidth(), sb = st + src.getHeight();
  // Here the source decides: with sx = -4 and the source starting at 0, the drawing begins 4
  // pixels further right and its right edge stays, so the area gets narrower.
  if (ssx < sl) { l += sl - ssx; ssx = sl; }
  if (ssy < st) { t += st - ssy; ssy = st; }
  r = std::min(r, l + (sr - ssx));
  b = std::min(b, t + (sb - ssy));
  // Tested again because the cut to the source can empty an area that passed the first test.
  if (l >= r || t >= b) return;
  combineRows(static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l), static_cast<int>(b - t), src,
              static_cast<int>(ssx), static_cast<int>(ssy));
}

template <class F>
void PictureCombiner<F>::combineApplySourceAnimations(int x, int y, const Picture& src, unsigned frame,
                                                      const GP::Rect* srcRect) {
  // Starts at (0, 0) in source coordinates with the whole picture's size; srcRect replaces both,
  // and the frame offset is added after that.
  long long ax = 0, ay = 0, aw = src.getWidth(), ah = src.getHeight();
  if (srcRect) {
    ax = srcRect->left;
    ay = srcRect->top;
    aw = srcRect->width();
    ah = srcRect->height();
  }
  const unsigned n = src.getNumAnimations();
  if (n >= 2) {
    const unsigned k = std::min(frame, n - 1);
    if (src.getAnimationOrientation() == PictureProperties::eVertical) {
      const long long fh = src.getAnimationHeight();
      // srcRect is relative to its frame: with frames 20 high, frame 2 and a top of 3, reading
      // starts at row 43. Its height is kept as given, so a tall srcRect can reach into the next
      // frame.
      ay += k * fh;
      if (!srcRect) ah = fh;
      if (ay >= src.getHeight()) return;
    } else {
      const long long fw = src.getAnimationWidth();
      ax += k * fw;
      if (!srcRect) aw = fw;
      if (ax >= src.getWidth()) return;
    }
  }
  if (aw <= 0 || ah <= 0) return;
  // Sizes and positions are clamped to int before the narrowing casts; combine then cuts them to
  // the real pictures.
  combine(x, y, static_cast<int>(std::min<long long>(aw, 0x7FFFFFFF)), static_cast<int>(std::min<long long>(ah, 0x7FFFFFFF)),
          src, static_cast<int>(std::clamp<long long>(ax, INT32_MIN, INT32_MAX)),
          static_cast<int>(std::clamp<long long>(ay, INT32_MIN, INT32_MAX)));
}

// Fills the rectangle with copies of the source tile, counted from its top left corner (x, y), and
// draws through combine.
template <class F>
void PictureCombiner<F>::combineAndRepeatSource(int x, int y, int w, int h, const Picture& src, int sx, int sy,
                                                int tileW, int tileH) {
  if (w <= 0 || h <= 0 || tileW <= 0 || tileH <= 0) return;
  long long l = x, t = y, r = static_cast<long long>(x) + w, b = static_cast<long long>(y) + h;
  // Only the part that can be drawn is walked; the tiles keep the phase
  // they have on the whole rectangle.
  const GP::Rect dl = m_dest.getDrawableRect();
  l = std::max<long long>(l, dl.left);
  t = std::max<long long>(t, dl.top);
  r = std::min<long long>(r, dl.right);
  b = std::min<long long>(b, dl.bottom);
  if (l >= r || t >= b) return;
  // How far into a tile the visible part begins: with x = -25, a drawable left of 0 and tiles 10
  // wide, 25 % 10 starts at tile column 5.
  const int phaseX = static_cast<int>((l - x) % tileW), phaseY = static_cast<int>((t - y) % tileH);
  const long long width = r - l;
  // The strip below reads tile rows directly, without combine's cut to the source, so the tile
  // must lie wholly inside the picture.
  const bool tileInSource = static_cast<long long>(sx) + src.getOrigin().x >= 0 &&
                            static_cast<long long>(sy) + src.getOrigin().y >= 0 &&
                            static_cast<long long>(sx) + src.getOrigin().x + tileW <= src.getWidth() &&
                            static_cast<long long>(sy) + src.getOrigin().y + tileH <= src.getHeight();
  if (tileInSource && tileW < 64 && width >= 2ll * tileW) {
    // Narrow tiles: one row of the tile repeated across the whole width,
    // then combined in long runs (the result is the same pixel for pixel).
    Picture strip;
    // If the strip cannot be sized, control falls through to the tile by tile loop.
    if (strip.setSize(static_cast<int>(width), tileH, true)) {
      // The strip stands in for the source, so it takes over the source's alpha settings.
      strip.setAlphaChannel(src.hasAlphaChannel());
      strip.setUseLegacyAlphaCompositing(src.getUseLegacyAlphaCompositing());
      for (int row = 0; row < tileH; ++row) {
        const std::uint32_t* tile = src.getRow(sy + src.getOrigin().y + row) + sx + src.getOrigin().x;
        std::uint32_t* out = strip.getRow(row);
        // The horizontal phase is built into the strip, which is why the combine calls below read
        // it from column 0.
        for (long long i = 0, k = phaseX; i < width; ++i) {
          out[i] = tile[k];
          if (++k == tileW) k = 0;
        }
      }
      // Only the first band starts inside a tile; py is 0 from the second on.
      for (long long ty = t, py = phaseY; ty < b; py = 0) {
        const long long th = std::min<long long>(tileH - py, b - ty);
        combine(static_cast<int>(l), static_cast<int>(ty), static_cast<int>(width), static_cast<int>(th), strip, 0,
                static_cast<int>(py));
        ty += th;
      }
      return;
    }
  }
  for (long long ty = t, py = phaseY; ty < b; py = 0) {
    const long long th = std::min<long long>(tileH - py, b - ty);
    for (long long tx = l, px = phaseX; tx < r; px = 0) {
      // The first tile is shortened by the phase and the last by the right edge: tiles of 10 with
      // phase 5 over 22 pixels give widths 5, 10 and 7.
      const long long tw = std::min<long long>(tileW - px, r - tx);
      combine(static_cast<int>(tx), static_cast<int>(ty), static_cast<int>(tw), static_cast<int>(th), src,
              static_cast<int>(sx + px), static_cast<int>(sy + py));
      tx += tw;
    }
    ty += th;
  }
}

// Draws one frame to fill dest. The corners keep their size, while the edges and the middle are
// repeated, not scaled.
template <class F>
void PictureCombiner<F>::combineStretchedApplySourceAnimation(const GP::Rect& dest, const Picture& src,
                                                              unsigned frame, GP::Rect* clip) {
  // A picture that cannot be resized is drawn once at its own size from dest's top left corner;
  // dest's size does not limit it, only clip does.
  if (!src.isResizable()) {
    ClipGuard guard(m_dest);
    if (clip) guard.limitTo(*clip);
    combineApplySourceAnimations(dest.left, dest.top, src, frame, nullptr);
    return;
  }
  const Frame f = frameOf(src, frame);
  // When the frame already has the wanted size, one plain draw is enough. A clip of that same size
  // then gives the position in place of dest.
  if (f.w == dest.width() && f.h == dest.height() &&
      (!clip || (clip->width() == dest.width() && clip->height() == dest.height()))) {
    const GP::Rect& at = clip ? *clip : dest;
    combineApplySourceAnimations(at.left, at.top, src, frame, nullptr);
    return;
  }
  // A direction that is not resizable gets borders of 0, so the frame's whole extent there counts
  // as the middle and is repeated.
  const int L = src.isHorzResizable() ? src.getFixedLeft() : 0;
  const int R = src.isHorzResizable() ? src.getFixedRight() : 0;
  const int T = src.isVertResizable() ? src.getFixedTop() : 0;
  const int B = src.isVertResizable() ? src.getFixedBottom() : 0;
  // Negative borders describe no nine-patch: nothing is drawn.
  if (L < 0 || R < 0 || T < 0 || B < 0) return;
  // What remains between the borders is the repeating tile: a frame 30 wide with borders 10 and 8
  // leaves 12. Without at least one pixel each way there is nothing to repeat.
  const long long mwl = static_cast<long long>(f.w) - L - R, mhl = static_cast<long long>(f.h) - T - B;
  if (mwl < 1 || mhl < 1) return;
  const int mw = static_cast<int>(mwl), mh = static_cast<int>(mhl);
  // Same clamp as in frameOf, so the flags belong to the frame being drawn.
  const unsigned e = src.getEmptyAreaFlags(std::min(frame, src.getNumFrames() - 1));

  ClipGuard guard(m_dest);
  // Border parts are drawn at full size even when dest is smaller than they are, so this limit
  // keeps them inside it.
  guard.limitTo(clip ? *clip : dest);

  const int x0 = dest.left, y0 = dest.top, x1 = dest.right, y1 = dest.bottom;
  // On a narrow dest the right border can start before the left one ends: for a width of 15 with
  // borders 10 and 8, xr is 7 and xm is 10. The middle width is then -3, which
  // combineAndRepeatSource rejects.
  const int xr = x1 - R, yb = y1 - B;
  const int xm = x0 + L, ym = y0 + T;
  // A set bit marks a part to skip. Bits run row by row from the top left: 0 to 2 top, 3 to 5
  // middle, 6 to 8 bottom.
  auto part = [&](int bit) { return (e & (1u << bit)) == 0; };
  // With tiled set, the side parts repeat downwards; otherwise they are drawn once, as corners.
  // The centre part is repeated in either case.
  auto rowOfParts = [&](int bitBase, int py, int ph, int srcY, int tileH, bool tiled) {
    if (ph <= 0) return;
    if (part(bitBase + 0) && L > 0) {
      if (tiled)
        combineAndRepeatSource(x0, py, L, ph, src, f.x, srcY, L, tileH);
      else
        combine(x0, py, L, ph, src, f.x, srcY);
    }
    if (part(bitBase + 1)) combineAndRepeatSource(xm, py, xr - xm, ph, src, f.x + L, srcY, mw, tileH);
    if (part(bitBase + 2) && R > 0) {
      if (tiled)
        combineAndRepeatSource(xr, py, R, ph, src, f.x + L + mw, srcY, R, tileH);
      else
        combine(xr, py, R, ph, src, f.x + L + mw, srcY);
    }
  };
  if (T > 0) rowOfParts(0, y0, T, f.y, T, false);
  rowOfParts(3, ym, yb - ym, f.y + T, mh, true);
  if (B > 0) rowOfParts(6, yb, B, f.y + T + mh, B, false);
}

// The member bodies are defined in this source file, so each rule used elsewhere has to be
// instantiated here.
template class PictureCombiner<CopySource>;
template class PictureCombiner<BlendUsingAlpha>;
template class PictureCombiner<DyeUsingAlphaMask>;
// The one-argument constructor is itself a template, which the class instantiations do not cover.
// The dye rule is left out, as it needs a colour.
template PictureCombiner<CopySource>::PictureCombiner(Picture&);
template PictureCombiner<BlendUsingAlpha>::PictureCombiner(Picture&);

template <class F> void Picture::putPicture(int x, int y, const Picture& src, unsigned frame, const GP::Rect* srcRect) {
  PictureCombiner<F>(*this).combineApplySourceAnimations(x, y, src, frame, srcRect);
}

template <class F> void Picture::putStretched(const GP::Rect& dest, const Picture& src, unsigned frame, GP::Rect* clip) {
  PictureCombiner<F>(*this).combineStretchedApplySourceAnimation(dest, src, frame, clip);
}

// A further rule for putPicture or putStretched needs its own line here and a default constructor.
template void Picture::putPicture<CopySource>(int, int, const Picture&, unsigned, const GP::Rect*);
template void Picture::putPicture<BlendUsingAlpha>(int, int, const Picture&, unsigned, const GP::Rect*);
template void Picture::putStretched<CopySource>(const GP::Rect&, const Picture&, unsigned, GP::Rect*);
template void Picture::putStretched<BlendUsingAlpha>(const GP::Rect&, const Picture&, unsigned, GP::Rect*);

} // namespace QZ::UIA
