// The painter's view of the canvas: every call repeated per invalid piece.

#include <vwk/PaintContext.h>

#include <vwk/LazyPicture.h>

#include <uia/Picture.h>

namespace QZ::VWK {

// Repeats a drawing call for the rectangles of an invalid region, so that painting touches only
// what needs it. The draw methods get their pieces from intersectBegin, which shifts the wanted
// rectangle by the canvas origin, cuts it to the clip rectangle and hands the origin on to the
// iterator. Where a canvas call could paint beyond the piece, the clip is set to the piece before
// it and reset after it. The call itself still gets the whole rectangle, so that borders, texts
// and pictures keep their shape across pieces.
PaintContext::PaintContext(Canvas& canvas, const GP::Region& region, const GP::Rect& clipRect)
    : m_canvas(canvas), m_region(region), m_clipRect(clipRect), m_scale(canvas.getBackingScaleFactor()) {}

GP::Region::const_intersector PaintContext::intersectBegin(const GP::Rect& rect) const {
  const GP::Point o = m_canvas.getOrigin();
  // With the origin at (10, 20), a rect {0, 0, 50, 30} is looked up as {10, 20, 60, 50}.
  GP::Rect query = rect.movedBy(o.x, o.y).intersection(m_clipRect);
  if (query.isEmpty()) query = GP::Rect{};
  return GP::Region::const_intersector(&m_region, query, o);
}

void PaintContext::drawFillRect(const GP::Rect& rect, std::uint32_t fill, std::uint32_t border) {
  for (auto it = intersectBegin(rect); !it.isDone(); ++it) {
    const GP::Rect piece = *it;
    if (piece.isEmpty()) continue;
    // The top byte is the alpha: 0x00FFFFFF paints nothing. The fill needs no clip because it is
    // given the piece itself.
    if ((fill >> 24) != 0) m_canvas.fillRect(piece, fill);
    if ((border >> 24) != 0) {
      m_canvas.setClip(piece);
      // The frame goes round rect, not round the piece, or inner edges would show where pieces
      // meet.
      m_canvas.drawRect(rect, border);
      m_canvas.resetClip();
    }
  }
}

void PaintContext::drawText(const std::string& text, const GP::Rect& rect, const UIA::Font& font,
                            std::uint32_t colour, unsigned alignment, unsigned rotation) {
  for (auto it = intersectBegin(rect); !it.isDone(); ++it) {
    const GP::Rect piece = *it;
    if (piece.isEmpty()) continue;
    m_canvas.setClip(piece);
    m_canvas.drawText(text, rect, font, colour, alignment, rotation);
    m_canvas.resetClip();
  }
}

void PaintContext::drawPictureImpl(const GP::Rect& rect, const UIA::Picture& picture, unsigned frame,
                                   PictureCombineMode mode) {
  for (auto it = intersectBegin(rect); !it.isDone(); ++it) {
    const GP::Rect piece = *it;
    if (piece.isEmpty()) continue;
    m_canvas.setClip(piece);
    // A picture that can't be resized is placed by its top left corner only.
    if (picture.isResizable())
      m_canvas.drawPictureStretched(rect, picture, frame, nullptr, mode);
    else
      m_canvas.drawPicture(GP::Point{rect.left, rect.top}, picture, frame, nullptr, mode);
    m_canvas.resetClip();
  }
}

void PaintContext::dyeUsingStretchedAlphaMask(const GP::Rect& rect, std::uint32_t colour, const LazyPicture& mask,
                                              unsigned frame) {
  const UIA::Picture* resolved = mask.resolve(m_scale);
  if (!resolved) return;
  for (auto it = intersectBegin(rect); !it.isDone(); ++it) {
    const GP::Rect piece = *it;
    if (piece.isEmpty()) continue;
    m_canvas.setClip(piece);
    m_canvas.dyeUsingStretchedAlphaMask(rect, colour, *resolved, frame, nullptr);
    m_canvas.resetClip();
  }
}

} // namespace QZ::VWK
