// Per-widget paint values with their state conditions, refilled by the
// style pass; the paint reads the first entry whose states apply.

#include <vwk/DrawingCache.h>

#include <vwk/ManagerContainer.h>
#include <vwk/Pane.h>
#include <vwk/Property.h>
#include <vwk/StyleSheet.h>
#include <vwk/Widget.h>



#include <cstdio>
#include <map>

namespace QZ::VWK {

namespace {


// A value of the unit and type asked for; the text "no" with unit string
// stores the zero value.
template <class T> struct tTestUnitCacheFunctor {
  DrawingCache::tList<T>& list;
  Property::eUnit unit;
  void operator()(const StateSelector& states, const Property& p) const {
    // Unit and stored type must both match. A right unit with another type adds nothing, so the
    // paint falls back to the next entry or to the default.
    if (p.getUnit() == unit) {
      if (const T* v = std::get_if<T>(&p.getValue())) {
        list.emplace_back(states, *v);
        return;
      }
    }
    // The zero value is an entry like any other: "no" for one state ends the search there instead
    // of letting a later rule apply. For a picture this means none is drawn in that state.
    if (p.getUnit() == Property::eString)
      if (const std::string* s = std::get_if<std::string>(&p.getValue()); s && *s == "no")
        list.emplace_back(states, T{});
  }
};

struct tGetAlignmentFunctor {
  DrawingCache::tList<std::int32_t>& list;
  bool horizontal;
  void operator()(const StateSelector& states, const Property& p) const {
    // A value that is no string adds no entry, which leaves the choice to later rules. An unknown
    // word does add one and so hides them.
    if (p.getUnit() != Property::eString) return;
    const std::string* s = std::get_if<std::string>(&p.getValue());
    if (!s) return;
    std::int32_t v = 0x1000;
    if (horizontal) {
      if (*s == "left") v = 0x1000;
      else if (*s == "right") v = 0x1;
      else if (*s == "center") v = 0;
    } else {
      // Any other word gives 0x1000 (left), as the keyword function does.
      if (*s == "top") v = 0x100;
      else if (*s == "bottom") v = 0x10;
      else if (*s == "center") v = 0;
    }
    list.emplace_back(states, v);
  }
};

struct tGetBoolFunctor {
  DrawingCache::tList<bool>& list;
  void operator()(const StateSelector& states, const Property& p) const {
    // A value that cannot be read as a bool is left out, but false is stored, because it has to
    // win over a later true.
    if (auto b = p.getBoolValue()) list.emplace_back(states, *b);
  }
};

} // namespace

const DrawingCache::tColorTag* DrawingCache::s_ColorTags() {
  // The position of a row matters: rebuildCache fills m_colors[r] from row r, and getColor reads
  // the list by role. Each row must therefore stand at the index of its role.
  static const tColorTag s_tags[eRoleCount] = {
      {qz::symbol("background-color"), eRoleBackground},
      {qz::symbol("selection-background-color"), eRoleSelectionBackground},
      {qz::symbol("foreground-color"), eRoleForeground},
      {qz::symbol("selection-foreground-color"), eRoleSelectionForeground},
      {qz::symbol("dye-color"), eRoleDye},
      {qz::symbol("background-border-color"), eRoleBackgroundBorder},
      {qz::symbol("foreground-border-color"), eRoleForegroundBorder},
  };
  return s_tags;
}

const DrawingCache::tColorTag* DrawingCache::s_ColorPaletteTags() {
  // Runs parallel to the colour table, row for row, since one loop index addresses both.
  static const tColorTag s_tags[eRoleCount] = {
      {qz::symbol("background-color-palette"), eRoleBackground},
      {qz::symbol("selection-background-color-palette"), eRoleSelectionBackground},
      {qz::symbol("foreground-color-palette"), eRoleForeground},
      {qz::symbol("selection-foreground-color-palette"), eRoleSelectionForeground},
      {qz::symbol("dye-color-palette"), eRoleDye},
      {qz::symbol("background-border-color-palette"), eRoleBackgroundBorder},
      {qz::symbol("foreground-border-color-palette"), eRoleForegroundBorder},
  };
  return s_tags;
}

// The cache keeps a reference to its widget, so the widget must outlive it. The default font is
// fetched once here, so getFont has a fallback even before the first rebuild.
DrawingCache::DrawingCache(const Widget& widget, ManagerContainer& resources)
    : m_widget(widget), m_pDefaultFont(resources.getFont(ManagerContainer::getDefaultFontData())) {}

template <class F> void DrawingCache::rebuildRules(const qz::symbol& name, F&& functor) {
  Pane* pane = m_widget.getPane();
  StyleSheet* sheet = pane ? pane->getStyleSheet() : nullptr;
  // Without a pane or style sheet the lists stay empty, and the getters return their defaults.
  if (!sheet) return;
  // Rules are taken whatever the widget's present state, because the condition is stored beside
  // each value. Their order is kept and decides which one wins later.
  for (const StyleSheet::tRuleEntry* e : sheet->collectPropertyRules(m_widget, name))
    functor(e->first.getStateSelector(), e->second);
}

void DrawingCache::rebuildCache() {
  // The functors only append, so old entries must go first. Otherwise values from the last style
  // pass would stand in front and win.
  for (auto& l : m_colors) l.clear();
  for (auto& l : m_palettes) l.clear();
  m_fonts.clear();
  m_horzAlign.clear();
  m_vertAlign.clear();
  m_pictures.clear();
  m_dyeMasks.clear();
  m_animationIndex.clear();
  m_dyeMaskAnimationIndex.clear();
  m_pictureDisplacement.clear();
  m_textDisplacement.clear();
  m_pictureIncludesMargin.clear();

  namespace n = properties;
  for (unsigned r = 0; r < eRoleCount; ++r) {
    rebuildRules(s_ColorTags()[r].name, tTestUnitCacheFunctor<unsigned>{m_colors[r], Property::eColor});
    // A palette is a plain number without unit, kept apart from the colours so that a rule may set
    // one without the other.
    rebuildRules(s_ColorPaletteTags()[r].name, tTestUnitCacheFunctor<int>{m_palettes[r], Property::eNone});
  }
  rebuildRules(n::font, tTestUnitCacheFunctor<const UIA::Font*>{m_fonts, Property::eFont});
  rebuildRules(n::horizontalAlignment, tGetAlignmentFunctor{m_horzAlign, true});
  rebuildRules(n::verticalAlignment, tGetAlignmentFunctor{m_vertAlign, false});
  rebuildRules(n::picture, tTestUnitCacheFunctor<LazyPicture>{m_pictures, Property::ePicture});
  rebuildRules(n::animationIndex, tTestUnitCacheFunctor<int>{m_animationIndex, Property::eNone});
  rebuildRules(n::dyeMaskPicture, tTestUnitCacheFunctor<LazyPicture>{m_dyeMasks, Property::ePicture});
  rebuildRules(n::dyeMaskAnimationIndex, tTestUnitCacheFunctor<int>{m_dyeMaskAnimationIndex, Property::eNone});
  rebuildRules(n::pictureDisplacement, tTestUnitCacheFunctor<GP::Point>{m_pictureDisplacement, Property::ePoint});
  rebuildRules(n::textDisplacement, tTestUnitCacheFunctor<GP::Point>{m_textDisplacement, Property::ePoint});
  rebuildRules(n::pictureIncludesMargin, tGetBoolFunctor{m_pictureIncludesMargin});
}

// States are tested at the moment of the call, so a change of state needs no rebuild. With red for
// one state followed by blue for all, the widget is red in that state and blue otherwise. The
// pointer leads into the list and is valid until the next rebuild.
template <class T> const T* DrawingCache::applicable(const tList<T>& list) const {
  for (const auto& [states, value] : list)
    if (states.doesApply(m_widget)) return &value;
  return nullptr;
}

std::uint32_t DrawingCache::getColor(eRole role, bool border, unsigned long colourIndex) const {
  if (role >= eRoleCount) return 0;
  // With border set, the background role uses its own border colour, and every other role shares
  // the foreground border.
  const eRole listRole = border ? (role == eRoleBackground ? eRoleBackgroundBorder : eRoleForegroundBorder) : role;
  const std::uint32_t* c = applicable(m_colors[listRole]);
  const std::uint32_t colour = c ? *c : 0u;
  const std::int32_t* pal = applicable(m_palettes[listRole]);
  const std::int32_t palette = pal ? *pal : 0;
  // Palette 0 means no palette, the same as having no entry, and the direct colour stands.
  if (palette == 0) return colour;
  Pane* pane = m_widget.getPane();
  // Palette colours are read as style properties of the root, so one definition there serves the
  // whole tree.
  const Widget* root = pane ? pane->getRoot().get() : nullptr;
  if (!root) return colour;
  // Each (palette, index) name is formatted once for the life of the process.
  static std::map<std::pair<std::int32_t, unsigned long>, qz::symbol> s_names;
  // The map is shared by all caches and has no lock, so calls for palette colours must not run at
  // the same time on several threads.
  auto key = std::make_pair(palette, colourIndex);
  auto it = s_names.find(key);
  if (it == s_names.end()) {
    char buf[64];
    // Palette 2 with index 5 gives "palette2-color5". Two numbers of at most 11 characters and the
    // 13 fixed ones fit the buffer easily.
    std::snprintf(buf, sizeof buf, "palette%d-color%d", palette, static_cast<int>(colourIndex));
    it = s_names.emplace(key, qz::symbol(buf)).first;
  }
  // A name the root does not define falls back to the direct colour.
  return root->getStyleProperty<unsigned>(it->second, colour);
}

const UIA::Font* DrawingCache::getFont() const {
  const UIA::Font* const* f = applicable(m_fonts);
  // The second test catches the null font that the word "no" stores.
  return (f && *f) ? *f : m_pDefaultFont;
}
std::int32_t DrawingCache::getHorizontalAlignment() const {
  const std::int32_t* v = applicable(m_horzAlign);
  return v ? *v : 0x1000;
}
std::int32_t DrawingCache::getVerticalAlignment() const {
  const std::int32_t* v = applicable(m_vertAlign);
  // No entry gives 0, which is centred, whereas the horizontal default is left.
  return v ? *v : 0;
}
const LazyPicture& DrawingCache::getPicture() const {
  const LazyPicture* v = applicable(m_pictures);
  // The result is a reference, so the fallback must be an object that outlives the call. A
  // temporary would dangle.
  return v ? *v : LazyPicture::gEmptyPicture;
}
const LazyPicture& DrawingCache::getDyeMaskPicture() const {
  const LazyPicture* v = applicable(m_dyeMasks);
  return v ? *v : LazyPicture::gEmptyPicture;
}
std::int32_t DrawingCache::getAnimationIndex() const {
  const std::int32_t* v = applicable(m_animationIndex);
  return v ? *v : 0;
}
std::int32_t DrawingCache::getDyeMaskAnimationIndex() const {
  const std::int32_t* v = applicable(m_dyeMaskAnimationIndex);
  return v ? *v : 0;
}
GP::Point DrawingCache::getPictureDisplacement() const {
  const GP::Point* v = applicable(m_pictureDisplacement);
  return v ? *v : GP::Point{};
}
GP::Point DrawingCache::getTextDisplacement() const {
  const GP::Point* v = applicable(m_textDisplacement);
  return v ? *v : GP::Point{};
}
bool DrawingCache::getPictureIncludesMargin() const {
  const bool* v = applicable(m_pictureIncludesMargin);
  // The same default as in the style pass, so the size computed there and the painting agree on
  // the margin.
  return v ? *v : false;
}

} // namespace QZ::VWK
