#pragma once
// Per widget, every paint property's candidate values with the state
// conditions under which each applies, in rule order. At paint time the
// first candidate whose state conditions hold is used.

#include <vwk/LazyPicture.h>
#include <vwk/Selector.h>

#include <gp/Geometry.h>
#include <gp/Symbol.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace QZ::UIA {
class Font;
}

namespace QZ::VWK {

class Widget;
class ManagerContainer;
class Property;

enum eRole : unsigned {
  eRoleBackground = 0,
  eRoleSelectionBackground = 1,
  eRoleForeground = 2,
  eRoleSelectionForeground = 3,
  eRoleDye = 4,
  eRoleBackgroundBorder = 5,
  eRoleForegroundBorder = 6,
  eRoleCount = 7,
};

class DrawingCache {
public:
  template <class T> using tList = std::vector<std::pair<StateSelector, T>>;
  struct tColorTag {
    qz::symbol name;
    eRole role;
  };
  static const tColorTag* s_ColorTags();        // eRoleCount entries
  static const tColorTag* s_ColorPaletteTags(); // eRoleCount entries

  DrawingCache(const Widget& widget, ManagerContainer& resources);

  // Refills every list from the widget's pane sheet.
  void rebuildCache();
  // Refills one list: the functor gets (state selector, property) of every
  // rule for `name` that matches the widget regardless of state.
  template <class F> void rebuildRules(const qz::symbol& name, F&& functor);

  std::uint32_t getColor(eRole role, bool border, unsigned long colourIndex) const;
  const UIA::Font* getFont() const;
  std::int32_t getHorizontalAlignment() const;
  std::int32_t getVerticalAlignment() const;
  const LazyPicture& getPicture() const;
  const LazyPicture& getDyeMaskPicture() const;
  std::int32_t getAnimationIndex() const;
  std::int32_t getDyeMaskAnimationIndex() const;
  GP::Point getPictureDisplacement() const;
  GP::Point getTextDisplacement() const;
  bool getPictureIncludesMargin() const;

  const Widget& getWidget() const { return m_widget; }

private:
  template <class T> const T* applicable(const tList<T>& list) const;

  const Widget& m_widget;
  tList<std::uint32_t> m_colors[eRoleCount];
  tList<std::int32_t> m_palettes[eRoleCount];
  tList<const UIA::Font*> m_fonts;
  const UIA::Font* m_pDefaultFont = nullptr;
  tList<std::int32_t> m_horzAlign;
  tList<std::int32_t> m_vertAlign;
  tList<LazyPicture> m_pictures;
  tList<LazyPicture> m_dyeMasks;
  tList<std::int32_t> m_animationIndex;
  tList<std::int32_t> m_dyeMaskAnimationIndex;
  tList<GP::Point> m_pictureDisplacement;
  tList<GP::Point> m_textDisplacement;
  tList<bool> m_pictureIncludesMargin;
};

} // namespace QZ::VWK
