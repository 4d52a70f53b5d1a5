#pragma once
// The base library's text cropper bound to a font: texts are measured and
// cut with that font's widths.

#include <gp/CharSequence.h>
#include <gp/StringCropper.h>

#include <string>

namespace QZ::UIA {

class Font;

class StringCropper {
public:
  // The base cropper's default mode, no marker text.
  StringCropper() = default;
  StringCropper(GP::StringCropper::eCropMode mode, const GP::CharSequence<char>& marker) : m_cropper(mode, marker) {}

  std::string cropString(const GP::CharSequence<char>& text, const Font& font, int maxWidth) const;

private:
  GP::StringCropper m_cropper;
};

} // namespace QZ::UIA
