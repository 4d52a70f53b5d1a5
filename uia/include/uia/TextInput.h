#pragma once
// The text-input client of a window: the widget that edits text tells the
// platform's input methods about its selection and its composing ("marked")
// text through this interface (set on the window, uia/Window.h).

#include <gp/Geometry.h>

#include <cstdint>

namespace QZ::UIA {

// A range of characters; location -1 with length 0 means none.
struct TextRange {
  int location = -1;
  std::int64_t length = 0;
};

class TextInputBase {
public:
  virtual ~TextInputBase() = default;
  // The input was reset from outside (the platform does not call it).
  virtual void onInputReset() {}
  virtual TextRange getSelectedRange() = 0;
  // Command-A.
  virtual void selectAll() = 0;
  // The first line rectangle of the range, in framework screen coordinates.
  virtual GP::Rect getFirstRect(const TextRange& range) = 0;
  virtual void setMarkedRange(const TextRange& range) = 0;
  virtual TextRange getMarkedRange() = 0;
};

} // namespace QZ::UIA
