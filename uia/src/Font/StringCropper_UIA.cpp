// Cropping text to a width with a font's measures.

#include <uia/StringCropper.h>

#include <uia/Font.h>

namespace QZ::UIA {

std::string StringCropper::cropString(const GP::CharSequence<char>& text, const Font& font, int maxWidth) const {
  return m_cropper.cropString(
      text, maxWidth, [&font](const char* t) { return font.getStringWidth(t, -1); },
      [&font](const char* t, int x) { return font.getCharPos(t, x, Font::eRoundCharUnder); });
}

} // namespace QZ::UIA
