#pragma once
// One style value of a sheet: the value, the property name it was declared
// under and its unit. Units 0 to 6 come from the parser; 7 to 9 mark the
// composite values (font, picture, point) the sheet builds from groups of
// plain declarations.

#include "gp/Geometry.h"
#include "gp/Symbol.h"
#include "vwk/LazyPicture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace QZ::UIA {
class Font;
}

namespace QZ::VWK {

class Property {
public:
  enum eUnit : std::int32_t {
    eNone = 0,
    ePx = 1,
    ePercent = 2,
    eBool = 3,
    eUrl = 4,
    eString = 5,
    eColor = 6,
    eFont = 7,
    ePicture = 8,
    ePoint = 9,
  };

  // monostate is "no value".
  using tValue = std::variant<std::monostate, float, unsigned, int, bool, std::string, const UIA::Font*, GP::Point,
                              LazyPicture>;

  Property() = default;
  Property(qz::symbol name, tValue value, eUnit unit) : m_value(std::move(value)), m_name(name), m_unit(unit) {}

  const tValue& getValue() const { return m_value; }
  tValue& getValue() { return m_value; }
  void setValue(tValue value) { m_value = std::move(value); }
  const qz::symbol& getName() const { return m_name; }
  void setName(qz::symbol name) { m_name = name; }
  eUnit getUnit() const { return m_unit; }
  void setUnit(eUnit unit) { m_unit = unit; }

  template <class T> const T* get() const { return std::get_if<T>(&m_value); }
  bool isEmpty() const { return std::holds_alternative<std::monostate>(m_value); }

  // The switch-off value: the text "no" with unit string.
  bool isNo() const;
  // A bool; an integer of unit none (non-zero: true); "yes"/"true"/"no"/"false"
  // of unit string. Anything else gives no result.
  std::optional<bool> getBoolValue() const;

private:
  tValue m_value;
  qz::symbol m_name;
  eUnit m_unit = eNone;
};

// The property names the widget library reads, interned once.
namespace properties {
extern const qz::symbol font;
extern const qz::symbol picture;
extern const qz::symbol dyeMaskPicture;
extern const qz::symbol pictureDisplacement;
extern const qz::symbol textDisplacement;
extern const qz::symbol animationIndex;
extern const qz::symbol dyeMaskAnimationIndex;
extern const qz::symbol pictureIncludeMargin;
extern const qz::symbol pictureIncludesMargin;
extern const qz::symbol horizontalAlignment;
extern const qz::symbol verticalAlignment;
extern const qz::symbol drawForeground;
extern const qz::symbol width;
extern const qz::symbol height;
extern const qz::symbol minWidth;
extern const qz::symbol minHeight;
extern const qz::symbol maxWidth;
extern const qz::symbol maxHeight;
extern const qz::symbol x;
extern const qz::symbol y;
extern const qz::symbol zIndex;
extern const qz::symbol spacing;
extern const qz::symbol lineSpacing;
extern const qz::symbol backgroundColor;
extern const qz::symbol foregroundColor;
extern const qz::symbol backgroundBorderColor;
// Names interned for sheets although nothing in this program reads them.
extern const qz::symbol values[9]; // "auto", "bottom", "center", "column", "left", "no", "right", "row", "top"
} // namespace properties

} // namespace QZ::VWK
