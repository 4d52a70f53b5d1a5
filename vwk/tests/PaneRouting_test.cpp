// The pane: mouse routing (press, drag, release, click, double press, wheel,
// capture, hover), focus and key input, widget timers, the align passes
// with their limit, the update and paint passes, roots and overlays.

#include "PaneTestSupport.h"

#include <vwk/OverlaySignal.h>

#include <map>

namespace {

using namespace vwktest;
using QZ::GP::Point;
using QZ::GP::Rect;
using QZ::GP::Region;
using QZ::VWK::Pane;
using QZ::VWK::Widget;
namespace U = QZ::UIA;

// Two widgets side by side on a 200 x 100 root; "c" sits inside "b".
const char* const kSheet =
    "*#a { x: 10; y: 10; width: 50; height: 30; }"
    "*#b { x: 100; y: 10; width: 80; height: 60; }"
    "*#c { x: 10; y: 10; width: 20; height: 20; }";

// Builds the root with a, b and c and lays them out before each test, so clip rectangles exist
// when the first mouse event looks for its target.
class PaneRouting : public PaneTest {
protected:
  void SetUp() override {
    PaneTest::SetUp();
    start(kSheet);
    a = rec(), b = rec(), c = rec();
    root->insertChildWidget(a, "a");
    root->insertChildWidget(b, "b");
    b->insertChildWidget(c, "c");
    update();
  }
  // Leaves out widgets that received nothing, so an empty map says that no widget was reached. It
  // reads through all four pointers; a test that resets one of them cannot call it.
  std::map<std::string, std::vector<std::string>> events() const {
    std::map<std::string, std::vector<std::string>> m;
    for (auto* r : {root.get(), a.get(), b.get(), c.get()})
      if (!r->m_events.empty()) m[r->getId().string()] = r->m_events;
    return m;
  }
  std::shared_ptr<Recorder> a, b, c;
};

TEST_F(PaneRouting, LayoutFromTheSheet) {
  EXPECT_EQ(str(a->getClipRect()), "10,10,60,40");
  // The corner adds up the parents: 100 + 10 and 10 + 10, with the child's size of 20 x 20.
  EXPECT_EQ(str(c->getClipRect()), "110,20,130,40");
  EXPECT_EQ(str(root->getClipRect()), "0,0,200,100");
}

// Each case: what the widgets receive from a sequence of framework events.
TEST_F(PaneRouting, MouseSequences) {
  using Ev = std::function<void(PaneRouting&)>;
  struct Case {
    const char* name;
    std::vector<Ev> steps;
    // Events per widget id, as "event id@x,y" with the position local to the widget: a press at
    // (20, 20) reads 10,10 in a, which starts at (10, 10).
    std::map<std::string, std::vector<std::string>> expected;
  };
  // These helpers build steps that run later in the loop. They copy their arguments, since the
  // parameters are gone by the time a step is called.
  auto P = [](int x, int y, U::eMouseButton bt = U::eMouseButtonLeft) {
    return Ev([=](PaneRouting& t) { t.press(x, y, bt); });
  };
  auto D = [](int x, int y) { return Ev([=](PaneRouting& t) { t.press(x, y, U::eMouseButtonLeft, U::eMouseButtonDoubleClick); }); };
  auto R = [](int x, int y, U::eMouseButton bt = U::eMouseButtonLeft) {
    return Ev([=](PaneRouting& t) { t.release(x, y, bt); });
  };
  auto M = [](unsigned id, int x, int y) { return Ev([=](PaneRouting& t) { t.mouse(id, x, y); }); };
  // For the left button the ids are 100002 press, 100008 release, 100014 click and 100020 double
  // press; the right button adds one. 100026 is a drag, and 1004, 1002 and 1005 are enter, move
  // and leave. A position may lie outside the widget: a drag at (120, 20) reads 110,10 in a.
  const std::vector<Case> cases = {
      {"click", {P(20, 20), R(20, 20)}, {{"a", {"100002@10,10", "100008@10,10", "100014@10,10"}}}},
      {"press, drag off, release elsewhere: no click",
       {P(20, 20), M(U::EVENT_MOUSE_DRAG, 120, 20), R(150, 90)},
       {{"a", {"100002@10,10", "100026@110,10", "100008@140,80"}}}},
      {"double click: the second press is a double press, its release no click",
       {P(20, 20), R(20, 20), D(20, 20), R(20, 20)},
       {{"a", {"100002@10,10", "100008@10,10", "100014@10,10", "100002@10,10", "100020@10,10", "100008@10,10"}}}},
      {"left and right held, right released: both released",
       {P(20, 20), P(21, 20, U::eMouseButtonRight), R(21, 20, U::eMouseButtonRight)},
       {{"a", {"100002@10,10", "100003@11,10", "100008@11,10", "100014@11,10", "100009@11,10", "100015@11,10"}}}},
      {"a second button pressed over another widget reaches the held one, local to it",
       {P(20, 20), P(115, 25, U::eMouseButtonRight), R(115, 25, U::eMouseButtonRight)},
       {{"a", {"100002@10,10", "100003@105,15", "100008@105,15", "100009@105,15"}}}},
      {"a press in the child goes to the child, local to it", {P(115, 25), R(115, 25)},
       {{"c", {"100002@5,5", "100008@5,5", "100014@5,5"}}}},
      {"moving in, across and out of the window",
       {M(U::EVENT_MOUSE_MOVE, 20, 20), M(U::EVENT_MOUSE_MOVE, 105, 15), M(U::EVENT_MOUSE_EXIT, 0, 0)},
       {{"a", {"1004@10,10", "1002@10,10", "1005@95,5"}}, {"b", {"1004@5,5", "1002@5,5", "1005@-100,-10"}}}},
      {"release without a press only hovers", {R(20, 20)}, {}},
      {"drag without a press reaches nobody", {M(U::EVENT_MOUSE_DRAG, 20, 20)}, {}},
      {"the down widget keeps the drag across the edge into another widget",
       {P(20, 20), M(U::EVENT_MOUSE_DRAG, 115, 25), M(U::EVENT_MOUSE_DRAG, 20, 20), R(20, 20)},
       {{"a", {"100002@10,10", "100026@105,15", "100026@10,10", "100008@10,10", "100014@10,10"}}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (auto* r : {root.get(), a.get(), b.get(), c.get()}) r->m_events.clear();
    for (const Ev& e : tc.steps) e(*this);
    EXPECT_EQ(events(), tc.expected);
    // Holds after the case with two buttons too: letting go of the right one releases the left one
    // as well, so no press is left over.
    EXPECT_EQ(pane.getDownWidget(), nullptr);
    // Takes the mouse out of the window so that hover does not carry over into the next case,
    // which would then see no enter event. What this exit itself records is cleared at the top of
    // the loop.
    mouse(U::EVENT_MOUSE_EXIT, 0, 0);
  }
}

TEST_F(PaneRouting, DisabledWidgetsAreNotTargets) {
  a->setEnabled(false);
  update();
  press(20, 20);
  release(20, 20);
  EXPECT_TRUE(a->m_events.empty());
  // The root starts at (0, 0), so its local coordinates are those of the pane. It gets the whole
  // press, release and click.
  EXPECT_EQ(root->m_events, (std::vector<std::string>{"100002@20,20", "100008@20,20", "100014@20,20"}))
      << "the press goes to the enabled parent under the mouse";
}

TEST_F(PaneRouting, NoRootMeansNotHandled) {
  Pane empty;
  U::MouseEventData d;
  EXPECT_FALSE(empty.onEvent(U::EVENT_MOUSE_MOVE, U::toEventData(&d)));
  // At (1, 1) there is just the root, and that is enough for the event to count as handled.
  EXPECT_TRUE(mouse(U::EVENT_MOUSE_MOVE, 1, 1));
  EXPECT_FALSE(pane.onEvent(5000, nullptr)) << "ids outside mouse and keys";
}

// A widget that captures every event while it is asked (also outside it).
class Capturer : public Recorder {
public:
  // Returning true claims the event. The first argument, noted in m_asked, tells whether the mouse
  // is over the widget.
  bool filterMouseEvent(bool inside, unsigned, U::MouseEventData*) override {
    m_asked.push_back(inside);
    return m_capture;
  }
  std::vector<bool> m_asked;
  bool m_capture = true;
};

TEST_F(PaneRouting, CaptureWithoutAPressEndsLikeLeavingTheWindow) {
  auto cap = std::make_shared<Capturer>();
  root->insertChildWidget(cap, "cap"); // topmost: asked first, also when the mouse is elsewhere
  update();
  mouse(U::EVENT_MOUSE_MOVE, 20, 20);
  EXPECT_TRUE(a->m_events.empty()) << "the capture keeps the event from the widget under the mouse";
  EXPECT_EQ(pane.getOverWidget(), nullptr);
  ASSERT_FALSE(cap->m_asked.empty());
  EXPECT_FALSE(cap->m_asked.back()) << "asked although the mouse is outside it";
  cap->m_capture = false;
  mouse(U::EVENT_MOUSE_MOVE, 20, 20);
  // The enter event comes before the move, which shows that a was not counted as hovered while the
  // capture lasted.
  EXPECT_EQ(a->m_events, (std::vector<std::string>{"1004@10,10", "1002@10,10"}));
}

TEST_F(PaneRouting, HoverInvalidatesOnlyHoverableWidgets) {
  a->setCanOver(true);
  // Clears what is pending from the setup, so the invalid aspects checked next come from the hover
  // alone.
  update();
  mouse(U::EVENT_MOUSE_MOVE, 20, 20);
  EXPECT_NE(a->getInvalidAspects(), 0u);
  Region r = update();
  EXPECT_EQ(str(r.getExtents()), "10,10,60,40");
  // The point lies in b but below its child c, which ends at y 40.
  mouse(U::EVENT_MOUSE_MOVE, 120, 50); // onto b, not hoverable
  EXPECT_NE(a->getInvalidAspects(), 0u) << "the old over widget repaints";
  EXPECT_EQ(b->getInvalidAspects(), 0u);
  EXPECT_EQ(str(update().getExtents()), "10,10,60,40");
}

TEST_F(PaneRouting, WheelStepsAndRemainders) {
  a->m_takesWheel = false; // hands its steps to the root
  // A delta of 1000 makes one step with the sign reversed. Two events of 400 add up to -0.8 and
  // deliver nothing; the third reaches -1.2, delivers -1 and leaves -0.2.
  for (int i = 0; i < 2; ++i) wheel(20, 20, 400);
  EXPECT_TRUE(a->m_wheel.empty()) << "-0.8 of a step";
  wheel(20, 20, 400);
  EXPECT_EQ(a->m_wheel, (std::vector<int>{-1}));
  EXPECT_EQ(root->m_wheel, (std::vector<int>{-1})) << "handed on to the parent";
  // -0.2 left; the opposite sign replaces it instead of adding.
  wheel(20, 20, -400);
  // The remainder is 0.4 after the first event and 0.8 after this one. Had the -0.2 been kept it
  // would be 0.6, and the third event would reach just 1.0 instead of 1.2.
  wheel(20, 20, -400);
  EXPECT_EQ(a->m_wheel.size(), 1u) << "0.8, not 0.6";
  wheel(20, 20, -400);
  EXPECT_EQ(a->m_wheel, (std::vector<int>{-1, 1}));
  // 2500 is two and a half steps, of which the two whole ones are delivered as -2.
  wheel(20, 20, 2500, 0);
  EXPECT_EQ(a->m_wheel.back(), -2) << "the other axis has its own remainder";
  press(20, 20);
  // Enough for five steps, yet the list stays at three entries because the button is down.
  wheel(20, 20, 5000);
  EXPECT_EQ(a->m_wheel.size(), 3u) << "no wheel during a press";
  release(20, 20);
}

TEST_F(PaneRouting, HandlerThatRemovesItsWidgetDuringAClick) {
  std::weak_ptr<Recorder> weak = a;
  // Removes the widget from within its own release handler, the event that comes before the click.
  // The first child of the root is a, as it was inserted first.
  a->m_onMouse = [&](unsigned id) {
    if (id == Pane::kRelease + 1) root->eraseChild(root->getChildren().begin());
  };
  // Leaves the tree as the owner, so the weak pointer can show whether the widget is really gone
  // after the click.
  a.reset();
  press(20, 20);
  release(20, 20);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(pane.getDownWidget(), nullptr);
  EXPECT_EQ(pane.getOverWidget(), nullptr);
  mouse(U::EVENT_MOUSE_MOVE, 20, 20); // the pane keeps no pointer to it
  EXPECT_EQ(root->m_events.back(), "1002@20,20");
}

// A widget whose drag source allows a drag: the press is consumed, the drag
// starts once the mouse moved, and the pane's press ends with it.
TEST_F(PaneRouting, DragSourceTakesThePressAndStartsTheDrag) {
  int starts = 0;
  // The predicate is asked on the press. Because it agrees, a does not see the press event,
  // although the pane still notes it as the down widget.
  a->setCanDragStart([](const Point&) { return true; });
  a->setDragStartCallback([&](U::MouseEventData*) { ++starts; });
  press(20, 20);
  EXPECT_TRUE(a->m_events.empty()) << "the press went to the drag source";
  EXPECT_EQ(pane.getDownWidget(), a.get());
  mouse(U::EVENT_MOUSE_DRAG, 30, 20);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(pane.getDownWidget(), nullptr) << "the drag ends the press";
  release(30, 20);
  // At (30, 20) the release is local (20, 10). The press had already ended with the drag, so no
  // click follows.
  EXPECT_EQ(a->m_events, (std::vector<std::string>{"100008@20,10"})) << "a release, no click";
  b->setCanDragStart(nullptr);
  // A point in b outside c, so that the press, release and click are recorded by b itself.
  press(120, 50);
  release(120, 50);
  EXPECT_EQ(b->m_events.size(), 3u) << "without a predicate no drag starts and the click is whole";
}

// ---- focus and keys --------------------------------------------------------------

class KeyWidget : public Recorder {
public:
  // Counts the calls and lets the test choose the answer. False passes the key on, true ends its
  // way.
  bool onKey(unsigned, U::KeyEventData*) override {
    ++m_keys;
    return m_handles;
  }
  void onInput() override { ++m_inputs; }
  int m_keys = 0, m_inputs = 0;
  bool m_handles = false;
};

class FocusPane : public TestPane {
public:
  // Counts the requests for key focus instead of carrying them out, so a press on a focusable
  // widget can be checked without a window.
  void setKeyFocus() override { ++m_keyFocus; }
  int m_keyFocus = 0;
};

TEST_F(PaneTest, FocusAndKeyInputRules) {
  FocusPane fp;
  useSheet("*#f { width: 50; height: 50; } *#k { width: 20; height: 20; }");
  fp.setSize(Point{100, 100});
  auto r = rec("Root");
  fp.setRoot(r, "root");
  auto f = std::make_shared<KeyWidget>();
  auto k = std::make_shared<KeyWidget>();
  f->setFlagBits(Widget::eFocusable, true);
  r->insertChildWidget(f, "f");
  f->insertChildWidget(k, "k");
  Region reg;
  // The pane under test is fp, not the fixture's. It needs this pass before the press, or the
  // widgets would have no area to hit.
  fp.update(reg);

  U::MouseButtonEventData d;
  // The point lies in k, the inner widget. Since k is not focusable, the focus goes to its parent
  // f.
  d.position = {5, 5};
  d.button = U::eMouseButtonLeft;
  fp.onEvent(U::EVENT_MOUSE_BUTTON, U::toEventData(&d));
  EXPECT_EQ(fp.getFocusWidget(), f.get()) << "the nearest focusable ancestor of the pressed widget";
  EXPECT_EQ(fp.m_keyFocus, 1);
  EXPECT_EQ(fp.getInputWidget(), nullptr) << "no widget takes key input";
  d.state = U::eMouseButtonUp;
  fp.onEvent(U::EVENT_MOUSE_BUTTON, U::toEventData(&d));

  U::KeyEventData key;
  // f is asked and declines, so the pane reports the key as not handled. k is not asked although
  // it was the pressed widget, because it does not take key input yet.
  EXPECT_FALSE(fp.onEvent(U::EVENT_KEY_DOWN, U::toEventData(&key)));
  EXPECT_EQ(f->m_keys, 1) << "the focus chain asks the focus widget";
  EXPECT_EQ(k->m_keys, 0);

  // The flag is set before setInput(), which then makes k the input widget and calls its onInput()
  // once.
  k->setFlagBits(Widget::eKeyInput, true);
  fp.setInput(k);
  EXPECT_EQ(fp.getInputWidget(), k.get());
  EXPECT_EQ(k->m_inputs, 1);
  k->m_handles = true;
  EXPECT_TRUE(fp.onEvent(U::EVENT_KEY_DOWN, U::toEventData(&key)));
  EXPECT_EQ(k->m_keys, 1);
  EXPECT_EQ(f->m_keys, 1) << "handled by the key-input widget first";

  // Removing the key-input and focus widgets forgets them; the focus moves up.
  r->eraseChild(r->getChildren().begin());
  EXPECT_EQ(fp.getInputWidget(), nullptr);
  EXPECT_EQ(fp.getFocusWidget(), nullptr);
  fp.setRoot(nullptr, "");
}

// ---- timers ------------------------------------------------------------------------

TEST_F(PaneTest, TimersFireOnTheirTickAndHiddenWidgetsKeepTheirCount) {
  start("");
  auto w = rec();
  root->insertChildWidget(w, "w");
  update();
  w->setTimer(3);
  tick();
  tick();
  EXPECT_EQ(w->m_timers, 0);
  tick();
  EXPECT_EQ(w->m_timers, 1) << "the third tick";
  w->setTimer(2);
  w->setActive(false);
  // Five ticks would be more than enough for a timer of 2. The count stands still while the widget
  // is hidden and needs two full ticks once it is shown again.
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(w->m_timers, 1);
  EXPECT_EQ(pane.getTimers().at(w.get()), 2) << "kept while hidden";
  w->setActive(true);
  tick();
  tick();
  EXPECT_EQ(w->m_timers, 2);
}

// Removal from inside onTimer, of the widget itself or of the next one in
// the walk, never leaves the table pointing at a gone widget.
TEST_F(PaneTest, RemovalDuringTimers) {
  start("");
  struct Case {
    const char* name;
    bool self; // the firing widget removes itself, else all others
  };
  for (const Case tc : {Case{"itself", true}, Case{"the others", false}}) {
    SCOPED_TRACE(tc.name);
    std::vector<std::weak_ptr<Recorder>> weak;
    for (int i = 0; i < 4; ++i) {
      auto w = rec();
      // Set before the widget is in a tree, so there is no pane to take it yet. The timer stays
      // pending with the widget until the update.
      w->setTimer(1);
      root->insertChildWidget(w, "w" + std::to_string(i));
      weak.push_back(w);
    }
    update(); // the pending timers go to the pane
    ASSERT_EQ(pane.getTimers().size(), 4u);
    int fired = 0;
    for (auto& wp : weak) {
      auto w = wp.lock();
      // The callback belongs to the widget, so it captures a plain pointer; an owning one would
      // keep the widget alive through itself and the expiry check would fail.
      Recorder* self = w.get();
      w->m_onTimer = [&, self, tc] {
        ++fired;
        if (tc.self) {
          auto& kids = root->getChildren();
          root->eraseChild(std::find_if(kids.begin(), kids.end(), [&](auto& k) { return k.get() == self; }));
        } else {
          // The iterator is looked up anew in each round, because erasing a child invalidates
          // iterators into the list. The loop ends when the firing widget is the sole child.
          while (root->getChildren().size() > 1 || root->getChildren().front().get() != self) {
            auto& kids = root->getChildren();
            auto it = std::find_if(kids.begin(), kids.end(), [&](auto& k) { return k.get() != self; });
            if (it == kids.end()) break;
            root->eraseChild(it);
          }
        }
      };
    }
    pane.executeTimers();
    // Widgets that remove themselves still let the others fire, hence 4. When the first one
    // removes the other three, they must not fire any more, hence 1.
    EXPECT_EQ(fired, tc.self ? 4 : 1);
    if (tc.self) {
      for (auto& wp : weak) EXPECT_TRUE(wp.expired());
    }
    EXPECT_LE(pane.getTimers().size(), 1u);
    pane.executeTimers();
    EXPECT_TRUE(pane.getTimers().empty());
    root->clearChildren();
  }
}

// ---- update pass -----------------------------------------------------------------

TEST_F(PaneTest, AlignPassesStopAtFiveAndDropTheRest) {
  start("");
  auto w = rec();
  // Makes the recorder ask for another alignment whenever it is aligned, so the passes would never
  // settle on their own.
  w->m_alignAgain = true;
  root->insertChildWidget(w, "w");
  w->m_aligns = 0;
  update();
  EXPECT_EQ(w->m_aligns, 5);
  EXPECT_EQ(pane.getRequests(), 0u) << "the fifth pass drops what is still requested";
  EXPECT_TRUE(w->needsAlign());
  update();
  // The widget is still marked, but the mark alone starts nothing: a pass runs when a request has
  // reached the pane, as the setAlign() below does.
  EXPECT_EQ(w->m_aligns, 5) << "nothing requested the pane: no pass";
  root->setAlign();
  update();
  EXPECT_EQ(w->m_aligns, 10);
}

TEST_F(PaneTest, UpdateCollectsWhatChanged) {
  start("*#a { x: 10; y: 20; width: 30; height: 40; } *#b { x: 5; y: 5; width: 10; height: 10; }");
  auto a = rec(), b = rec();
  root->insertChildWidget(a, "a");
  a->insertChildWidget(b, "b");
  update();
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* extents; // "" for an empty region
  };
  // The cases run in order and build on each other, since a position set by one is where the next
  // begins. With a at (10, 20), b first covers {15, 25, 25, 35}; the move adds {25, 25, 35, 35},
  // which makes {15, 25, 35, 35} together. At x 180 b lies far outside its parent, yet just the
  // pane's edge at 200 cuts it.
  const std::vector<Case> cases = {
      {"nothing changed", [] {}, ""},
      {"one widget invalid", [&] { b->setInvalid(); }, "15,25,25,35"},
      {"the parent covers its child", [&] { b->setInvalid(); a->setInvalid(); }, "10,20,40,60"},
      {"a move repaints the old and the new place", [&] { b->setPos(Point{15, 5}); }, "15,25,35,35"},
      {"cut to the pane", [&] { b->setPos(Point{180, 5}); }, "25,25,200,35"},
      {"from another thread", [&] { std::thread([&] { b->setInvalid(); }).join(); }, "190,25,200,35"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.act();
    Region r = update();
    // Compares the bounding box and not the region itself, so old and new places with a gap
    // between them still read as one rectangle.
    EXPECT_EQ(r.isEmpty() ? std::string() : str(r.getExtents()), tc.extents);
  }
}

TEST_F(PaneTest, PaintClearsAndPaintsTheRegionOrTheWholeRoot) {
  start("*#a { x: 10; y: 10; width: 20; height: 20; }", Point{60, 40});
  auto a = rec();
  int paints = 0;
  struct Painted : Recorder {
    std::function<void()> f;
    void onPaint(QZ::VWK::PaintContext&) override { f(); }
  };
  auto p = std::make_shared<Painted>();
  p->f = [&] { ++paints; };
  // Inserted under the id "a", so the sheet places it at {10, 10, 30, 30}.
  root->insertChildWidget(p, "a");
  update();
  QZ::VWK::BackgroundDrawingCanvas canvas;
  canvas.onSize(Point{60, 40});
  // A colour other than 0, so the pixels that paint() clears can be counted as zeros.
  canvas.clear(0xFF123456u);
  pane.paint(canvas, Region(), Pane::ePaintAll);
  EXPECT_EQ(countPixels(canvas.getPicture(), 0u), 60 * 40) << "an empty region clears the whole root";
  EXPECT_EQ(paints, 1);
  canvas.clear(0xFF123456u);
  // The strip is 20 x 40 = 800 pixels and starts at x 40, past the widget's right edge at 30. The
  // next region ends at (15, 15) and overlaps a corner of the widget, which is enough to paint it.
  pane.paint(canvas, Region(Rect{40, 0, 60, 40}), Pane::ePaintAll);
  EXPECT_EQ(countPixels(canvas.getPicture(), 0u), 20 * 40);
  EXPECT_EQ(paints, 1) << "a widget outside the region is skipped";
  pane.paint(canvas, Region(Rect{0, 0, 15, 15}), Pane::ePaintAll);
  EXPECT_EQ(paints, 2);
}

// ---- roots and overlays -----------------------------------------------------------

class Tracked : public TestWidget {
public:
  // Logs into a vector owned by the test, which has to outlive the widget because the destructor
  // writes to it as well.
  explicit Tracked(std::vector<std::string>& log) : m_log(log) {}
  ~Tracked() override { m_log.push_back("destroyed"); }
  void onShow(bool shown) override { m_log.push_back(shown ? "shown" : "hidden"); }
  std::vector<std::string>& m_log;
};

TEST_F(PaneTest, ReplacedRootOwnedOnlyByThePaneGoesAfterItsOwnDetach) {
  start("");
  std::vector<std::string> log;
  // The test keeps no reference, so the pane is the only owner and replacing the root destroys the
  // widget. It must still hear that it was hidden before that happens.
  pane.setRoot(std::make_shared<Tracked>(log), "first");
  ASSERT_EQ(log, (std::vector<std::string>{"shown"})) << "setRoot lays the new root out at once";
  pane.setRoot(root, "root");
  EXPECT_EQ(log, (std::vector<std::string>{"shown", "hidden", "destroyed"}));
  EXPECT_EQ(pane.getRoot(), root);
  EXPECT_EQ(root->getSize(), (Point{200, 100})) << "the root takes the pane's size";
  pane.setSize(Point{300, 120});
  EXPECT_EQ(root->getSize(), (Point{300, 120}));
}

TEST_F(PaneTest, RootTakesPositionFromTheSheetAndCanBeHidden) {
  start("Root { x: 5; y: 7; }");
  EXPECT_TRUE(root->isNoAlign());
  EXPECT_EQ(root->getPos(), (Point{5, 7}));
  EXPECT_EQ(root->getAbsolutePos(), (Point{0, 0})) << "a root always sits at the origin";
  root->setNoAlign(true);
  root->setSize(Point{50, 50}); // a size change without alignment: no parent to repaint
  root->setFlagBits(Widget::eFocusable, true);
  root->setFocus();
  // Asserted first, because the check for no focus widget at the end would hold trivially if the
  // focus had never been set.
  ASSERT_EQ(pane.getFocusWidget(), root.get());
  root->setActive(false); // hiding the focus widget: no parent to take the focus
  // Hiding takes effect in this pass, which also has to release the focus.
  update();
  EXPECT_FALSE(root->isShown());
  EXPECT_EQ(pane.getFocusWidget(), nullptr);
}

TEST_F(PaneTest, OverlaySignalAndErasure) {
  start("");
  std::vector<bool> signalled;
  pane.getOverlaySignal().connect([&](bool on) { signalled.push_back(on); });
  auto o1 = rec(), o2 = rec();
  root->insertChildWidget(o1, "o1");
  root->insertChildWidget(o2, "o2");
  pane.addOverlayWidget(o1);
  pane.addOverlayWidget(o2);
  // Adding a widget again does not list it twice. The signal stays silent, as it fires when the
  // list stops being empty and once more when it becomes empty.
  pane.addOverlayWidget(o1); // moves to the end
  // A null pointer is ignored: it neither enters the list nor signals.
  pane.addOverlayWidget(nullptr);
  EXPECT_EQ(pane.getOverlayWidgets(), (std::vector<std::shared_ptr<Widget>>{o2, o1}));
  EXPECT_EQ(signalled, (std::vector<bool>{true}));
  pane.eraseAllOverlayWidgets();
  EXPECT_TRUE(pane.getOverlayWidgets().empty());
  EXPECT_TRUE(root->getChildren().empty()) << "erased from their parents";
  EXPECT_EQ(signalled, (std::vector<bool>{true, false}));
}

} // namespace
