// The style sheet store (first matching rule in specificity order, composite
// fonts, pictures and displacements, the property cache, bool views) and the
// manager (built-in default sheet, loadDefault, messages of loaded sheets).

#include "StyleTestSupport.h"
#include "VwkTestSupport.h"

#include <vwk/ManagerContainer.h>
#include <vwk/Pane.h>
#include <vwk/StyleSheet.h>
#include <vwk/StyleSheetManager.h>

#include <uia/Font.h>
#include <uia/Picture.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace QZ::VWK::StyleTest {
namespace {

namespace fs = boost::filesystem;

// Fixture for the store tests. They build their own StyleSheet objects on the running library's
// manager container, so rules and cached lookups do not leak from one test into the next.
class StyleSheetStore : public vwktest::VwkTest {
protected:
  ManagerContainer& resources() { return *Lib::getManagerContainer(); }
  // Gives "value/unit" with the unit as its enumerator's number, so a font-size of 20px reads
  // "i20/1". Renumbering the units breaks the tables below. "null" means that findProperty
  // returned no property at all.
  std::string valueOf(const StyleSheet& sheet, const Widget& w, const char* name) {
    const Property* p = sheet.findProperty(w, qz::symbol(std::string(name)));
    return p ? valueText(p->getValue()) + "/" + std::to_string(int(p->getUnit())) : "null";
  }
};

TEST_F(StyleSheetStore, FirstMatchingRuleInSpecificityOrder) {
  // With equal specificity the earlier rule wins, unlike CSS: "A{w:1}" before "A{w:2}" gives 1. A
  // more specific selector wins from any position. In "A, A.s{w:1}" each selector of the list
  // ranks by itself, so its A.s ties with the later A.s rule and wins by coming first.
  const struct {
    const char* sheet;
    const char* cls;
    const char* style;
    const char* value;
  } cases[] = {
      {"", "A", "", "null"},
      {"A{w:1}\nA{w:2}", "A", "", "i1/0"},
      {"A.s{w:1}\nA{w:2}", "A", "s", "i1/0"},
      {"A.s{w:1}\nA{w:2}", "A", "", "i2/0"},
      {"A{w:2}\nA.s{w:1}", "A", "s", "i1/0"},
      {"A, A.s{w:1}\nA.s{w:2}", "A", "s", "i1/0"},
      {"A.s{w:2}\nA, A.s{w:1}", "A", "s", "i2/0"},
      {"*{w:0}\nBar{w:1}", "Bar", "", "i1/0"},
      {"*{w:0}\nBar{w:1}", "Label", "", "i0/0"},
      {"Bar:over{w:1}\nBar{w:2}", "Bar", "", "i2/0"},
      {"Bar:!over{w:1}\nBar{w:2}", "Bar", "", "i1/0"},
      {"Bar[k=v]{w:1}\nBar{w:2}", "Bar", "", "i2/0"},
      {"*#x{w:1}\nBar.s{w:2}", "Bar", "s", "i2/0"},
      {"A{w:1}", "B", "", "null"},
  };
  for (const auto& c : cases) {
    // A new sheet and a new widget for each case keep cached results of the previous case out of
    // this one.
    StyleSheet sheet(resources());
    sheet.createDirect(c.sheet);
    auto w = widget(c.cls, c.style);
    EXPECT_EQ(valueOf(sheet, *w, "w"), c.value) << c.sheet << " / " << c.cls << "." << c.style;
  }
}

// The same widget is read again after its attributes change, without a new parse in between.
// Remembering the first answer for the widget would fail here; the conditions have to be tested at
// the time of the read.
TEST_F(StyleSheetStore, AttributesAndStatesAreTestedPerRead) {
  StyleSheet sheet(resources());
  sheet.createDirect("Bar[k=v]{w:1}\nBar:over{w:3}\nBar{w:2}");
  auto w = widget("Bar");
  EXPECT_EQ(valueOf(sheet, *w, "w"), "i2/0");
  w->setAttribute(qz::symbol(std::string("k")), "v");
  EXPECT_EQ(valueOf(sheet, *w, "w"), "i1/0");
  // The count of 3 includes the :over rule although the widget is not hovered: collecting filters
  // by attributes but not by states. With k=u the attribute rule drops out and 2 remain.
  EXPECT_EQ(sheet.collectPropertyRules(*w, qz::symbol(std::string("w"))).size(), 3u);
  w->setAttribute(qz::symbol(std::string("k")), "u");
  EXPECT_EQ(valueOf(sheet, *w, "w"), "i2/0");
  EXPECT_EQ(sheet.collectPropertyRules(*w, qz::symbol(std::string("w"))).size(), 2u);
}

TEST_F(StyleSheetStore, CacheIsPerWidgetAndEmptiedByEveryParse) {
  StyleSheet sheet(resources());
  sheet.createDirect("A{w:1}");
  auto a = widget("A"), b = widget("A");
  EXPECT_EQ(valueOf(sheet, *a, "w"), "i1/0");
  // A lookup that finds nothing still enters the widget in the cache, which is why the count is 2
  // and not 1.
  EXPECT_EQ(valueOf(sheet, *b, "x"), "null");
  EXPECT_EQ(sheet.getCachedWidgetCount(), 2u);
  sheet.removeFromCache(a.get());
  EXPECT_EQ(sheet.getCachedWidgetCount(), 1u);
  // Text in memory has no byte-order mark: the marked text is one top-level
  // error, parses, and leaves no rules; the cache is emptied.
  sheet.createDirect(std::string("A{w:2}").insert(0, "\xFE\xFF"));
  EXPECT_EQ(sheet.getCachedWidgetCount(), 0u);
  // This read also puts a "null" result for the widget in place. The parse that follows has to
  // discard it, or the new rule w:2 would not be seen.
  EXPECT_EQ(valueOf(sheet, *a, "w"), "null");
  sheet.createDirect("A{w:2}");
  EXPECT_EQ(valueOf(sheet, *a, "w"), "i2/0");
}

TEST_F(StyleSheetStore, CompositeValues) {
  // The names looked up are mostly derived from other settings. A displacement needs one
  // coordinate, the other being 0, so relative-left: 3 gives (3,0). A fractional number yields no
  // composite but stays readable under its own name. Size 12 with resource 1 equals the defaults
  // and yields no font.
  const struct {
    const char* sheet;
    const char* name;
    const char* value;
  } cases[] = {
      {"A{relative-left: 3; foreground-relative-top: -2px}", "picture-displacement", "(3,0)/9"},
      {"A{relative-left: 3; foreground-relative-top: -2px}", "text-displacement", "(0,-2)/9"},
      {"A{relative-top: 1.5}", "picture-displacement", "null"},
      {"A{image: no}", "picture", "picture/8"},
      {"A{dye-mask: url('m.png')}", "dye-mask-picture", "picture/8"},
      {"A{image: nothing}", "picture", "null"},
      {"A{image: nothing}", "image", "'nothing'/5"},
      {"A{font-size: 20}", "font", "font/7"},
      {"A{font-size: 20px}", "font-size", "i20/1"},
      {"A{font-size: 12; font-resid: 1}", "font", "null"},
      {"A{w: 1}", "font", "null"},
      {"A{font-size: 12.5}", "font", "null"},
      {"A{font-size: 12.5}", "font-size", "f12.5/0"},
      {"A{font-family: 5}", "font", "null"},
      {"A{fixed: 1.5; w: 1}", "fixed", "f1.5/0"},
  };
  for (const auto& c : cases) {
    StyleSheet sheet(resources());
    sheet.createDirect(c.sheet);
    auto w = widget("A");
    EXPECT_EQ(valueOf(sheet, *w, c.name), c.value) << c.sheet << " : " << c.name;
  }
}

TEST_F(StyleSheetStore, NoImageHidesALessSpecificPicture) {
  StyleSheet sheet(resources());
  sheet.createDirect("A.s{image: no}\nA{image: url('x.png')}");
  // Both widgets are temporaries that die at the end of their statement, while the properties are
  // read further down. The pointers therefore have to refer to storage that does not go away with
  // the widget.
  const auto* hidden = sheet.findProperty(*widget("A", "s"), properties::picture);
  const auto* shown = sheet.findProperty(*widget("A"), properties::picture);
  ASSERT_TRUE(hidden && shown);
  // "image: no" is a found property holding an empty picture, not a missing one. That ends the
  // search at A.s, so the picture of the plain A rule does not show through.
  EXPECT_TRUE(hidden->get<LazyPicture>()->isEmpty());
  // Asking for the loader does not load the picture, so x.png need not exist.
  EXPECT_TRUE(shown->get<LazyPicture>()->hasLoader());
}

TEST_F(StyleSheetStore, FontRequestsPerRule) {
  const auto& defaults = ManagerContainer::getDefaultFontData();
  // Builds the expected font from the default data with four fields replaced. The tests compare
  // font pointers, which works because the container hands out the same font for equal data.
  const auto request = [&](std::string name, unsigned resid, int size, unsigned flags) {
    UIA::Font::CreateData d = defaults;
    d.name = std::move(name), d.resourceId = resid, d.pixelSize = size, d.flags = flags;
    return resources().getFont(d);
  };
  // Repeated font-style settings add up: bold (1) and italic (2) give 3, and bold with hinting
  // gives 0x11. The unknown word "wavy" leaves underline's 4 as it was. Naming a family changes
  // the resource id from 1 to 0.
  const struct {
    const char* sheet;
    std::string name;
    unsigned resid;
    int size;
    unsigned flags;
  } cases[] = {
      {"A{font-size: 20}", "", 1, 20, 0},
      {"A{font-style: bold; font-style: italic}", "", 1, 12, 3},
      {"A{font-style: bold; font-hinting: true}", "", 1, 12, 0x11},
      {"A{font-style: underline; font-style: wavy}", "", 1, 12, 4},
      {"A{font-family: DejaVu; font-size: 14px}", "DejaVu", 0, 14, 8},
      {"A{font-resid: 1; font-size: 9; font-hinting: false}", "", 1, 9, 0},
  };
  for (const auto& c : cases) {
    StyleSheet sheet(resources());
    sheet.createDirect(c.sheet);
    const Property* font = sheet.findProperty(*widget("A"), properties::font);
    ASSERT_TRUE(font) << c.sheet;
    EXPECT_EQ(font->getUnit(), Property::eFont);
    // get returns a pointer to the stored value, which is itself a font pointer, so both levels
    // are checked before use.
    const UIA::Font* const* value = font->get<const UIA::Font*>();
    ASSERT_TRUE(value && *value) << c.sheet;
    EXPECT_EQ(*value, request(c.name, c.resid, c.size, c.flags)) << c.sheet;
  }
  // Font settings are not merged across rules.
  StyleSheet sheet(resources());
  // The two rules tie, so the first one supplies the whole font: size 20 with flags 0, without the
  // bold of the second.
  sheet.createDirect("A{font-size: 20}\nA{font-style: bold}");
  EXPECT_EQ(*sheet.findProperty(*widget("A"), properties::font)->get<const UIA::Font*>(), request("", 1, 20, 0));
}

TEST_F(StyleSheetStore, PicturePropertiesReachTheLoadedPicture) {
  const fs::path dir = fs::temp_directory_path() / fs::unique_path("style-skin-%%%%%%%%");
  fs::create_directories(dir / "pictures");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before anything loads it.
  std::ofstream(dir / "pictures" / "p.tga", std::ios::binary) << vwktest::tga32(12, 24, [](int, int) { return 0xFF102030u; });
  // The fixture has already started the library. It is stopped and started again so that the skin
  // folder set in between takes effect.
  Lib::deInit();
  ::setenv("QZ_SKIN_DIR", dir.c_str(), 1);
  Lib::setSearchSkinDirectory(true);
  ASSERT_TRUE(Lib::init());
  // Built after the restart, so that it refers to the new container and not to the one that went
  // with deInit.
  StyleSheet sheet(resources());
  // "fixed" sets all sides and "fixed-top" overrides one, giving A top 2 and the others 4. B shows
  // that an unprefixed fixed-left applies to the dye mask too, whereas its animation count has a
  // name of its own.
  sheet.createDirect("A{image: url('p.tga'); fixed: 4; fixed-top: 2; animations: 2}\n"
                     "B{dye-mask: url('p.tga'); fixed-left: 3; dye-mask-animations: 3}");
  // Resolving loads the picture, so it has to happen while the folder and the variable still
  // exist.
  const UIA::Picture* a = sheet.findProperty(*widget("A"), properties::picture)->get<LazyPicture>()->resolve(1.0f);
  const UIA::Picture* b =
      sheet.findProperty(*widget("B"), properties::dyeMaskPicture)->get<LazyPicture>()->resolve(1.0f);
  ::unsetenv("QZ_SKIN_DIR");
  Lib::setSearchSkinDirectory(false);
  // The clean-up stands before the assertion below, because a failed ASSERT leaves the test at
  // once and would skip it.
  fs::remove_all(dir);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->getFixedTop(), 2);
  EXPECT_EQ(a->getFixedLeft(), 4);
  EXPECT_EQ(a->getFixedBottom(), 4);
  EXPECT_EQ(a->getNumAnimations(), 2u);
  EXPECT_TRUE(a->isVertResizable() && a->isHorzResizable());
  EXPECT_EQ(b->getFixedLeft(), 3);
  EXPECT_EQ(b->getFixedTop(), 0);
  EXPECT_EQ(b->getNumAnimations(), 3u);
  EXPECT_TRUE(b->isHorzResizable());
  // B has a fixed left edge but no fixed top or bottom, so it stretches horizontally and not
  // vertically.
  EXPECT_FALSE(b->isVertResizable());
}

TEST(Property, BoolViewAndUrl) {
  const qz::symbol n(std::string("p"));
  // An empty optional means "not a bool", which differs from false. Integers count when they have
  // no unit: 7 is true but 7px has no bool value. Floats and unknown words have none either.
  const struct {
    Property p;
    std::optional<bool> b;
  } cases[] = {
      {Property(n, 0, Property::eNone), false},
      {Property(n, 7, Property::eNone), true},
      {Property(n, 7u, Property::eNone), true},
      {Property(n, 7, Property::ePx), std::nullopt},
      {Property(n, true, Property::eBool), true},
      {Property(n, std::string("yes"), Property::eString), true},
      {Property(n, std::string("true"), Property::eString), true},
      {Property(n, std::string("no"), Property::eString), false},
      {Property(n, std::string("false"), Property::eString), false},
      {Property(n, std::string("maybe"), Property::eString), std::nullopt},
      {Property(n, 1.0f, Property::eNone), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.p.getBoolValue(), c.b) << propertyText(c.p);
  std::string out = "x";
  EXPECT_TRUE(StyleSheet::retrieveURL(Property(n, std::string("a.png"), Property::eUrl), out));
  EXPECT_EQ(out, "a.png");
  // "no" succeeds with an empty address and overwrites the "a.png" left by the call before. A
  // plain string that is not a url, as in the last check, fails.
  EXPECT_TRUE(StyleSheet::retrieveURL(Property(n, std::string("no"), Property::eString), out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(StyleSheet::retrieveURL(Property(n, std::string("a.png"), Property::eString), out));
}

// The manager, with sheets in a skin folder.
class StyleSheetManagerTest : public vwktest::VwkTest {
protected:
  // The folder and the search setting are in place before the base set-up runs. TearDown goes the
  // other way round and removes the folder last.
  void SetUp() override {
    m_dir = fs::temp_directory_path() / fs::unique_path("style-manager-%%%%%%%%");
    fs::create_directories(m_dir / "stylesheets");
    ::setenv("QZ_SKIN_DIR", m_dir.c_str(), 1);
    Lib::setSearchSkinDirectory(true);
    vwktest::VwkTest::SetUp();
  }
  void TearDown() override {
    vwktest::VwkTest::TearDown();
    ::unsetenv("QZ_SKIN_DIR");
    Lib::setSearchSkinDirectory(false);
    fs::remove_all(m_dir);
  }
  // Binary mode keeps zero bytes and line feeds as given. Writing an existing name replaces its
  // content, which the load-once test relies on.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(m_dir / "stylesheets" / name, std::ios::binary) << text;
  }
  static StyleSheetManager& manager() { return StyleSheetManager::get(); }
  // Falls back to 0 when no rule gives the property, so an expected 0 stands for "not styled".
  static unsigned colour(const Widget& w, const qz::symbol& name) {
    return w.getStyleProperty<unsigned>(name, 0u);
  }

  fs::path m_dir;
};

TEST_F(StyleSheetManagerTest, BuiltInSheetUntilTheApplicationSheetParses) {
  // Pins the length of the built-in text; any edit that changes the length has to update this
  // number.
  EXPECT_EQ(std::string(StyleSheetManager::s_defaultStyleSheet).size(), 346u);
  vwktest::TestPane pane;
  auto root = widget("Test");
  auto bar = widget("Bar");
  pane.setRoot(root, "root");
  root->insertChildWidget(bar, "bar");
  EXPECT_EQ(colour(*root, properties::backgroundColor), 0xFFC0C0C0u);
  EXPECT_EQ(colour(*root, properties::backgroundBorderColor), 0xFF808080u);
  EXPECT_EQ(colour(*root, properties::foregroundColor), 0xFF000000u);
  EXPECT_EQ(colour(*bar, properties::backgroundColor), 0xFF202020u);
  EXPECT_EQ(colour(*bar, properties::foregroundColor), 0xFF000000u);
  pane.setOverWidget(root.get());
  EXPECT_EQ(colour(*root, properties::backgroundColor), 0xFFD0D0D0u);
  pane.setOverWidget(nullptr);
  // The pressed look is a rule of its own.
  const auto pressed = manager().getDefaultSheet().collectPropertyRules(*root, properties::backgroundColor);
  // One rule each for the plain, hovered and pressed colours. They are all returned although the
  // widget is in neither state, with the pressed one first.
  ASSERT_EQ(pressed.size(), 3u);
  EXPECT_EQ(pressed[0]->first.getStateSelector().getCondition(StateSelector::eDown), StateSelector::eTrue);
  EXPECT_EQ(*pressed[0]->second.get<unsigned>(), 0xFFB0B0B0u);

  // A sheet that is refused keeps the built-in look; its name is not tried again.
  write("Refused.txt", std::string("\xFF\xFE" "A\0{\0", 6));
  SinkRecorder sink;
  manager().loadDefault("Refused.txt");
  // The name is recorded even though the sheet was refused. The second call with the same name
  // therefore does nothing, and the message count stays at 1.
  EXPECT_EQ(manager().getDefaultSheetName(), "Refused.txt");
  EXPECT_EQ(colour(*root, properties::backgroundColor), 0xFFC0C0C0u);
  EXPECT_EQ(sink.messages, std::vector<std::string>{"Stylesheet error: Refused.txt:0 - Unsupported buffer encoding"});
  manager().loadDefault("Refused.txt");
  EXPECT_EQ(sink.messages.size(), 1u);

  write("App.txt", "Test { background-color: #010203 }");
  manager().loadDefault("App.txt");
  EXPECT_EQ(colour(*root, properties::backgroundColor), 0xFF010203u);
  // The file's rules replace the built-in ones.
  EXPECT_EQ(colour(*bar, properties::backgroundColor), 0u);
}

TEST_F(StyleSheetManagerTest, LoadDefaultTwiceLoadsOnce) {
  write("App.txt", "A { w: 1 }");
  manager().loadDefault("App.txt");
  // The file changes between the two calls, so reading 1 afterwards proves that the second call
  // did not load it again.
  write("App.txt", "A { w: 2 }");
  manager().loadDefault("App.txt");
  auto w = widget("A");
  EXPECT_EQ(*manager().getDefaultSheet().findProperty(*w, qz::symbol(std::string("w")))->get<int>(), 1);
}

TEST_F(StyleSheetManagerTest, MissingSheetKeepsTheBuiltInLook) {
  SinkRecorder sink;
  manager().loadDefault("Missing.txt");
  auto w = widget("Test");
  EXPECT_EQ(*manager().getDefaultSheet().findProperty(*w, properties::backgroundColor)->get<unsigned>(), 0xFFC0C0C0u);
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_NE(sink.messages[0].find("can't find resource"), std::string::npos);
}

TEST_F(StyleSheetManagerTest, ApplicationSheetFilesMessagesUnderItsNameAndImportsResources) {
  // common.txt is imported twice under two spellings, and the second counts as recursive although
  // there is no cycle. Its definition of $c stays visible to the importing sheet, so B gets 5.
  write("App.txt", "@import url('common.txt');\n@import url('./common.txt');\n@import url('nope.txt');\nA { w: 1 2 }\nB{w:$c}");
  write("common.txt", "@define $c 5;\nC { w: x y }");
  SinkRecorder sink;
  manager().loadDefault("App.txt");
  // Messages come in the order of parsing, so the error inside common.txt precedes those of
  // App.txt. The third entry copies the actual message to make the whole lists comparable, and its
  // text is checked separately below.
  const std::vector<std::string> expected = {
      "Stylesheet error: common.txt:2 - PARSER ERROR at line 2: Expecting } or ;",
      "Stylesheet error: App.txt:2 - PARSER ERROR at line 2: recursive import of stylesheet ./common.txt",
      sink.messages.size() > 2 ? sink.messages[2] : std::string(), // the resource lookup's own warning
      "Stylesheet error: App.txt:3 - PARSER ERROR at line 3: Failed to import stylesheet nope.txt",
      "Stylesheet error: App.txt:4 - PARSER ERROR at line 4: Expecting } or ;",
  };
  EXPECT_EQ(sink.messages, expected);
  EXPECT_NE(expected[2].find("can't find resource"), std::string::npos);
  auto b = widget("B");
  EXPECT_EQ(*manager().getDefaultSheet().findProperty(*b, qz::symbol(std::string("w")))->get<int>(), 5);
  // The failed import is not listed, and the second spelling adds no entry.
  EXPECT_EQ(manager().getDefaultSheet().getImports(), std::set<std::string>{"common.txt"});
}

TEST_F(StyleSheetManagerTest, DrawingCachesComeAndGoWithTheWidgets) {
  {
    auto w = widget("Test");
    manager().getDrawingCache(*w);
    // Repeated calls for one widget have to return the same object, not a copy or a new one; the
    // count of 1 confirms it.
    EXPECT_EQ(&manager().getDrawingCache(*w), &manager().getDrawingCache(*w));
    EXPECT_EQ(manager().getDrawingCacheCount(), 1u);
  }
  // The widget's last owner went out of scope with the block, and its drawing cache has to go with
  // it.
  EXPECT_EQ(manager().getDrawingCacheCount(), 0u);
}

} // namespace
} // namespace QZ::VWK::StyleTest
