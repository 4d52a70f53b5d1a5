#pragma once
// What a widget's painter gets: the canvas, the region being repainted and
// the widget's clip rectangle. Every drawing call is repeated for each piece
// of the region inside the widget, so painters never draw outside it.

#include <vwk/Canvas.h>

#include <gp/Region.h>

#include <cstdint>
#include <string>

namespace QZ::VWK {

class PaintContext {
public:
  PaintContext(Canvas& canvas, const GP::Region& region, const GP::Rect& clipRect);

  // The region's rectangles meeting `rect` (widget coordinates) inside the
  // clip rectangle; the pieces come back in widget coordinates.
  GP::Region::const_intersector intersectBegin(const GP::Rect& rect) const;

  void drawFillRect(const GP::Rect& rect, std::uint32_t fill, std::uint32_t border);
  void drawText(const std::string& text, const GP::Rect& rect, const UIA::Font& font, std::uint32_t colour,
                unsigned alignment, unsigned rotation);
  void drawPictureImpl(const GP::Rect& rect, const UIA::Picture& picture, unsigned frame, PictureCombineMode mode);
  void dyeUsingStretchedAlphaMask(const GP::Rect& rect, std::uint32_t colour, const LazyPicture& mask,
                                  unsigned frame);

  Canvas& getCanvas() const { return m_canvas; }
  const GP::Region& getRegion() const { return m_region; }
  const GP::Rect& getClipRect() const { return m_clipRect; }
  void setClipRect(const GP::Rect& r) { m_clipRect = r; }
  float getBackingScaleFactor() const { return m_scale; }
  std::int32_t getPass() const { return m_pass; }
  void setPass(std::int32_t pass) { m_pass = pass; }

private:
  Canvas& m_canvas;
  const GP::Region& m_region;
  GP::Rect m_clipRect;
  float m_scale;
  std::int32_t m_pass = 1;
};

} // namespace QZ::VWK
