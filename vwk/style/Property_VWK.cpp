/*
 * Reads style property values as booleans, passes error messages on to registered sinks and
 * defines the symbols for property names and keyword values. The value readers look at both the
 * stored type and m_unit, so the same content can give different answers under different units.
 * The sink list is static and shared by the whole program, and send walks it without a lock.
 */
#include "vwk/Property.h"

#include "vwk/StyleSheetErrorsLogSource.h"

namespace QZ::VWK {

bool Property::isNo() const {
  const std::string* text = get<std::string>();
  return m_unit == eString && text && *text == "no";
}

// A stored bool wins whatever its unit; numbers count only without a unit and text only as
// eString. So a plain 2 gives true, 2px gives nullopt, and the string "no" gives false. Words are
// matched case-sensitively.
std::optional<bool> Property::getBoolValue() const {
  if (const bool* b = get<bool>()) return *b;
  if (m_unit == eNone) {
    if (const unsigned* u = get<unsigned>()) return *u != 0;
    if (const int* i = get<int>()) return *i != 0;
  }
  if (m_unit == eString) {
    if (const std::string* text = get<std::string>()) {
      if (*text == "yes" || *text == "true") return true;
      if (*text == "no" || *text == "false") return false;
    }
  }
  return std::nullopt;
}

std::vector<StyleSheetErrorsLogSource::tSink> StyleSheetErrorsLogSource::m_logSinks;

void StyleSheetErrorsLogSource::send(const std::string& message) {
  // Sinks run in list order and empty ones are skipped. A sink must not add or remove sinks during
  // the call, as that can invalidate the loop's iterators.
  for (const auto& sink : m_logSinks)
    if (sink) sink(message);
}

namespace properties {
const qz::symbol font{std::string("font")};
const qz::symbol picture{std::string("picture")};
const qz::symbol dyeMaskPicture{std::string("dye-mask-picture")};
const qz::symbol pictureDisplacement{std::string("picture-displacement")};
const qz::symbol textDisplacement{std::string("text-displacement")};
const qz::symbol animationIndex{std::string("animation-index")};
const qz::symbol dyeMaskAnimationIndex{std::string("dye-mask-animation-index")};
const qz::symbol pictureIncludeMargin{std::string("picture-includes-margin")};
// Same text as pictureIncludeMargin, so both names stand for one property.
const qz::symbol pictureIncludesMargin{std::string("picture-includes-margin")};
const qz::symbol horizontalAlignment{std::string("horizontal-alignment")};
const qz::symbol verticalAlignment{std::string("vertical-alignment")};
// Spelled with an underscore, unlike the hyphenated names around it.
const qz::symbol drawForeground{std::string("draw_foreground")};
const qz::symbol width{std::string("width")};
const qz::symbol height{std::string("height")};
const qz::symbol minWidth{std::string("min-width")};
const qz::symbol minHeight{std::string("min-height")};
const qz::symbol maxWidth{std::string("max-width")};
const qz::symbol maxHeight{std::string("max-height")};
const qz::symbol x{std::string("x")};
const qz::symbol y{std::string("y")};
const qz::symbol zIndex{std::string("z-index")};
const qz::symbol spacing{std::string("spacing")};
const qz::symbol lineSpacing{std::string("line-spacing")};
const qz::symbol backgroundColor{std::string("background-color")};
const qz::symbol foregroundColor{std::string("foreground-color")};
const qz::symbol backgroundBorderColor{std::string("background-border-color")};
const qz::symbol values[9] = {
    qz::symbol(std::string("auto")),  qz::symbol(std::string("bottom")), qz::symbol(std::string("center")),
    qz::symbol(std::string("column")), qz::symbol(std::string("left")),  qz::symbol(std::string("no")),
    qz::symbol(std::string("right")), qz::symbol(std::string("row")),    qz::symbol(std::string("top")),
};
} // namespace properties

} // namespace QZ::VWK
