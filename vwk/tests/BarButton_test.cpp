// Bar and Button: automatic breadth and its contradiction message; the
// button's signals with their counts and order for clicks, double clicks,
// right clicks, hovering, keys and the auto-repeat timing; the pressed look.

#include "PaneTestSupport.h"

#include <vwk/Bar.h>
#include <vwk/Button.h>
#include <vwk/StyleSheetErrorsLogSource.h>

namespace {

using namespace vwktest;
using QZ::GP::Point;
using QZ::VWK::Bar;
using QZ::VWK::Button;
namespace U = QZ::UIA;
namespace V = QZ::VWK;

// Its only addition to PaneTest is the clean-up of the sinks, which the contradiction test below
// registers. A later test in the same process would otherwise still send its messages to them.
class BarButton : public PaneTest {
protected:
  void TearDown() override {
    // The list is static and outlives the test, while the sink captures a local vector by
    // reference. That vector is already gone here, so the sinks go before the base class tears the
    // pane down.
    V::StyleSheetErrorsLogSource::m_logSinks.clear();
    PaneTest::TearDown();
  }
};

// The sheet fixes only the length of the bar (width for h, height for v); the breadth has to come
// from the children. The larger child decides: for h, max(12, 30) = 30 plus the margins 2 and 3
// gives 35. For v, the outer margin counts with its child: max(20, 40 + 6) = 46, plus 4, gives 50.
TEST_F(BarButton, BreadthFollowsTheChildren) {
  start("Bar.h { margin-top: 2; margin-bottom: 3; width: 150; } Bar.v { margin-left: 4; height: 90; }"
        "*#c1 { width: 20; height: 12; } *#c2 { width: 40; height: 30; outer-margin-left: 6; }");
  struct Case {
    V::eWidgetAlignment direction;
    const char* style;
    Point size;
  };
  const Case cases[] = {
      {V::eAlignLeftToRight, "h", {150, 35}}, // 30 + 2 + 3
      {V::eAlignRightToLeft, "h", {150, 35}},
      {V::eAlignTopToBottom, "v", {50, 90}}, // 40 + 6 + 4
      {V::eAlignBottomToTop, "v", {50, 90}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(static_cast<int>(tc.direction));
    auto bar = std::make_shared<Bar>();
    bar->style(tc.direction, tc.style).styleBreadthMax();
    root->insertChildWidget(bar, "bar");
    bar->insertChildWidget(rec(), "c1");
    bar->insertChildWidget(rec(), "c2");
    update();
    EXPECT_EQ(bar->getSize(), tc.size);
    // Each direction gets a fresh bar; without this the bars of earlier cases would stay in the
    // root under the same name.
    root->clearChildren();
  }
}

TEST_F(BarButton, ContradictionBetweenAutomaticAndStyledBreadth) {
  start("Bar.v {\n  width: 80; }\nBar.v:over { width: 90; }");
  std::vector<std::string> messages;
  V::StyleSheetErrorsLogSource::m_logSinks.push_back([&](std::string m) { messages.push_back(std::move(m)); });
  auto bar = std::make_shared<Bar>();
  bar->style(V::eAlignTopToBottom, "v").styleBreadthMax();
  root->insertChildWidget(bar, "side");
  update();
  ASSERT_EQ(messages.size(), 1u) << "one message per style pass";
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  // The text between this prefix and the part checked next is left open.
  EXPECT_EQ(messages[0].rfind("Layout contradiction - width of Bar side is given at line ", 0), 0u) << messages[0];
  // The first rule in specificity order, its state not considered: the :over
  // rule on the third line.
  EXPECT_NE(messages[0].find("):3 of the stylesheet but also computed automatically by styleBreadthXXX!!!"),
            std::string::npos)
      << messages[0];
  EXPECT_EQ(bar->getSize().x, 80) << "the styled value still applies";
  // Marking the sheet as changed forces another style pass, and the message comes again: it is
  // sent per pass, not once per bar.
  bar->setStyleSheetChanged();
  update();
  EXPECT_EQ(messages.size(), 2u);
}

// Connects the signals of one button to a single log, so that a test can compare both the counts
// and the order across different signals. The button covers (10, 10) to (60, 30): (20, 20) is on
// it, (150, 80) is off it.
class ButtonSignals : public PaneTest {
protected:
  void SetUp() override {
    PaneTest::SetUp();
    start("Button.B { x: 10; y: 10; width: 50; height: 20; background-color: rgb(0, 0, 255); }"
          "Button.B:down { background-color: rgb(255, 0, 0); }");
    button = std::make_shared<Button>();
    button->style("OK", "B");
    root->insertChildWidget(button, "ok");
    update();
    auto data = [](const V::ButtonImpl::tSignalData* d) { return "(" + std::to_string(d->isDouble) + ")"; };
    // The helper `data` is a local of SetUp and is captured by copy, because the signals fire long
    // after SetUp has returned. The log itself is reached through `this`.
    button->m_onPressed.connect([=, this](const V::ButtonImpl::tSignalData* d, Point) { log.push_back("pressed" + data(d)); });
    button->m_onClicked.connect([=, this](const V::ButtonImpl::tSignalData* d) { log.push_back("clicked" + data(d)); });
    button->m_onDoubleClicked.connect([this](const V::ButtonImpl::tSignalData*) { log.push_back("double"); });
    button->m_onMouseEnter.connect([this] { log.push_back("enter"); });
    button->m_onRightClicked.connect([this](U::MouseEventData*) { log.push_back("right"); });
    // Records the number of the tick during which the repeat fired, which makes the timing visible
    // in the log.
    button->m_onRepeat.connect([this] { log.push_back("repeat@" + std::to_string(ticks)); });
    button->m_onHover.connect([this] { log.push_back("hover"); });
    button->m_onMouseLeave.connect([this] { log.push_back("leave"); });
    button->m_onReleased.connect([this] { log.push_back("released"); });
  }
  void TearDown() override {
    // Gives up the fixture's own reference first, so that it does not keep the button alive while
    // the pane is torn down.
    button.reset();
    PaneTest::TearDown();
  }
  void ticksOf(int n) {
    for (int i = 0; i < n; ++i) {
      // Counted before the tick runs, so a signal sent inside the first tick reads 1, not 0.
      ++ticks;
      tick();
    }
  }
  std::shared_ptr<Button> button;
  std::vector<std::string> log;
  int ticks = 0;
};

TEST_F(ButtonSignals, SignalsInOrder) {
  using Step = std::function<void(ButtonSignals&)>;
  const Step P = [](ButtonSignals& t) { t.press(20, 20); };
  // A double click is one step here, yet the expected log shows two presses for it: pressed(0),
  // then pressed(1) with clicked(1). The release that follows adds only "released".
  const Step D = [](ButtonSignals& t) { t.press(20, 20, U::eMouseButtonLeft, U::eMouseButtonDoubleClick); };
  const Step R = [](ButtonSignals& t) { t.release(20, 20); };
  const Step Off = [](ButtonSignals& t) { t.release(150, 80); };
  const Step RP = [](ButtonSignals& t) { t.press(20, 20, U::eMouseButtonRight); };
  const Step RR = [](ButtonSignals& t) { t.release(20, 20, U::eMouseButtonRight); };
  const Step In = [](ButtonSignals& t) { t.mouse(U::EVENT_MOUSE_MOVE, 20, 20); };
  const Step Out = [](ButtonSignals& t) { t.mouse(U::EVENT_MOUSE_MOVE, 150, 80); };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"click", {P, R}, {"pressed(0)", "released", "clicked(0)"}},
      {"double click: the second press clicks again, its release does not",
       {P, R, D, R},
       {"pressed(0)", "released", "clicked(0)", "pressed(0)", "pressed(1)", "clicked(1)", "released"}},
      {"release off the button: no click", {P, Off}, {"pressed(0)", "released"}},
      {"right click", {RP, RR}, {"right"}},
      {"enter and leave", {In, Out}, {"enter", "leave"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    log.clear();
    for (const Step& s : tc.steps) s(*this);
    EXPECT_EQ(log, tc.expected);
    // Runs after the comparison, and the log is cleared at the start of the next case, so whatever
    // the exit emits is not counted. It lets the next case begin with the mouse outside the
    // button.
    mouse(U::EVENT_MOUSE_EXIT, 0, 0);
  }
}

// Held for 10 ticks of 40 ms: the first repeat after 5 ticks (200 ms), then
// one every tick; moving off does not stop it, the release does.
TEST_F(ButtonSignals, RepeatTiming) {
  press(20, 20);
  ticksOf(10);
  // The first entry is the "pressed(0)" of the press itself and is skipped; the rest must be
  // repeats only.
  std::vector<std::string> repeats(log.begin() + 1, log.end());
  EXPECT_EQ(repeats,
            (std::vector<std::string>{"repeat@5", "repeat@6", "repeat@7", "repeat@8", "repeat@9", "repeat@10"}));
  QZ::UIA::MouseEventData d;
  d.position = {150, 80};
  // The drag moves the held mouse off the button. The two ticks after it are numbers 11 and 12,
  // hence "repeat@12" as the last entry.
  pane.onEvent(U::EVENT_MOUSE_DRAG, U::toEventData(&d));
  ticksOf(2);
  EXPECT_EQ(log.back(), "repeat@12") << "still repeating off the button";
  release(150, 80);
  // Taken after the release, so that the entry logged by the release itself is already included
  // and only further repeats could change the size.
  const std::size_t n = log.size();
  ticksOf(10);
  EXPECT_EQ(log.size(), n) << "the release stops the timer";
}

// The key events go straight to the button, past the pane. Taking the key means only that onKey
// returns true: key down is taken, the matching key up is not, and no signal is emitted for
// either.
TEST_F(ButtonSignals, ReturnKeyIsTakenButEmitsNothingInKeyModeZero) {
  U::KeyEventData ret;
  ret.key = 5;
  EXPECT_TRUE(button->onKey(U::EVENT_KEY_DOWN, &ret));
  U::KeyEventData other;
  other.key = 6;
  EXPECT_FALSE(button->onKey(U::EVENT_KEY_DOWN, &other));
  EXPECT_FALSE(button->onKey(U::EVENT_KEY_UP, &ret));
  EXPECT_TRUE(log.empty());
}

// The :down look is painted while the left button is held on the button.
TEST_F(ButtonSignals, PressedLookRepaintsOnlyTheButton) {
  V::BackgroundDrawingCanvas canvas;
  canvas.onSize(Point{200, 100});
  // The full paint gives the canvas its first picture; the ticks below then repaint only what has
  // become invalid, and return that region.
  pane.paint(canvas, QZ::GP::Region(), V::Pane::ePaintAll);
  EXPECT_EQ(canvas.getPicture().getPixel(30, 12), 0xFF0000FFu);
  EXPECT_TRUE(tick(&canvas).isEmpty()) << "nothing changed";
  press(20, 20);
  EXPECT_TRUE(button->isDown());
  const QZ::GP::Region r = tick(&canvas);
  // The extents are exactly the styled rectangle: 10 + 50 = 60 and 10 + 20 = 30.
  EXPECT_EQ(str(r.getExtents()), "10,10,60,30");
  EXPECT_EQ(canvas.getPicture().getPixel(30, 12), 0xFFFF0000u);
  release(20, 20);
  tick(&canvas);
  EXPECT_EQ(canvas.getPicture().getPixel(30, 12), 0xFF0000FFu);
  EXPECT_EQ(canvas.getPicture().getPixel(5, 5), 0u) << "the rest stays cleared";
}

} // namespace
