/*
 * Declares the calls that paint a widget's panel, dye mask and text. The draw calls receive the
 * widget and the paint context as arguments, and the drawer stores neither. What it does hold
 * between calls is a plain cache pointer, two replaceable functions, a string cropper and a
 * palette index, so a setter's effect carries over into later calls.
 */
#pragma once
// Paints a style-driven widget's panel (fill, border, picture), its dye mask
// and its text from the widget's drawing cache through a paint context.

#include <vwk/Canvas.h>
#include <vwk/DrawingCache.h>

#include <uia/StringCropper.h>

#include <functional>
#include <string>

namespace QZ::VWK {

class Widget;
class PaintContext;

class PanelDrawer {
public:
  using tCropFunction = std::function<std::string(const std::string&, const UIA::Font&, int)>;
  using tFrameFunction = std::function<void(std::int32_t&)>;

  PanelDrawer();

  void drawPanelItem(const Widget& widget, PaintContext& ctx);
  void drawPanelRect(const Widget& widget, const GP::Rect& rect, eRole role, PaintContext& ctx);
  void drawDyeMask(const Widget& widget, const GP::Rect& rect, PaintContext& ctx);
  void drawTextItem(const Widget& widget, const std::string& text, PaintContext& ctx, unsigned rotation);
  void drawTextItemInRect(const Widget& widget, const std::string& text, const GP::Rect& rect, PaintContext& ctx,
                          unsigned rotation);
  void drawTextItemInRect(const Widget& widget, const std::string& text, const GP::Rect& rect, PaintContext& ctx,
                          unsigned alignment, unsigned rotation);
  int getMaxTextLength(const GP::Rect& rect, unsigned rotation) const;
  std::string getCroppedString(float scale, const std::string& text, int maxLength) const;
  const UIA::Font* getFont(const Widget& widget);
  int getHorizontalAlignmentOffset(const Widget& widget, const std::string& line, int width);

  void setCropFunction(tCropFunction f) { m_crop = std::move(f); }
  // The stored function gets its number by reference and can change it in place, whereas the crop
  // function returns a new string.
  void setFrameFunction(tFrameFunction f) { m_frame = std::move(f); }
  void setPaletteColorIndex(unsigned index) { m_paletteColorIndex = index; }

private:
  DrawingCache& cacheOf(const Widget& widget);

  // Not owned, and null at first. StyleSheetManager::eraseDrawingCache destroys the cache it holds
  // for a widget, so a pointer kept to that cache would dangle.
  DrawingCache* m_pCache = nullptr;
  tCropFunction m_crop;
  tFrameFunction m_frame;
  UIA::StringCropper m_cropper;
  unsigned m_paletteColorIndex = 0;
};

} // namespace QZ::VWK
