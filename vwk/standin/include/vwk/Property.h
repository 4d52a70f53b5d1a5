#pragma once
// Stand-in of the style-sheet store's value type, used until the style-sheet
// library is merged (same names and signatures).

#include <vwk/LazyPicture.h>

#include <gp/Geometry.h>
#include <gp/Symbol.h>

#include <optional>
#include <string>
#include <variant>

namespace QZ::UIA {
class Font;
}

namespace QZ::VWK {

class Property {
public:
  enum eUnit : unsigned { eNone = 0, ePx = 1, ePercent = 2, eBool = 3, eUrl = 4, eString = 5, eColor = 6,
                          eFont = 7, ePicture = 8, ePoint = 9 };
  using tValue = std::variant<std::monostate, float, unsigned, int, bool, std::string, const UIA::Font*, GP::Point,
                              LazyPicture>;

  Property() = default;
  Property(qz::symbol name, tValue value, eUnit unit) : m_value(std::move(value)), m_name(name), m_unit(unit) {}

  const tValue& getValue() const { return m_value; }
  eUnit getUnit() const { return m_unit; }
  const qz::symbol& getName() const { return m_name; }
  std::optional<bool> getBoolValue() const;

private:
  tValue m_value;
  qz::symbol m_name;
  eUnit m_unit = eNone;
};

} // namespace QZ::VWK
