// Selectors against small widget trees: class, style, id, template classes,
// both relations and the greedy ancestor walk, attribute conditions with
// built-in attributes, state conditions, and specificity.

#include "StyleTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace QZ::VWK::StyleTest {
namespace {

// The first selector of "<text> { w: 1 }".
Selector selectorOf(const std::string& text) {
  // The sheet has a single rule, so the selector under test is the first one of rule 0. A bad
  // selector is reported with ADD_FAILURE because ASSERT macros need a function returning void;
  // the placeholder selector then keeps the index at the end off an empty list.
  StyleParser2 parser;
  parser.processString(text + " { w: 1 }");
  // Both checks are needed: the parser can keep a rule and still file a message, as it does for a
  // list with one broken selector.
  if (parser.getRules().empty() || !errorsText(parser).empty()) {
    ADD_FAILURE() << "selector does not parse: " << text << " " << errorsText(parser);
    return Selector(0, "");
  }
  return parser.getRules()[0].selectors[0];
}

// Window#root
//   Bar.big#main [state=success]
//     Label#title
//     Bar.small#inner
//       Label.x#deep [icon=warning]
//   Button<Label>#ok [icon=info]
//   A#a1 > B#b1 > X#x > B#b2 > C#c1 > D#d1   (the greedy walk's counter-example)
class SelectorTree : public ::testing::Test {
protected:
  // Parents are added before their children, since at() finds only widgets that add() has already
  // registered.
  void SetUp() override {
    m_root = widget("Window");
    // The root has no parent to hand it an id through insertChildWidget, so its id is set
    // directly. It is not in m_widgets either, which is why at() treats "root" separately.
    m_root->setId(qz::symbol(std::string("root")));
    add(*m_root, widget("Bar", "big", {{"state", "success"}}), "main");
    add(at("main"), widget("Label"), "title");
    add(at("main"), widget("Bar", "small"), "inner");
    add(at("inner"), widget("Label", "x", {{"icon", "warning"}}), "deep");
    add(*m_root, widget("Button<Label>", "", {{"icon", "info"}}), "ok");
    add(*m_root, widget("A"), "a1");
    // Two B widgets lie on this branch, with X between them. The B nearest to C therefore has X as
    // its parent, and only the farther one sits directly under A.
    add(at("a1"), widget("B"), "b1");
    add(at("b1"), widget("X"), "x");
    add(at("x"), widget("B"), "b2");
    add(at("b2"), widget("C"), "c1");
    add(at("c1"), widget("D"), "d1");
  }

  // A failed ASSERT_TRUE leaves only this function, not SetUp. The id then stays unregistered, and
  // the next at() for it throws std::out_of_range instead of using a null pointer.
  void add(Widget& parent, std::shared_ptr<TestWidget> child, const std::string& id) {
    ASSERT_TRUE(parent.insertChildWidget(child, id));
    // The map does not own the widgets; its pointers hold only while the tree under m_root keeps
    // the children alive.
    m_widgets[id] = child.get();
  }
  Widget& at(const std::string& id) { return id == "root" ? *m_root : *m_widgets.at(id); }

  std::shared_ptr<TestWidget> m_root;
  std::map<std::string, Widget*> m_widgets;
};

// The two expectations differ only where an attribute condition fails: the class test then still
// says true and the attribute-aware one false. No row has them the other way round.
struct MatchCase {
  const char* selector;
  const char* widget;
  bool classIds;        // doClassIdsApply
  bool withAttributes;  // doesWidgetApply(widget, true)
};

TEST_F(SelectorTree, Matching) {
  // Example: "Window Bar.small::Label" on deep matches Label, then its parent inner as Bar.small,
  // then root as Window. On title the parent is main, a Bar.big, so the direct relation fails at
  // once.
  const MatchCase cases[] = {
      {"*", "deep", true, true},
      {"*", "root", true, true},
      {"Label", "title", true, true},
      {"Label", "main", false, false},
      {"Bar.big", "main", true, true},
      {"Bar.big", "inner", false, false},
      {"*#deep", "deep", true, true},
      {"Label.x#deep", "deep", true, true},
      {"Label.x#title", "deep", false, false},
      // Template classes: the whole text or the base name.
      {"Button<Label>", "ok", true, true},
      {"Button", "ok", true, true},
      {"Butto", "ok", false, false},
      {"Label", "ok", false, false},
      // Relations.
      {"Bar Label", "deep", true, true},
      {"Window Label", "deep", true, true},
      {"Bar::Label", "title", true, true},
      {"Window::Label", "title", false, false},
      {"Window::Bar", "main", true, true},
      {"Window Bar::Label", "deep", true, true},
      {"Window Bar.small::Label", "deep", true, true},
      {"Window Bar.small::Label", "title", false, false},
      {"Bar.big Bar Label", "deep", true, true},
      {"Bar Bar.big Label", "deep", false, false},
      {"Label Label", "deep", false, false},
      {"Window", "root", true, true},
      {"Window Window", "root", false, false},
      // The walk takes the nearest B above C and needs an A directly above
      // it; it does not go back to try the farther B, whose parent is an A.
      {"A::B C D", "d1", false, false},
      {"A B C D", "d1", true, true},
      {"A::B X", "x", true, true},
      // Attribute conditions (only the attribute-aware test reads them).
      {"Bar[state=success]", "main", true, true},
      {"Bar[state=fail]", "main", true, false},
      {"Bar[state^=succ]", "main", true, true},
      {"Bar[state$=cess]", "main", true, true},
      {"Bar[state*=cce]", "main", true, true},
      {"Bar[state!=success]", "main", true, false},
      {"Bar[state!=fail]", "main", true, true},
      {"Label[icon!=info]", "deep", true, true},
      {"Label[icon!=warning]", "deep", true, false},
      {"Label[icon!=warning]", "title", true, false},
      {"Label[nothing^=a]", "deep", true, false},
      {"Bar[state=success] Label", "deep", true, true},
      {"Bar[state=fail] Label", "deep", true, false},
      {"Bar[state=fail]::Label", "title", true, false},
      {"*[getClass=Bar]", "inner", true, true},
      {"*[getClass=Label]", "inner", true, false},
      {"Bar[getStyle^=sm]", "inner", true, true},
      {"Label[getId=deep]", "deep", true, true},
      {"Button[getClass$=Label]", "ok", true, false},
  };
  for (const auto& c : cases) {
    const Selector s = selectorOf(c.selector);
    const Widget& w = at(c.widget);
    EXPECT_EQ(s.doClassIdsApply(w), c.classIds) << c.selector << " on " << c.widget;
    // With true, conditions on ancestors count as well: "Bar[state=fail] Label" passes the class
    // test on deep but fails here.
    EXPECT_EQ(s.doesWidgetApply(w, true), c.withAttributes) << c.selector << " on " << c.widget;
  }
}

TEST_F(SelectorTree, ClassChainWalkReportsWhereItStopped) {
  // The pointer is passed in and changed by the call, so it is set back to deep before each walk.
  const Widget* from = &at("deep");
  EXPECT_TRUE(selectorOf("Bar.big Label").doesClassChainApply(from, false));
  // On success it points to the widget that matched the leftmost part of the selector.
  EXPECT_EQ(from, &at("main"));
  from = &at("deep");
  EXPECT_FALSE(selectorOf("Dialog Label").doesClassChainApply(from, false));
  // No ancestor is a Dialog, so the walk runs past the root and leaves null.
  EXPECT_EQ(from, nullptr);
  from = &at("deep");
  EXPECT_FALSE(selectorOf("Window::Label").doesClassChainApply(from, false));
  // A direct relation looks at the parent only. The walk stops at inner, which is not a Window,
  // although one exists further up.
  EXPECT_EQ(from, &at("inner"));
}

TEST_F(SelectorTree, BuiltInIsHorizontalReadsTheBarAlignment) {
  // Static, so that the lambda below can use the map without a capture. It is filled by assignment
  // because a static is initialised once, while a repeated run builds a new tree with new
  // addresses.
  static std::map<const Widget*, unsigned> s_alignment;
  s_alignment = {{&at("main"), 1}, {&at("inner"), 16}};
  // nullopt marks a widget without a bar alignment. For title neither isHorizontal=yes nor
  // isHorizontal=no matches, so absence is not the same as false.
  AttibuteSelector::s_pBarAlignment = [](const Widget& w) -> std::optional<unsigned> {
    auto it = s_alignment.find(&w);
    return it == s_alignment.end() ? std::nullopt : std::optional<unsigned>(it->second);
  };
  const struct {
    const char* selector;
    const char* widget;
    unsigned alignment;
    bool match;
  } cases[] = {
      {"Bar[isHorizontal=yes]", "main", 1, true},    {"Bar[isHorizontal=yes]", "main", 4096, true},
      {"Bar[isHorizontal=true]", "main", 1, true},   {"Bar[isHorizontal=no]", "main", 1, false},
      {"Bar[isHorizontal=no]", "inner", 16, true},   {"Bar[isHorizontal=no]", "inner", 256, true},
      {"Bar[isHorizontal=yes]", "inner", 16, false}, {"Bar[isHorizontal^=yes]", "main", 1, true},
      // The operator does not count for a bool, not even "!=".
      {"Bar[isHorizontal!=yes]", "main", 1, true},
      {"*[isHorizontal=yes]", "title", 0, false},    {"*[isHorizontal=no]", "title", 0, false},
  };
  for (const auto& c : cases) {
    // Zero means "leave the map alone". Writing it through operator[] would create an entry for
    // title and make it count as a bar.
    if (c.alignment) s_alignment[&at(c.widget)] = c.alignment;
    EXPECT_EQ(selectorOf(c.selector).doesWidgetApply(at(c.widget), true), c.match) << c.selector << " " << c.alignment;
  }
  // The hook is shared by the whole program, so it must not outlive this test. Without it the
  // attribute is absent: inner, last set to 16, matched "no" above and no longer does.
  AttibuteSelector::s_pBarAlignment = nullptr;
  EXPECT_FALSE(selectorOf("Bar[isHorizontal=no]").doesWidgetApply(at("inner"), true));
}

TEST(AttibuteSelector, ConditionsOnTextValues) {
  using R = AttibuteSelector;
  // Prefix, suffix and substring tests accept an empty operand, while equality compares the whole
  // text. An operand longer than the value fails: "abcd" is no beginning of "abc".
  const struct {
    R::eRule op;
    const char* operand;
    const char* value;
    bool match;
  } cases[] = {
      {R::eEqual, "", "", true},           {R::eEqual, "", "x", false},        {R::eBegins, "", "abc", true},
      {R::eEnds, "", "abc", true},         {R::eContains, "", "abc", true},    {R::eBegins, "abcd", "abc", false},
      {R::eEnds, "bc", "abc", true},       {R::eContainsOld, "b", "abc", true}, {R::eExists, "zzz", "abc", true},
      {R::eNotEqual, "abc", "abc", false}, {R::eNotEqual, "", "abc", true},
  };
  for (const auto& c : cases) {
    R::tConditions conditions{{c.op, c.operand}};
    // The explicit std::string matters because a const char* converts implicitly to bool, and
    // doesMatch accepts bools too.
    EXPECT_EQ(R::doesMatch(std::string(c.value), conditions), c.match) << c.op << " '" << c.operand << "' " << c.value;
  }
  // A missing attribute fails even the mere existence test.
  EXPECT_FALSE(R::doesMatch(R::tDoesntExist{}, {{R::eExists, ""}}));
  EXPECT_TRUE(R::doesMatch(true, {{R::eEqual, "yes"}}));
  // For a bool the operand is itself read as a truth value: "yes" stands for true, and a word like
  // "anything" for false, so it equals false.
  EXPECT_TRUE(R::doesMatch(false, {{R::eEqual, "anything"}}));
  EXPECT_FALSE(R::doesMatch(false, {{R::eEqual, "true"}}));
}

TEST(StateSelector, StatesOfAWidgetWithoutPane) {
  auto w = widget("Label");
  const struct {
    const char* selector;
    bool enabled;
    bool selected;
    bool match;
  } cases[] = {
      {"Label", true, false, true},
      {"Label:enabled", true, false, true},
      {"Label:enabled", false, false, false},
      {"Label:!enabled", false, false, true},
      {"Label:selected", true, true, true},
      {"Label:selected", true, false, false},
      {"Label:!selected:enabled", true, false, true},
      // No pane: never over, down, focus or input; no widget is dormant.
      {"Label:over", true, false, false},
      {"Label:!over:!down:!focus:!input", true, false, true},
      {"Label:dormant", true, false, false},
      {"Label:!dormant", true, false, true},
      {"Label:hover", true, false, true},
  };
  for (const auto& c : cases) {
    // Both flags are written for each row, so nothing carries over from the row before.
    w->setFlagBits(Widget::eEnabled, c.enabled);
    w->setFlagBits(Widget::eSelected, c.selected);
    const Selector s = selectorOf(c.selector);
    EXPECT_EQ(s.getStateSelector().doesApply(*w), c.match) << c.selector;
    // States never take part in the class chain.
    EXPECT_TRUE(s.doesWidgetApply(*w, true)) << c.selector;
  }
}

TEST(Selector, Specificity) {
  // The sums show the weights: a class adds 1, an attribute name 0x10, a state 0x100, a style
  // 0x10000 and an id 0x1000000, while "*" adds nothing. Two conditions on one name count once,
  // and a state on an ancestor adds nothing. The long row comes to 0x2010113.
  const struct {
    const char* selector;
    std::uint32_t specificity;
  } cases[] = {
      {"*", 0},
      {"Bar", 1},
      {"Bar.big", 0x10001},
      {"*#main", 0x1000000},
      {"Bar:down", 0x101},
      {"Bar[a=x]", 0x11},
      {"Bar[a=x][a^=y]", 0x11},
      {"Bar[a=x][b=y]", 0x21},
      {"Bar Label", 2},
      {"*:!enabled:over", 0x200},
      {"Window#root Bar.big[s=x]::Label#deep:over", 0x1000001 + 0x10011 + 0x1000001 + 0x100},
      {"Bar:over Label", 2},
      {"Button<Label>", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(selectorOf(c.selector).getSpecifity(), c.specificity) << c.selector;
}

TEST(Selector, SpecificityWrapsAt32Bits) {
  std::string text = "A#i";
  for (int i = 0; i < 256; ++i) text += " A#i";
  // 257 ids and 257 classes: 257 * 0x1000001 modulo 2^32.
  EXPECT_EQ(selectorOf(text).getSpecifity(), static_cast<std::uint32_t>(257u * 0x1000001u));
}

} // namespace
} // namespace QZ::VWK::StyleTest
