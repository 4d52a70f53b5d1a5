// The widget tree: insertion and removal, state flags, requests to the pane,
// countdown timers, style lookups and the property cache.

#include "VwkTestSupport.h"

#include <vwk/Property.h>

#include <atomic>
#include <thread>

namespace {

using namespace vwktest;
using QZ::GP::Point;
using QZ::VWK::Pane;
using QZ::VWK::Widget;

// Each test gets a started library and a pane whose root is a plain TestWidget, and builds its own
// subtree below that root. The usual course is to insert widgets, call settle to drop the marks
// insertion left, make one call, then read the widgets' flags and masks and the pane's request
// word. No align or style pass runs by itself here, so marks stay until a test takes them, and a
// test that needs a pass's effect sets the flag bits by hand.
class WidgetTree : public VwkTest {
protected:
  // The library must be up before the root widget is made. The final takeRequests discards
  // whatever setRoot asked for, so a test starts with an empty request word.
  void SetUp() override {
    VwkTest::SetUp();
    root = make("Root");
    pane.setRoot(root, "root");
    pane.takeRequests();
  }
  // The pane is a fixture member, so it is destroyed only after TearDown, when the library is
  // already stopped. The root is therefore detached and released first, while the library still
  // runs.
  void TearDown() override {
    pane.setRoot(nullptr, "");
    root.reset();
    VwkTest::TearDown();
  }
  // Clears every request bit of the subtree and of the pane.
  void settle(Widget& w) {
    // The take calls return a mark and clear it; the results are dropped on purpose. The invalid
    // region is not cleared here, so tests that read it must clear it themselves.
    w.takeNeedsAlign();
    w.takeInvalidAspects();
    w.setFlagBits(Widget::eStylePassPending, false);
    // Only widgets already linked below w are reached. The pane's word is cleared at the end of
    // each level, and the outermost call clears it last.
    for (auto& c : w.getChildren()) settle(*c);
    pane.takeRequests();
  }

  TestPane pane;
  std::shared_ptr<TestWidget> root;
};

// The flag word is compared as a whole, so a changed default or a renumbered bit fails here even
// if the single queries still pass. A widget without a pane reports a scale of 1.
TEST_F(WidgetTree, NewWidgetState) {
  auto w = make();
  EXPECT_EQ(w->getFlags(), 0x8303Du);
  EXPECT_TRUE(w->isActive());
  EXPECT_TRUE(w->isEnabled());
  EXPECT_FALSE(w->isShown());
  EXPECT_EQ(w->getInvalidAspects(), 0u);
  EXPECT_EQ(w->getPane(), nullptr);
  EXPECT_EQ(w->getId(), qz::symbol());
  EXPECT_EQ(w->getBackingScaleFactor(), 1.0f);
}

// Every request rule: what the widget's mask, its needs-align byte and the
// pane's request word show after one call on a settled tree.
TEST_F(WidgetTree, RequestRules) {
  // The expected values are compared exactly, not as minimum bits. In the request word, 1 comes
  // with an invalidation alone and 3 with an invalidation plus an align request; 0 means the pane
  // was not asked for anything.
  struct Case {
    const char* name;
    std::function<void(Widget& parent, Widget& child)> act;
    std::uint32_t childInvalid;
    bool childAlign;
    bool parentAlign;
    std::uint32_t requests;
  };
  // Aspects accumulate by or: 4 then 8 gives 12. An align request also marks all aspects, hence
  // 0xFFFFFFFF in those rows. The parent is realigned only by changes of activity, z-index or the
  // size of an aligned child; setNoAlign(true) before setSize spares it.
  const std::vector<Case> cases = {
      {"setInvalid(0) is all aspects", [](Widget&, Widget& c) { c.setInvalid(0); }, 0xFFFFFFFFu, false, false, 1},
      {"setInvalid ors aspects", [](Widget&, Widget& c) { c.setInvalid(4); c.setInvalid(8); }, 12u, false, false, 1},
      {"setAlign", [](Widget&, Widget& c) { c.setAlign(); }, 0xFFFFFFFFu, true, false, 3},
      {"setActive(false) aligns the parent too", [](Widget&, Widget& c) { c.setActive(false); }, 0xFFFFFFFFu, true,
       true, 3},
      {"setActive with the same value does nothing", [](Widget&, Widget& c) { c.setActive(true); }, 0u, false, false,
       0},
      {"setEnabled(false)", [](Widget&, Widget& c) { c.setEnabled(false); }, 0xFFFFFFFFu, true, false, 3},
      {"setMargin changed", [](Widget&, Widget& c) { c.setMargin({1, 2, 3, 4}); }, 0xFFFFFFFFu, true, false, 3},
      {"setMargin unchanged", [](Widget&, Widget& c) { c.setMargin({}); }, 0u, false, false, 0},
      {"setPos", [](Widget&, Widget& c) { c.setPos(Point{3, 4}); }, 0xFFFFFFFFu, true, false, 3},
      {"setSize of an aligned widget", [](Widget&, Widget& c) { c.setSize(Point{30, 40}); }, 0xFFFFFFFFu, true, true,
       3},
      {"setSize of a no-align widget", [](Widget&, Widget& c) { c.setNoAlign(true); c.setSize(Point{30, 40}); },
       0xFFFFFFFFu, true, false, 3},
      {"z-index change", [](Widget&, Widget& c) { c.setZIndex(2); }, 0xFFFFFFFFu, true, true, 3},
      {"setNoAlign alone requests nothing", [](Widget&, Widget& c) { c.setNoAlign(true); }, 0u, false, false, 0},
  };
  // Each case gets a new pair of widgets, because act leaves sizes, flags and margins behind.
  // settle has to come after both insertions, which mark child and parent themselves, and before
  // act.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto parent = make("P");
    auto child = make("C");
    root->insertChildWidget(parent, "p");
    parent->insertChildWidget(child, "c");
    settle(*root);
    tc.act(*parent, *child);
    EXPECT_EQ(child->getInvalidAspects(), tc.childInvalid);
    EXPECT_EQ(child->needsAlign(), tc.childAlign);
    EXPECT_EQ(parent->needsAlign(), tc.parentAlign);
    EXPECT_EQ(pane.getRequests(), tc.requests);
    root->clearChildren();
  }
}

// A moved child leaves its old place, relative to the parent, in the
// parent's invalid region; the parent itself is not realigned.
TEST_F(WidgetTree, MovedChildInvalidatesItsOldPlaceInTheParent) {
  auto parent = make("P");
  auto child = make("C");
  root->insertChildWidget(parent, "p");
  parent->insertChildWidget(child, "c");
  parent->setAbsolutePos(Point{10, 20});
  child->setAbsolutePos(Point{15, 30});
  child->setSize(Point{8, 6});
  settle(*root);
  // The positioning above may have added to the region, and settle leaves it alone, so it is
  // emptied before the move under test.
  parent->getInvalidRegionStore().clear();
  child->setPos(Point{40, 40});
  // The child stood at (15, 30) in a parent at (10, 20), so its place relative to the parent
  // starts at (5, 10). With a size of 8 x 6 it ends at (13, 16).
  EXPECT_EQ(parent->getInvalidRegionStore().getExtents(), (QZ::GP::Rect{5, 10, 13, 16}));
  EXPECT_FALSE(parent->needsAlign());
  EXPECT_TRUE(child->needsAlign());
  parent->getInvalidRegionStore().clear();
  child->setPos(Point{40, 40});
  EXPECT_TRUE(parent->getInvalidRegionStore().isEmpty()) << "unchanged: nothing happens";
}

// b is put under a before a joins the tree, to show that the pane reaches descendants and not just
// the inserted widget. settle clears only the root and the pane at that point, so the root's align
// mark and the request word 3 come from the last insertion.
TEST_F(WidgetTree, InsertionMarksChildAndParent) {
  auto a = make("A");
  auto b = make("B");
  a->insertChildWidget(b, "b");
  settle(*root);
  root->insertChildWidget(a, "a");
  EXPECT_EQ(a->getId(), qz::symbol("a"));
  EXPECT_EQ(a->getParent(), root.get());
  EXPECT_EQ(a->getPane(), &pane);
  EXPECT_EQ(b->getPane(), &pane) << "the subtree joins the pane";
  for (Widget* w : {static_cast<Widget*>(a.get()), static_cast<Widget*>(b.get())}) {
    EXPECT_TRUE(w->hasFlags(Widget::eStylePassPending));
    EXPECT_TRUE(w->needsAlign());
  }
  EXPECT_TRUE(root->needsAlign());
  EXPECT_EQ(pane.getRequests(), 3u);
  ASSERT_EQ(root->getChildren().size(), 1u);
  EXPECT_EQ(root->getChildren()[0], a);
}

// Insertion refuses what would make a cycle or has nothing to insert; the
// tree stays as it was.
TEST_F(WidgetTree, InsertionRefusals) {
  auto a = make("A");
  auto b = make("B");
  auto c = make("C");
  root->insertChildWidget(a, "a");
  a->insertChildWidget(b, "b");
  b->insertChildWidget(c, "c");
  struct Case {
    const char* name;
    Widget* into;
    std::shared_ptr<Widget> child;
  };
  // The chain is root, a, b, c. The second row offers a widget its direct parent and the third
  // offers c its topmost ancestor, so the cycle check has to climb the whole parent chain, not one
  // step.
  const std::vector<Case> cases = {
      {"itself", a.get(), a},
      {"its parent under its child", b.get(), a},
      {"the root under a grandchild", c.get(), root},
      {"null", a.get(), nullptr},
  };
  // All rows share one tree, so damage done by one refused insertion would also show in the rows
  // after it.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_FALSE(tc.into->insertChildWidget(tc.child, "x"));
    EXPECT_EQ(a->getParent(), root.get());
    EXPECT_EQ(b->getParent(), a.get());
    EXPECT_EQ(c->getParent(), b.get());
    EXPECT_EQ(a->getChildren().size(), 1u);
    // Still "a" and not "x": a refusal has to come before the new id is assigned.
    EXPECT_EQ(a->getId(), qz::symbol("a"));
  }
}

TEST_F(WidgetTree, MovingKeepsTheChildAliveAndReordersOldParent) {
  auto oldParent = make("Old");
  auto newParent = make("New");
  root->insertChildWidget(oldParent, "old");
  root->insertChildWidget(newParent, "new");
  {
    auto first = make("X");
    auto second = make("Y");
    oldParent->insertChildWidget(first, "x");
    oldParent->insertChildWidget(second, "y");
  } // the old parent holds the only references now
  // A weak pointer watches the child without keeping it alive. Once slot 0 is erased it holds "y",
  // so the insertion needs its own reference to the child before it erases; otherwise the child
  // would die or the wrong widget would be moved.
  std::weak_ptr<Widget> moved = oldParent->getChildren()[0];
  settle(*root);
  // The reference passed is the old parent's own vector element.
  ASSERT_TRUE(newParent->insertChildWidget(oldParent->getChildren()[0], "moved"));
  ASSERT_FALSE(moved.expired());
  EXPECT_EQ(moved.lock()->getParent(), newParent.get());
  EXPECT_EQ(moved.lock()->getId(), qz::symbol("moved"));
  ASSERT_EQ(oldParent->getChildren().size(), 1u);
  EXPECT_EQ(oldParent->getChildren()[0]->getId(), qz::symbol("y")) << "the next child moved up";
  EXPECT_TRUE(oldParent->needsAlign()) << "the old parent realigns";
  EXPECT_EQ(moved.lock()->getPane(), &pane) << "erased from the old parent first, then back in the pane";
}

TEST_F(WidgetTree, RemovalLeavesThePane) {
  auto a = make("A");
  auto b = make("B");
  root->insertChildWidget(a, "a");
  a->insertChildWidget(b, "b");
  pane.setOverWidget(b.get());
  pane.setDownWidget(a.get());
  b->setTimer(4);
  // The weak pointers are taken before the local references are dropped, so that afterwards the
  // tree alone owns both widgets and the erasure destroys them.
  std::weak_ptr<Widget> wa = a, wb = b;
  a.reset();
  b.reset();
  settle(*root);
  ASSERT_TRUE(root->eraseChild(root->getChildren().begin()));
  EXPECT_TRUE(wa.expired()) << "the last reference went with the erasure";
  EXPECT_TRUE(wb.expired());
  // The pane is given plain pointers for the over and down widgets and keys its timers by pointer.
  // These entries have to go with the widget, or they would point at freed memory.
  EXPECT_EQ(pane.getOverWidget(), nullptr);
  EXPECT_EQ(pane.getDownWidget(), nullptr);
  EXPECT_TRUE(pane.getTimers().empty());
  // The pane is told once for a and once for its descendant b, although only a was erased
  // directly.
  EXPECT_EQ(pane.m_removed, 2);
  EXPECT_TRUE(root->needsAlign());
  // Passing end() is allowed and reported as false.
  EXPECT_FALSE(root->eraseChild(root->getChildren().end()));
}

// The local references keep a and b alive after clearChildren, so their state can be read once
// they are detached. b gets its hide call and loses its pane through a, as it is not a direct
// child of the root.
TEST_F(WidgetTree, ShownWidgetsAreHiddenWhenLeavingAndClearChildrenDetaches) {
  auto a = make("A");
  auto b = make("B");
  root->insertChildWidget(a, "a");
  a->insertChildWidget(b, "b");
  a->activate(&pane, true, false);
  EXPECT_TRUE(a->isShown());
  EXPECT_TRUE(b->isShown());
  EXPECT_EQ(b->m_shows, 1);
  root->clearChildren();
  EXPECT_EQ(a->getParent(), nullptr);
  EXPECT_EQ(b->getPane(), nullptr);
  EXPECT_EQ(a->m_hides, 1);
  EXPECT_EQ(b->m_hides, 1);
  EXPECT_FALSE(a->isShown());
  EXPECT_TRUE(root->getChildren().empty());
}

TEST_F(WidgetTree, ShowingSkipsInactiveChildrenAndHidingTakesTheFocus) {
  auto a = make("A");
  auto on = make("On");
  auto off = make("Off");
  root->insertChildWidget(a, "a");
  a->insertChildWidget(on, "on");
  a->insertChildWidget(off, "off");
  // This has to precede activate, which passes over inactive children while it shows the subtree.
  off->setActive(false);
  a->activate(&pane, true, false);
  EXPECT_TRUE(on->isShown());
  EXPECT_FALSE(off->isShown());
  on->setFlagBits(Widget::eFocusable, true);
  on->setFocus();
  // Asserted so that the null focus checked after hiding cannot come from a focus that was never
  // set.
  ASSERT_EQ(pane.getFocusWidget(), on.get());
  a->activate(&pane, false, false);
  EXPECT_FALSE(on->isShown());
  EXPECT_FALSE(on->hasFlags(Widget::eAncestorsActive));
  EXPECT_EQ(pane.getFocusWidget(), nullptr) << "hiding an ancestor of the focus widget kills the focus";
}

TEST_F(WidgetTree, EnabledFollowsTheParentQuirk) {
  auto parent = make("P");
  auto child = make("C");
  root->insertChildWidget(parent, "p");
  parent->insertChildWidget(child, "c");
  parent->setEnabled(false);
  // The align pass copies the parent's state into the child's ancestors bit.
  child->setFlagBits(Widget::eAncestorsEnabled, false);
  settle(*root);
  // setEnabled compares with the effective state, not with the widget's own bit. The ancestors bit
  // is already off, so the call returns early and eEnabled stays set. The request is not
  // remembered: once the parent is enabled again below, the child is enabled too.
  child->setEnabled(false);
  EXPECT_TRUE(child->hasFlags(Widget::eEnabled)) << "effectively disabled already: nothing changes";
  EXPECT_FALSE(child->needsAlign());
  parent->setEnabled(true);
  child->setFlagBits(Widget::eAncestorsEnabled, parent->isEnabled());
  EXPECT_TRUE(child->isEnabled());
}

// Turning hovering off while the pointer is on the widget must also clear the pane's over widget,
// not just the flag.
TEST_F(WidgetTree, HoverableBitAndTheOverWidget) {
  auto a = make("A");
  root->insertChildWidget(a, "a");
  a->setCanOver(true);
  EXPECT_TRUE(a->hasFlags(Widget::eHoverable));
  pane.setOverWidget(a.get());
  EXPECT_TRUE(a->isOver());
  a->setCanOver(false);
  EXPECT_EQ(pane.getOverWidget(), nullptr);
  EXPECT_FALSE(a->isOver());
}

TEST_F(WidgetTree, StateQueries) {
  auto a = make("A");
  root->insertChildWidget(a, "a");
  pane.setDownWidget(a.get());
  EXPECT_FALSE(a->isDown()) << "down needs the left button held";
  pane.setButtonHeld(1, true);
  EXPECT_TRUE(a->isDown());
  // All four queries depend on the pane's state, so a widget without a pane answers false to each.
  auto detached = make();
  EXPECT_FALSE(detached->isDown());
  EXPECT_FALSE(detached->isOver());
  EXPECT_FALSE(detached->isFocus());
  EXPECT_FALSE(detached->isInput());
}

// Only a gets a z-index above the default, so it sorts last. b and c tie and keep their insertion
// order, which gives b, c, a.
TEST_F(WidgetTree, ZOrderIsStableByZIndex) {
  auto a = make("A"), b = make("B"), c = make("C");
  root->insertChildWidget(a, "a");
  root->insertChildWidget(b, "b");
  root->insertChildWidget(c, "c");
  a->setZIndex(1);
  const auto& z = root->getZOrderedChildren();
  ASSERT_EQ(z.size(), 3u);
  EXPECT_EQ(z[0], b);
  EXPECT_EQ(z[1], c);
  EXPECT_EQ(z[2], a);
}

TEST_F(WidgetTree, AttributesMarkTheSubtreeOnlyWhenChanged) {
  auto a = make("A"), b = make("B");
  root->insertChildWidget(a, "a");
  a->insertChildWidget(b, "b");
  const qz::symbol state("state");
  a->setAttribute(state, "on");
  EXPECT_EQ(*a->getAttribute(state), "on");
  // Clears the marks of the first setAttribute, so the next call shows that setting an equal value
  // requests nothing.
  settle(*root);
  a->setAttribute(state, "on");
  EXPECT_FALSE(b->hasFlags(Widget::eStylePassPending));
  EXPECT_FALSE(a->needsAlign());
  a->setAttribute(state, "off");
  EXPECT_TRUE(b->hasFlags(Widget::eStylePassPending));
  EXPECT_TRUE(b->needsAlign());
  // getAttribute returns a pointer, null when the attribute is not set, so callers must check
  // before dereferencing it.
  EXPECT_EQ(a->getAttribute(qz::symbol("missing")), nullptr);
}

// ---- countdown timers -------------------------------------------------------

TEST_F(WidgetTree, TimersWithoutAPane) {
  struct Case {
    std::vector<int> calls;
    int pending;
  };
  // Without a pane the widget keeps the count itself. The last call wins, as 2 then 7 leaves 7,
  // and a negative count is kept as 0, meaning no timer.
  const std::vector<Case> cases = {{{5}, 5}, {{5, 0}, 0}, {{5, -3}, 0}, {{-3}, 0}, {{2, 7}, 7}};
  for (const Case& tc : cases) {
    auto w = make();
    for (int t : tc.calls) w->setTimer(t);
    EXPECT_EQ(w->getPendingTimer(), tc.pending);
  }
}

// The first run takes a from 2 to 1 and fires b, whose 3 was replaced by 1. The second run fires a
// and leaves b alone, as its timer is spent.
TEST_F(WidgetTree, TimersInAPaneCountTicks) {
  auto a = make("A"), b = make("B");
  root->insertChildWidget(a, "a");
  root->insertChildWidget(b, "b");
  a->setTimer(2);
  b->setTimer(3);
  b->setTimer(1); // overwritten
  pane.executeTimers();
  EXPECT_EQ(a->m_timers, 0);
  EXPECT_EQ(b->m_timers, 1);
  pane.executeTimers();
  EXPECT_EQ(a->m_timers, 1);
  EXPECT_EQ(b->m_timers, 1) << "one-shot";
  a->setTimer(3);
  a->setTimer(0);
  EXPECT_EQ(pane.getTimers().at(a.get()), 0) << "stopped, not erased";
  // The stopped entry, left at 0, is removed by this run without calling onTimer, so a stays at
  // one call.
  pane.executeTimers();
  EXPECT_EQ(a->m_timers, 1);
  EXPECT_TRUE(pane.getTimers().empty());
}

TEST_F(WidgetTree, TimerRemovingAnotherWidgetDuringTheRun) {
  auto a = make("A"), b = make("B");
  root->insertChildWidget(a, "a");
  root->insertChildWidget(b, "b");
  a->setTimer(1);
  b->setTimer(1);
  // The timers are keyed by pointer, so which widget runs first is not known beforehand. The first
  // entry becomes the killer and the other the victim, so the victim's timer is still due when it
  // is destroyed.
  Widget* first = pane.getTimers().begin()->first;
  auto* killer = static_cast<TestWidget*>(first);
  TestWidget* victim = first == a.get() ? b.get() : a.get();
  // The index follows insertion order: a is child 0, b is child 1. The lambda only compares the
  // victim's address and captures locals by reference, which is fine because it runs inside this
  // test.
  killer->m_onTimer = [&] { root->eraseChild(root->getChildren().begin() + (victim == a.get() ? 0 : 1)); };
  std::weak_ptr<Widget> wv = victim == a.get() ? std::weak_ptr<Widget>(a) : std::weak_ptr<Widget>(b);
  (victim == a.get() ? a : b).reset();
  // The tree now holds the victim's last reference, so the killer's callback destroys it in the
  // middle of this run. The run must notice the removed entry and not call into the freed widget.
  pane.executeTimers();
  EXPECT_TRUE(wv.expired());
  EXPECT_EQ(killer->m_timers, 1);
}

// ---- style lookups ----------------------------------------------------------

TEST_F(WidgetTree, StylePropertyLookup) {
  useSheet("Test { count: 7; off: no; word: hello; colour: rgb(1, 2, 3); flag: 7; px: 4px; }");
  auto w = make("Test");
  root->insertChildWidget(w, "w");
  struct Case {
    const char* name;
    std::function<void(bool&)> check;
    bool found;
  };
  // A value that exists but cannot be converted counts as absent: the default comes back and found
  // is false. The same "no" reads as 0 for an int and as "no" for a string. rgb(1, 2, 3) becomes
  // 0xFF010203, with full alpha on top and then red, green and blue.
  const std::vector<Case> cases = {
      {"int", [&](bool& f) { EXPECT_EQ(w->getStyleProperty<int>(qz::symbol("count"), -1, &f), 7); }, true},
      {"\"no\" is a present zero", [&](bool& f) { EXPECT_EQ(w->getStyleProperty<int>(qz::symbol("off"), -1, &f), 0); },
       true},
      {"\"no\" as a string stays \"no\"",
       [&](bool& f) { EXPECT_EQ(w->getStyleProperty("off", std::string("d"), &f), "no"); }, true},
      {"string", [&](bool& f) { EXPECT_EQ(w->getStyleProperty("word", std::string("d"), &f), "hello"); }, true},
      {"colour as unsigned",
       [&](bool& f) { EXPECT_EQ(w->getStyleProperty<unsigned>(qz::symbol("colour"), 0u, &f), 0xFF010203u); }, true},
      {"wrong type is absent",
       [&](bool& f) { EXPECT_EQ(w->getStyleProperty<unsigned>(qz::symbol("word"), 9u, &f), 9u); }, false},
      {"bool from a number", [&](bool& f) { EXPECT_TRUE(w->getStyleProperty<bool>(qz::symbol("flag"), false, &f)); },
       true},
      {"bool from px is absent",
       [&](bool& f) { EXPECT_FALSE(w->getStyleProperty<bool>(qz::symbol("px"), false, &f)); }, false},
      {"missing", [&](bool& f) { EXPECT_EQ(w->getStyleProperty<int>(qz::symbol("nothing"), 5, &f), 5); }, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Starts as the opposite of the expected result, so a lookup that forgets to write the flag
    // fails.
    bool found = !tc.found;
    tc.check(found);
    EXPECT_EQ(found, tc.found);
  }
  auto detached = make("Test");
  bool found = true;
  EXPECT_EQ(detached->getStyleProperty<int>(qz::symbol("count"), 3, &found), 3);
  EXPECT_FALSE(found) << "no pane, no sheet";
}

TEST_F(WidgetTree, FontPropertyFallsBackToTheDefaultFont) {
  auto w = make("Test");
  root->insertChildWidget(w, "w");
  const QZ::UIA::Font* f = w->getFontProperty();
  ASSERT_NE(f, nullptr);
  // Comparing pointers works because the container hands out the same font object for equal font
  // data.
  EXPECT_EQ(f, QZ::VWK::ManagerContainer::get()->getFont(QZ::VWK::ManagerContainer::getDefaultFontData()));
  EXPECT_GT(f->getStringWidth("Hello"), 0) << "the default font draws text";
}

// A widget takes the rules of its new place when moved or renamed inside
// one pane, although its pane does not change.
TEST_F(WidgetTree, MovedOrRenamedWidgetTakesItsNewRules) {
  useSheet("BoxA Leaf { size: 5; } BoxB Leaf { size: 7; } Leaf#renamed { size: 9; }");
  auto a = make("BoxA"), b = make("BoxB"), leaf = make("Leaf");
  auto inner = make("Leaf");
  root->insertChildWidget(a, "a");
  root->insertChildWidget(b, "b");
  a->insertChildWidget(leaf, "leaf");
  leaf->insertChildWidget(inner, "inner");
  const qz::symbol size("size");
  // These reads also fill the cached rule lists. Without them the checks after the move could not
  // catch a stale list.
  EXPECT_EQ(leaf->getStyleProperty<int>(size, 0), 5);
  // inner sits below leaf, not directly in BoxA; the descendant rule matches at any depth.
  EXPECT_EQ(inner->getStyleProperty<int>(size, 0), 5);
  b->insertChildWidget(leaf, "leaf");
  EXPECT_EQ(leaf->getStyleProperty<int>(size, 0), 7);
  EXPECT_EQ(inner->getStyleProperty<int>(size, 0), 7) << "the subtree's lists are dropped too";
  // Same parent, new id: this insertion only renames the widget. Leaf#renamed now matches as well
  // and wins over BoxB Leaf, so 9 replaces 7.
  b->insertChildWidget(leaf, "renamed");
  EXPECT_EQ(leaf->getStyleProperty<int>(size, 0), 9);
}

TEST_F(WidgetTree, StyleNameChangeDropsCachedLists) {
  useSheet("Test { size: 1; } Test.big { size: 2; }");
  auto w = make("Test");
  root->insertChildWidget(w, "w");
  const qz::symbol size("size");
  // Caches the list for the plain widget; if setStyle kept it, the second lookup would give 1
  // again.
  EXPECT_EQ(w->getStyleProperty<int>(size, 0), 1);
  w->setStyle("big");
  EXPECT_EQ(w->getStyle(), qz::symbol("big"));
  EXPECT_EQ(w->getStyleProperty<int>(size, 0), 2);
}

TEST_F(WidgetTree, StyleDefaultTail) {
  auto w = make("Test");
  root->insertChildWidget(w, "w");
  // Clears the marks of the insertion, so the style-pass flag and the align mark checked below
  // come from styleDefault.
  settle(*root);
  w->styleDefault("title");
  EXPECT_EQ(w->getStyle(), qz::symbol("title"));
  EXPECT_EQ(w->getMinSize(), (Point{18, 18}));
  EXPECT_EQ(w->getSize(), (Point{18, 18}));
  EXPECT_TRUE(w->hasFlags(Widget::eStylePassPending));
  EXPECT_TRUE(w->needsAlign());
}

// A worker invalidates while the main thread moves the widget between
// panes: it only ever sees a whole pane pointer (run under the sanitizers).
TEST_F(WidgetTree, SetInvalidFromAnotherThread) {
  auto w = make("A");
  TestPane other;
  w->setPane(&pane); // never null while the worker runs
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  // The do-while loop invalidates at least once, even if stop is already set when the thread first
  // runs.
  std::thread worker([&] {
    do {
      w->setInvalid(2);
      ++calls;
    } while (!stop.load());
  });
  // Switch panes until the worker has been seen invalidating meanwhile.
  const int before = calls.load();
  // Runs at least 2000 switches, and goes on until the worker has made 100 more calls than before
  // the loop, so the two threads really overlap. Even steps select other, odd steps pane.
  for (int i = 0; i < 2000 || calls.load() < before + 100; ++i) w->setPane(i % 2 ? &pane : &other);
  stop = true;
  worker.join();
  // other is destroyed before w, being declared later, so w must let go of its pane first. This is
  // done after join, since the worker relies on a pane that is not null.
  w->setPane(nullptr);
  EXPECT_EQ(w->getInvalidAspects() & 2u, 2u);
  // Either pane may have been current at a given call, so the two request words are checked
  // together.
  EXPECT_NE(pane.getRequests() | other.getRequests(), 0u);
}

// Uses no fixture, since it starts and stops the library itself. The first check also relies on
// earlier tests in the same process having stopped it in their TearDown.
TEST(VwkLib, InitAndDeInit) {
  ASSERT_FALSE(QZ::VWK::Lib::isInitialized());
  EXPECT_EQ(QZ::VWK::Lib::getManagerContainer(), nullptr);
  ASSERT_TRUE(QZ::VWK::Lib::init());
  EXPECT_NE(QZ::VWK::Lib::getManagerContainer(), nullptr);
  EXPECT_TRUE(QZ::GP::Region::poolStats().setUp);
  QZ::VWK::Lib::deInit();
  EXPECT_EQ(QZ::VWK::Lib::getManagerContainer(), nullptr);
  EXPECT_FALSE(QZ::VWK::Lib::isInitialized());
  QZ::VWK::Lib::deInit(); // a second stop is harmless
}

} // namespace
