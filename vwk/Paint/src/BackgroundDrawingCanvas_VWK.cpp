// The software canvas: logical coordinates to pixels at the backing scale,
// drawing into one 32-bit picture; lines at scales other than 1 through AGG.

#include <vwk/Canvas.h>

#include <vwk/LazyPicture.h>
#include <vwk/Lib.h>

#include <uia/Font.h>
#include <uia/Picture.h>
#include <uia/PictureCombiner.h>

#include <agg_basics.h>
#include <agg_conv_stroke.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>

#include <algorithm>
#include <cmath>

namespace QZ::VWK {

using namespace UIA::PictureCombinerFunctors;

// Turns drawing calls in logical units into operations on the pixels of one picture, using
// m_scale. The picture is either owned, and then follows onSize and the scale, or lent, and then
// keeps its size and must outlive the canvas. Origin and clip are state held by the picture: they
// stay in force until reset, so callers pair each setting with a reset, as Widget::paint does.
// Upright text goes straight to the picture, while turned text takes a detour through m_pScratch,
// which is reused from call to call.
Canvas::~Canvas() = default;

namespace {

// Halves round away from zero: 3 at scale 1.5 is 4.5 and gives 5, and -3 gives -5.
int roundScaled(int v, float s) { return static_cast<int>(std::lroundf(static_cast<float>(v) * s)); }

// The pixel rectangle of one animation frame's source rectangle.
GP::Rect scaledRect(const GP::Rect& r, float s) {
  // Rectangles grow outward, so no partly covered pixel is lost: 1 to 3 at scale 1.5 becomes 1 to
  // 5. Neighbours can therefore share a pixel, as 3 to 5 becomes 4 to 8.
  return GP::Rect{static_cast<int>(std::floor(static_cast<float>(r.left) * s)),
                  static_cast<int>(std::floor(static_cast<float>(r.top) * s)),
                  static_cast<int>(std::ceil(static_cast<float>(r.right) * s)),
                  static_cast<int>(std::ceil(static_cast<float>(r.bottom) * s))};
}

// The alignment bits turned a quarter turn with the text.
unsigned turnAlignment(unsigned a) {
  // Each edge maps to the edge it becomes in the turned scratch picture, where the bottom of the
  // target lies on the left. Bits combine, so top with left gives right with top, and centred
  // text, with no bits, stays 0.
  unsigned r = 0;
  if (a & eTextAlignBottom) r |= eTextAlignLeft;
  if (a & eTextAlignTop) r |= eTextAlignRight;
  if (a & eTextAlignLeft) r |= eTextAlignTop;
  if (a & eTextAlignRight) r |= eTextAlignBottom;
  return r;
}

} // namespace

// Only an owned picture takes over the library's compositing setting. A lent one keeps whatever
// its owner chose.
BackgroundDrawingCanvas::BackgroundDrawingCanvas()
    : m_pPicture(new UIA::Picture()), m_ownsPicture(true), m_pScratch(std::make_unique<UIA::Picture>()) {
  m_pPicture->setUseLegacyAlphaCompositing(Lib::isSetUseLegacyAlphaCompositing());
}

BackgroundDrawingCanvas::BackgroundDrawingCanvas(UIA::Picture& picture)
    : m_pPicture(&picture), m_ownsPicture(false), m_pScratch(std::make_unique<UIA::Picture>()) {}

BackgroundDrawingCanvas::~BackgroundDrawingCanvas() {
  // A lent picture belongs to the caller and must not be deleted here.
  if (m_ownsPicture) delete m_pPicture;
}

GP::Rect BackgroundDrawingCanvas::toPixels(const GP::Rect& r) const { return scaledRect(r, m_scale); }

GP::Point BackgroundDrawingCanvas::toPixels(const GP::Point& p) const {
  // Points round to the nearest pixel while rectangles round outward, so the same coordinate can
  // differ by one: 3 at scale 1.5 is pixel 5 as a point but 4 as a left edge.
  return GP::Point{roundScaled(p.x, m_scale), roundScaled(p.y, m_scale)};
}

void BackgroundDrawingCanvas::resizePicture() {
  // The pixel size is derived from the logical size each time, so rounding does not add up over
  // several scale changes.
  m_pPicture->setSize(roundScaled(m_size.x, m_scale), roundScaled(m_size.y, m_scale), true);
  m_pPicture->setOrigin(GP::Point{m_origin.x + m_baseOrigin.x, m_origin.y + m_baseOrigin.y});
  // The old content is gone after a resize, so everything has to be painted again.
  m_pPicture->clear(0);
}

void BackgroundDrawingCanvas::setBackingScaleFactor(float scale) {
  // Setting the same scale again must not reach resizePicture, which would wipe the picture.
  if (scale == m_scale) return;
  m_scale = scale;
  // A picture lent to the canvas keeps its size (it has no logical size here).
  if (m_ownsPicture) resizePicture();
}

void BackgroundDrawingCanvas::onSize(const GP::Point& size) {
  // An unchanged size keeps the pixels. m_size holds logical units and is the value resizePicture
  // multiplies by the scale.
  if (!m_ownsPicture || size == m_size) return;
  m_size = size;
  resizePicture();
}

std::uint32_t* BackgroundDrawingCanvas::getRawData() { return m_pPicture->getData(); }
void BackgroundDrawingCanvas::clear(std::uint32_t colour) { m_pPicture->clear(colour); }
void BackgroundDrawingCanvas::setAlphaChannel(bool alpha) { m_pPicture->setAlphaChannel(alpha); }
void BackgroundDrawingCanvas::setClip(const GP::Rect& rect) { m_pPicture->setClipRect(toPixels(rect)); }
void BackgroundDrawingCanvas::resetClip() { m_pPicture->resetClipRect(); }

void BackgroundDrawingCanvas::setOrigin(const GP::Point& origin) {
  // m_origin is kept in pixels. m_baseOrigin is added without scaling, so it counts as pixels too.
  m_origin = toPixels(origin);
  m_pPicture->setOrigin(GP::Point{m_origin.x + m_baseOrigin.x, m_origin.y + m_baseOrigin.y});
}

void BackgroundDrawingCanvas::resetOrigin() {
  m_origin = GP::Point{};
  // The canvas falls back to m_baseOrigin, not to zero, so a base offset survives each widget's
  // reset.
  m_pPicture->setOrigin(m_baseOrigin);
}

GP::Point BackgroundDrawingCanvas::getOrigin() const {
  // Rounding undoes the rounding of setOrigin: 3 at scale 1.5 is stored as 5, and 5 / 1.5 is 3.33,
  // which gives 3 again.
  return GP::Point{static_cast<int>(std::lroundf(static_cast<float>(m_origin.x) / m_scale)),
                   static_cast<int>(std::lroundf(static_cast<float>(m_origin.y) / m_scale))};
}

void BackgroundDrawingCanvas::setPixel(const GP::Point& p, std::uint32_t colour) {
  const GP::Point px = toPixels(p);
  const GP::Rect drawable = m_pPicture->getDrawableRect();
  // The point is tested before setPixelUC is called. Right and bottom are exclusive. One call sets
  // one pixel at any scale, so at scale 2 it does not fill a logical unit.
  if (px.x >= drawable.left && px.x < drawable.right && px.y >= drawable.top && px.y < drawable.bottom)
    m_pPicture->setPixelUC(px.x, px.y, colour);
}

// ---- lines ------------------------------------------------------------------

void BackgroundDrawingCanvas::drawLineAgg(float x0, float y0, float x1, float y1, std::uint32_t colour) {
  UIA::Picture& pic = *m_pPicture;
  // An empty picture has no pixels for AGG to draw on.
  if (pic.getWidth() <= 0 || pic.getHeight() <= 0) return;
  using tPixFmt = agg::pixfmt_custom_blend_rgba<agg::comp_op_adaptor_rgba<agg::rgba8, agg::order_bgra>,
                                                agg::rendering_buffer>;
  // AGG writes directly into the picture's memory. The row length is the width times 4 bytes, with
  // no padding between rows.
  agg::rendering_buffer buffer(reinterpret_cast<agg::int8u*>(pic.getData()), static_cast<unsigned>(pic.getWidth()),
                               static_cast<unsigned>(pic.getHeight()), pic.getWidth() * 4);
  tPixFmt pixf(buffer, agg::comp_op_src_over);
  agg::renderer_base<tPixFmt> base(pixf);
  base.reset_clipping(true); // the whole picture; the canvas clip does not apply
  agg::renderer_scanline_aa_solid<agg::renderer_base<tPixFmt>> solid(base);

  // AGG counts from the corner of the buffer and knows nothing of the picture's origin, so it is
  // added by hand: with origin (20, 10) a line from (5, 5) starts at (25, 15).
  const GP::Point& o = pic.getOrigin();
  agg::path_storage path;
  path.move_to(x0 + static_cast<float>(o.x), y0 + static_cast<float>(o.y));
  path.line_to(x1 + static_cast<float>(o.x), y1 + static_cast<float>(o.y));
  agg::conv_stroke<agg::path_storage> stroke(path);
  // The stroke is as wide as the scale, which keeps a line one logical unit thick.
  stroke.width(m_scale);
  // Butt caps end the stroke exactly at its end points. Other caps would make it longer than asked
  // for.
  stroke.line_cap(agg::butt_cap);
  stroke.line_join(agg::round_join);
  stroke.inner_join(agg::inner_round);

  agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_int> ras;
  ras.add_path(stroke);
  agg::scanline_u8 sl;
  // The colour holds alpha in the top byte, then red, green and blue, while AGG takes alpha last:
  // 0x80FF0000 becomes red 255, green 0, blue 0, alpha 128.
  solid.color(agg::rgba8((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF, colour >> 24));
  agg::render_scanlines(ras, sl, solid);
}

void BackgroundDrawingCanvas::drawLine(const GP::Point& a, const GP::Point& b, std::uint32_t colour, bool) {
  const GP::Point pa = toPixels(a), pb = toPixels(b);
  // At scale 1 the picture's own integer routine draws the line. Other scales need a thicker
  // stroke and go through AGG.
  if (m_scale == 1.0f)
    m_pPicture->drawLine(pa.x, pa.y, pb.x, pb.y, colour);
  else
    drawLineAgg(static_cast<float>(pa.x), static_cast<float>(pa.y), static_cast<float>(pb.x),
                static_cast<float>(pb.y), colour);
}

void BackgroundDrawingCanvas::drawLineV(const GP::Point& p, int length, std::uint32_t colour) {
  const GP::Point px = toPixels(p);
  if (m_scale == 1.0f) {
    m_pPicture->drawLineV(px.x, px.y, length, colour);
    return;
  }
  // The length grows by the whole part of the scale: 10 units become 20 pixels at scale 2 and also
  // at 2.5. The start point uses the full scale.
  const float step = std::trunc(m_scale);
  drawLineAgg(static_cast<float>(px.x), static_cast<float>(px.y), static_cast<float>(px.x),
              static_cast<float>(px.y) + static_cast<float>(length) * step, colour);
}

void BackgroundDrawingCanvas::drawLineH(const GP::Point& p, int length, std::uint32_t colour) {
  const GP::Point px = toPixels(p);
  if (m_scale == 1.0f) {
    m_pPicture->drawLineH(px.x, px.y, length, colour);
    return;
  }
  // The same whole-number step as in drawLineV, so horizontal and vertical lines of equal length
  // match.
  const float step = std::trunc(m_scale);
  drawLineAgg(static_cast<float>(px.x), static_cast<float>(px.y),
              static_cast<float>(px.x) + static_cast<float>(length) * step, static_cast<float>(px.y), colour);
}

void BackgroundDrawingCanvas::drawLineAA(float x0, float y0, float x1, float y1, std::uint32_t colour) {
  if (m_scale == 1.0f) {
    m_pPicture->drawLineAA(x0, y0, x1, y1, colour);
    return;
  }
  // Scaled ends are cut to whole pixels toward zero, so 2.4 at scale 2 is 4.8 and becomes 4. At
  // scale 1 the fractions are passed on untouched.
  drawLineAgg(std::trunc(x0 * m_scale), std::trunc(y0 * m_scale), std::trunc(x1 * m_scale),
              std::trunc(y1 * m_scale), colour);
}

// ---- areas ------------------------------------------------------------------

void BackgroundDrawingCanvas::drawRect(const GP::Rect& rect, std::uint32_t colour) {
  const GP::Rect r = toPixels(rect);
  // Width and height come from the rounded edges, not from a scaled width. The frame therefore
  // meets the edges of a fillRect with the same rectangle.
  m_pPicture->drawRectangle(r.left, r.top, r.width(), r.height(), colour);
}

void BackgroundDrawingCanvas::fillRect(const GP::Rect& rect, std::uint32_t colour) {
  const GP::Rect r = toPixels(rect);
  m_pPicture->fillArea(r.left, r.top, r.width(), r.height(), colour);
}

void BackgroundDrawingCanvas::setAreaColor(const GP::Rect& rect, std::uint32_t colour) {
  // Cut to the picture: at a fractional scale the ceiling of an edge
  // rectangle lies one pixel past the buffer.
  const GP::Point& o = m_pPicture->getOrigin();
  // The picture's bounds in coordinates relative to the origin, as the scaled rectangle is: 100
  // pixels wide with origin 20 spans -20 to 80.
  const GP::Rect whole{-o.x, -o.y, m_pPicture->getWidth() - o.x, m_pPicture->getHeight() - o.y};
  const GP::Rect r = toPixels(rect).intersection(whole);
  // Nothing is left when the area lies wholly outside the picture.
  if (r.isEmpty()) return;
  m_pPicture->setAreaColor(r, colour);
}

void BackgroundDrawingCanvas::invertArea(const GP::Rect& rect) {
  const GP::Rect r = toPixels(rect);
  m_pPicture->invertArea(r.left, r.top, r.width(), r.height());
}

// ---- pictures ---------------------------------------------------------------

void BackgroundDrawingCanvas::drawPicture(const GP::Point& p, const UIA::Picture& picture, unsigned frame,
                                          const GP::Rect* source, PictureCombineMode mode) {
  const GP::Point px = toPixels(p);
  GP::Rect src;
  const GP::Rect* pSrc = nullptr;
  if (source) {
    // The source is given in logical units and converted to pixels of the frame. The picture
    // itself is not enlarged here; only its position follows the scale.
    src = toPixels(*source);
    pSrc = &src;
  }
  // Copying replaces the target pixels, alpha included. Every other mode value blends, so a newly
  // added mode would blend until it gets a branch here.
  if (mode == eCombineCopySource)
    m_pPicture->putPicture<CopySource>(px.x, px.y, picture, frame, pSrc);
  else
    m_pPicture->putPicture<BlendUsingAlpha>(px.x, px.y, picture, frame, pSrc);
}

void BackgroundDrawingCanvas::drawPicture(const GP::Point& p, const LazyPicture& picture, unsigned frame,
                                          const GP::Rect* source, PictureCombineMode mode) {
  // The scale goes into the choice of the picture. If none can be resolved, nothing is drawn and
  // the caller is not told.
  const UIA::Picture* resolved = picture.resolve(m_scale);
  if (!resolved) return;
  const GP::Point px = toPixels(p);
  if (mode == eCombineCopySource)
    m_pPicture->putPicture<CopySource>(px.x, px.y, *resolved, frame, source);
  else
    m_pPicture->putPicture<BlendUsingAlpha>(px.x, px.y, *resolved, frame, source);
}

void BackgroundDrawingCanvas::drawPictureStretched(const GP::Rect& rect, const UIA::Picture& picture,
                                                   unsigned frame, const GP::Rect* source,
                                                   PictureCombineMode mode) {
  // The target size comes from the scaled rectangle, so a picture of any resolution fills the same
  // logical area.
  const GP::Rect r = toPixels(rect);
  GP::Rect src;
  GP::Rect* pSrc = nullptr;
  if (source) {
    src = toPixels(*source);
    pSrc = &src;
  }
  if (mode == eCombineCopySource)
    m_pPicture->putStretched<CopySource>(r, picture, frame, pSrc);
  else
    m_pPicture->putStretched<BlendUsingAlpha>(r, picture, frame, pSrc);
}

void BackgroundDrawingCanvas::drawPictureStretched(const GP::Rect& rect, const LazyPicture& picture,
                                                   unsigned frame, const GP::Rect* source,
                                                   PictureCombineMode mode) {
  if (const UIA::Picture* resolved = picture.resolve(m_scale))
    drawPictureStretched(rect, *resolved, frame, source, mode);
}

void BackgroundDrawingCanvas::dyeUsingStretchedAlphaMask(const GP::Rect& rect, std::uint32_t colour,
                                                         const UIA::Picture& mask, unsigned frame,
                                                         const GP::Rect* source) {
  const GP::Rect r = toPixels(rect);
  GP::Rect src;
  GP::Rect* pSrc = nullptr;
  if (source) {
    // A copy is made because the pointer handed to the combiner is not const, while the caller's
    // rectangle is.
    src = *source;
    pSrc = &src;
  }
  DyeUsingAlphaMask dye(colour);
  UIA::PictureCombiner<DyeUsingAlphaMask>(*m_pPicture, dye).combineStretchedApplySourceAnimation(r, mask, frame, pSrc);
}

void BackgroundDrawingCanvas::dyeUsingStretchedAlphaMask(const GP::Rect& rect, std::uint32_t colour,
                                                         const LazyPicture& mask, unsigned frame,
                                                         const GP::Rect* source) {
  if (const UIA::Picture* resolved = mask.resolve(m_scale))
    dyeUsingStretchedAlphaMask(rect, colour, *resolved, frame, source);
}

// ---- text -------------------------------------------------------------------

void BackgroundDrawingCanvas::drawText(const std::string& text, const GP::Rect& rect, const UIA::Font& font,
                                       std::uint32_t colour, unsigned alignment, unsigned rotation) {
  // The scale is stored in the font, which other canvases may use as well, so it is set before
  // each text instead of being taken as left.
  font.setBackingScaleFactor(m_scale);
  const GP::Rect r = toPixels(rect);
  // Every rotation value other than eTextHorizontal takes the same quarter turn.
  if (rotation == eTextHorizontal)
    font.renderTextMultiline(*m_pPicture, r, text, colour, static_cast<UIA::Font::eAlignment>(alignment), 0);
  else
    drawTurnedText(text, r, font, colour, alignment);
}

void BackgroundDrawingCanvas::drawTurnedText(const std::string& text, const GP::Rect& R, const UIA::Font& font,
                                             std::uint32_t colour, unsigned alignment) {
  const int w = R.width(), h = R.height();
  if (w <= 0 || h <= 0) return;
  UIA::Picture& dst = *m_pPicture;
  UIA::Picture& scratch = *m_pScratch;
  // Scratch: R turned a quarter turn clockwise (R's bottom edge becomes its
  // left edge, R's left edge its top edge), cleared, so no stale pixels.
  if (!scratch.setSize(h, w)) return;
  scratch.clear(0);
  // The part of R inside the picture (and its clip), in buffer coordinates.
  const GP::Point& o = dst.getOrigin();
  // The rows below are read and written by index without further checks, so this cut is what keeps
  // the loops inside the buffer. The drawable area is relative to the origin and has to be moved
  // by it first.
  GP::Rect inside = dst.getDrawableRect().intersection(R);
  inside = inside.movedBy(o.x, o.y).intersection(GP::Rect{0, 0, dst.getWidth(), dst.getHeight()});
  // The full target, not the cut one, so text that is partly clipped keeps its place in the
  // scratch picture.
  const GP::Rect rBuf = R.movedBy(o.x, o.y);
  // R pixel (x, y) <-> scratch (sx, sy) = (rBuf.bottom - 1 - y, x - rBuf.left).
  for (int y = inside.top; y < inside.bottom; ++y) {
    const std::uint32_t* row = dst.getRow(y);
    // With a target from (10, 20) to (50, 120), pixel (10, 119) goes to column 0 of row 0 and
    // pixel (10, 20) to column 99 of row 0.
    const int sx = rBuf.bottom - 1 - y;
    // The background is copied in first, so the smoothed edges of the letters blend with what
    // really lies behind them.
    for (int x = inside.left; x < inside.right; ++x) scratch.getRow(x - rBuf.left)[sx] = row[x];
  }
  // Text running left to right here runs from bottom to top in the target, which is why the
  // alignment is turned as well.
  font.renderTextMultiline(scratch, GP::Rect{0, 0, h, w}, text, colour,
                           static_cast<UIA::Font::eAlignment>(turnAlignment(alignment)), 0);
  // The same mapping is used backward. Pixels are replaced, not blended, since the background is
  // already in them, and those outside the clip stay untouched.
  for (int y = inside.top; y < inside.bottom; ++y) {
    std::uint32_t* row = dst.getRow(y);
    const int sx = rBuf.bottom - 1 - y;
    for (int x = inside.left; x < inside.right; ++x) row[x] = scratch.getRow(x - rBuf.left)[sx];
  }
}

} // namespace QZ::VWK
