// Painting of style-driven panels, dye masks and texts from the widget's
// drawing cache.

#include <vwk/PanelDrawer.h>

#include <vwk/Lib.h>
#include <vwk/ManagerContainer.h>
#include <vwk/PaintContext.h>
#include <vwk/StyleSheetManager.h>
#include <vwk/Widget.h>

#include <uia/Font.h>
#include <uia/Picture.h>

#include <cmath>

namespace QZ::VWK {

namespace {

// Turns the style values in a widget's drawing cache into calls on the paint context: fill and
// border, picture, dye mask and text. The drawing methods get the cache through cacheOf, which
// also leaves it in m_pCache, where getCroppedString finds the font. Rectangles are first reduced
// by the margin where the style asks for it, then moved by the style's displacement. The m_frame
// hook is called with a frame number before it is used, and m_crop takes the place of the built-in
// cropper when it is set.
GP::Rect shrunkByMargin(const GP::Rect& r, const Margin& m) {
  return GP::Rect{r.left + m.left, r.top + m.top, r.right - m.right, r.bottom - m.bottom};
}

} // namespace

// Texts too long for their box lose their end, marked by "...".
PanelDrawer::PanelDrawer() : m_cropper(GP::StringCropper::eCropAppend, "...") {}

// The remembered pointer belongs to the widget last asked for, so cropping for another widget
// needs a new call of this first.
DrawingCache& PanelDrawer::cacheOf(const Widget& widget) {
  m_pCache = &ManagerContainer::get()->getStyleSheetManager().getDrawingCache(widget);
  return *m_pCache;
}

void PanelDrawer::drawPanelItem(const Widget& widget, PaintContext& ctx) {
  const GP::Rect r{0, 0, widget.getSize().x, widget.getSize().y};
  // The panel goes first because the mask is applied over what it has painted.
  drawPanelRect(widget, r, eRoleBackground, ctx);
  drawDyeMask(widget, r, ctx);
}

void PanelDrawer::drawPanelRect(const Widget& widget, const GP::Rect& rect, eRole role, PaintContext& ctx) {
  DrawingCache& cache = cacheOf(widget);
  const std::uint32_t fill = cache.getColor(role, false, m_paletteColorIndex);
  const std::uint32_t border = cache.getColor(role, true, m_paletteColorIndex);
  // This tests the whole value, while drawFillRect tests the top byte alone: 0x00123456 gets
  // through here but still paints nothing.
  if (fill != 0 || border != 0) ctx.drawFillRect(rect, fill, border);
  // Only the background role carries a picture; other roles end with the fill and border.
  if (role != eRoleBackground) return;
  const UIA::Picture* picture = cache.getPicture().resolve(ctx.getBackingScaleFactor());
  if (!picture) return;
  // With a margin of 5 on all sides, {0, 0, 100, 40} becomes {5, 5, 95, 35}.
  GP::Rect r = cache.getPictureIncludesMargin() ? rect : shrunkByMargin(rect, widget.getMargin());
  std::int32_t frame = cache.getAnimationIndex();
  if (m_frame) m_frame(frame);
  const GP::Point d = cache.getPictureDisplacement();
  // The displacement comes after the margin and keeps the size, so the picture may reach past
  // rect.
  r = r.movedBy(d.x, d.y);
  ctx.drawPictureImpl(r, *picture, static_cast<unsigned>(frame), eCombineCopySource);
}

void PanelDrawer::drawDyeMask(const Widget& widget, const GP::Rect& rect, PaintContext& ctx) {
  DrawingCache& cache = cacheOf(widget);
  const LazyPicture& mask = cache.getDyeMaskPicture();
  // Leaving here also skips the frame hook when there is no mask.
  if (mask.isEmpty()) return;
  GP::Rect r = cache.getPictureIncludesMargin() ? rect : shrunkByMargin(rect, widget.getMargin());
  std::int32_t frame = cache.getDyeMaskAnimationIndex();
  if (m_frame) m_frame(frame);
  const std::uint32_t colour = cache.getColor(eRoleDye, false, m_paletteColorIndex);
  const GP::Point d = cache.getPictureDisplacement();
  r = r.movedBy(d.x, d.y);
  ctx.dyeUsingStretchedAlphaMask(r, colour, mask, static_cast<unsigned>(frame));
}

void PanelDrawer::drawTextItem(const Widget& widget, const std::string& text, PaintContext& ctx,
                               unsigned rotation) {
  // Text keeps inside the margin whatever getPictureIncludesMargin says for the picture.
  const Margin& m = widget.getMargin();
  const GP::Rect r{m.left, m.top, widget.getSize().x - m.right, widget.getSize().y - m.bottom};
  drawTextItemInRect(widget, text, r, ctx, rotation);
}

void PanelDrawer::drawTextItemInRect(const Widget& widget, const std::string& text, const GP::Rect& rect,
                                     PaintContext& ctx, unsigned rotation) {
  DrawingCache& cache = cacheOf(widget);
  // Both alignments are flag values joined in one word, the form in which the other overload and
  // the font take them.
  const unsigned alignment =
      static_cast<unsigned>(cache.getHorizontalAlignment()) | static_cast<unsigned>(cache.getVerticalAlignment());
  drawTextItemInRect(widget, text, rect, ctx, alignment, rotation);
}

void PanelDrawer::drawTextItemInRect(const Widget& widget, const std::string& text, const GP::Rect& rect,
                                     PaintContext& ctx, unsigned alignment, unsigned rotation) {
  DrawingCache& cache = cacheOf(widget);
  const std::uint32_t colour = cache.getColor(eRoleForeground, false, m_paletteColorIndex);
  // A colour of zero means no text, so the font isn't touched and nothing is measured.
  if (colour == 0) return;
  const UIA::Font* font = cache.getFont();
  if (!font) return;
  const float scale = widget.getBackingScaleFactor();
  // Fonts are shared through the font cache and may last have been used at another scale. The
  // scale must be set before the cropping below measures with this font.
  font->setBackingScaleFactor(scale);
  const GP::Point d = cache.getTextDisplacement();
  GP::Rect moved = rect;
  int maxLength = getMaxTextLength(rect, rotation);
  // The shift uses up room along the text: a width of 100 with d.x = 4 leaves 96, so the moved
  // text still ends at the old right edge. A negative shift gives more room.
  if (rotation == 0) maxLength -= d.x;
  else if (rotation == 1) maxLength -= d.y;
  const std::string shown = getCroppedString(scale, text, maxLength);
  moved = moved.movedBy(d.x, d.y);
  ctx.drawText(shown, moved, *font, colour, alignment, rotation);
}

// The room is taken along the direction of the text: the width for rotation 0, the height for
// rotation 1.
int PanelDrawer::getMaxTextLength(const GP::Rect& rect, unsigned rotation) const {
  if (rotation == 0) return rect.width();
  if (rotation == 1) return rect.height();
  return 0;
}

std::string PanelDrawer::getCroppedString(float scale, const std::string& text, int maxLength) const {
  // Before the first cacheOf call there is no font to measure with, so the text comes back whole.
  if (!m_pCache) return text;
  const UIA::Font* font = m_pCache->getFont();
  if (!font) return text;
  // The limit is in unscaled units but the font measures in pixels: 96 at scale 1.5 becomes 144.
  const int px = static_cast<int>(std::lroundf(static_cast<float>(maxLength) * scale));
  return m_crop ? m_crop(text, *font, px) : m_cropper.cropString(text, *font, px);
}

const UIA::Font* PanelDrawer::getFont(const Widget& widget) {
  // The scale is set before returning, so the caller can measure with the font at once.
  const UIA::Font* f = cacheOf(widget).getFont();
  if (f) f->setBackingScaleFactor(widget.getBackingScaleFactor());
  return f;
}

// Measures in pixels and converts back: a width of 100 at scale 2 goes in as 200, and an offset of
// 30 pixels comes back as 15. Without a font the offset is 0.
int PanelDrawer::getHorizontalAlignmentOffset(const Widget& widget, const std::string& line, int width) {
  DrawingCache& cache = cacheOf(widget);
  const UIA::Font* f = getFont(widget);
  if (!f) return 0;
  const float s = widget.getBackingScaleFactor();
  const unsigned alignment =
      static_cast<unsigned>(cache.getHorizontalAlignment()) | static_cast<unsigned>(cache.getVerticalAlignment());
  const int px = f->getHorizontalAlignmentOffset(line.c_str(), static_cast<UIA::Font::eAlignment>(alignment),
                                                 static_cast<int>(std::lroundf(static_cast<float>(width) * s)));
  return static_cast<int>(std::lroundf(static_cast<float>(px) / s));
}

} // namespace QZ::VWK
