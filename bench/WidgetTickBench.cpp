// One master tick of a 627 x 335 widget window (about 30 Bars, Labels, a
// MultilineLabel and Buttons with the skin's nine-patch pictures), headless:
// widget timers, the update pass and the paint of what changed into the
// window's canvas. Three cases: nothing changed, one button's state changed
// (pressed or released), and a full relayout and repaint.

#include <benchmark/benchmark.h>

#include <vwk/Bar.h>
#include <vwk/Button.h>
#include <vwk/Canvas.h>
#include <vwk/Label.h>
#include <vwk/Lib.h>
#include <vwk/MultilineLabel.h>
#include <vwk/Pane.h>
#include <vwk/StyleSheet.h>
#include <vwk/StyleSheetManager.h>

#include <vwk/Window.h>

#include <uia/AppModule.h>
#include <uia/EventData.h>
#include <uia/EventIds.h>
#include <uia/ResourceFacade.h>

#include "macos/src/Application/AppDelegate_UIA_MACOS.h"

#include "appkit/NSWindowServer.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using QZ::GP::Point;
using QZ::GP::Region;
using namespace QZ::VWK;

// Selectors pair a widget type with the style name given in buildTree(), which sets no sizes or
// positions itself; the layout rests on these rules. The three bands of the main bar, 44 + 247 +
// 44, add up to the window's height of 335.
const char* const kSheet =
    "* { foreground-color: rgb(31, 41, 51); }\n"
    "Bar.Main { background-color: rgb(243, 244, 246); }\n"
    "Bar.Title { height: 44; background-color: rgb(30, 41, 59); }\n"
    "Label.Headline { width: 500; height: 44; margin-left: 18; foreground-color: rgb(255, 255, 255);"
    " font-size: 18; vertical-alignment: center; }\n"
    "Button.About { x: 527; y: 10; width: 64; height: 24; image: url(\"about_button.png\"); fixed: 8;"
    " horizontal-alignment: center; vertical-alignment: center; }\n"
    "Bar.Body { height: 247; margin: 12; spacing: 8; }\n"
    "Bar.Card { height: 123; margin: 8; image: url(\"panel.png\"); fixed: 8; }\n"
    "Bar.Revisions { width: 371; spacing: 6; margin-top: 12; }\n"
    "Bar.Row { height: 24; }\n"
    "Label.Key { width: 150; height: 24; vertical-alignment: center; }\n"
    "Label.Value { width: 205; height: 24; vertical-alignment: center; }\n"
    "Bar.Device { width: 180; background-color: rgb(220, 225, 230); }\n"
    "Bar.Info { height: 90; spacing: 10; image: url(\"panel_info.png\"); fixed: 8; margin: 8; }\n"
    "Bar.Icon { width: 32; height: 32; background-color: rgb(21, 128, 61); }\n"
    "MultilineLabel.Text { width: 520; line-spacing: 2; }\n"
    "Bar.Spinner { width: 60; spacing: 2; }\n"
    "Bar.Dot { width: 10; height: 10; background-color: rgb(82, 96, 109); }\n"
    "Bar.Buttons { height: 44; margin: 6; spacing: 8; }\n"
    "Button.Action { width: 110; height: 32; image: url(\"button.png\"); fixed: 8; horizontal-alignment: center;"
    " vertical-alignment: center; }\n"
    "Button.Action:over { image: url(\"button_over.png\"); fixed: 8; }\n"
    "Button.Action:down { image: url(\"button_down.png\"); fixed: 8; }\n";

// Reads the raw bytes with no whitespace skipped. A file that cannot be opened gives an empty
// vector, not an error.
std::vector<std::uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The wizard-like tree: about 30 widgets; the buttons are noted.
std::shared_ptr<Bar> buildTree(std::vector<std::shared_ptr<Button>>& buttons, int& widgets) {
  std::shared_ptr<Bar> root;
    // The style name doubles as the name under which the child is inserted, so siblings such as
    // the rows and dots share one. The returned reference outlives the local pointer because the
    // parent's tree keeps the widget alive.
    auto bar = [&](Widget& parent, eWidgetAlignment a, const char* style) -> Bar& {
      auto b = std::make_shared<Bar>();
      b->style(a, style);
      parent.insertChildWidget(b, style);
      ++widgets;
      return *b;
    };
    auto label = [&](Widget& parent, const char* style, const std::string& text) {
      auto l = std::make_shared<Label>();
      l->style(text, style);
      parent.insertChildWidget(l, style);
      ++widgets;
    };
    // The vector shares ownership of the buttons, so whoever holds it must clear it as well as the
    // root before the widgets can go. The order of the calls matters too: the mouse helpers press
    // the last entry.
    auto button = [&](Widget& parent, const char* style, const std::string& text) {
      auto b = std::make_shared<Button>();
      b->style(text, style);
      parent.insertChildWidget(b, style);
      buttons.push_back(b);
      ++widgets;
    };
    root = std::make_shared<Bar>();
    root->style(eAlignTopToBottom, "Main");
    // The counter is only ever increased, so the caller has to start it at zero. A complete tree
    // brings it to 29.
    ++widgets;
    Bar& title = bar(*root, eAlignLeftToRight, "Title");
    label(title, "Headline", "Brevik Arc Firmware Updater");
    button(title, "About", "About");
    Bar& body = bar(*root, eAlignTopToBottom, "Body");
    Bar& card = bar(body, eAlignLeftToRight, "Card");
    Bar& revisions = bar(card, eAlignTopToBottom, "Revisions");
    const char* keys[] = {"Newest firmware:", "Installed firmware:", "Serial number:"};
    const char* values[] = {"2.4.1", "2.3.0", "BA-00421-7C"};
    for (int i = 0; i < 3; ++i) {
      Bar& row = bar(revisions, eAlignLeftToRight, "Row");
      label(row, "Key", keys[i]);
      label(row, "Value", values[i]);
    }
    bar(card, eAlignTopToBottom, "Device");
    Bar& info = bar(body, eAlignLeftToRight, "Info");
    bar(info, eAlignTopToBottom, "Icon");
    // Made by hand because the helpers above cover only bars, labels and buttons; it therefore has
    // to count itself.
    auto text = std::make_shared<MultilineLabel>();
    text->setStyle("Text");
    text->setText("A newer firmware is available for your controller. Keep the cable connected while the "
                  "update runs; it takes about a minute.");
    info.insertChildWidget(text, "Text");
    ++widgets;
    Bar& spinner = bar(info, eAlignLeftToRight, "Spinner");
    for (int i = 0; i < 4; ++i) bar(spinner, eAlignTopToBottom, "Dot");
    Bar& row = bar(*root, eAlignRightToLeft, "Buttons");
    button(row, "Action", "Quit");
    button(row, "Action", "Update");
    // Added last, so this is the button that the press and release cases act on.
    button(row, "Action", "Help");

  return root;
}

// Puts the font and the skin directory in place before the library starts, then loads the sheet.
// Both scenes call it before buildTree(), so the widgets are created with the library running and
// their rules loaded.
void startLibrary(const std::vector<std::uint8_t>& font) {
  QZ::UIA::ResourceMap::get().add("TTFd", 1, font.data(), font.size());
  ::setenv("QZ_SKIN_DIR", QZ_SKIN_SOURCE_DIR, 1);
  Lib::setSearchSkinDirectory(true);
  Lib::init();
  StyleSheetManager::get().getDefaultSheet().createDirect(kSheet);
}

// Drives a Pane directly, with no window: the scene owns the canvas and the region that a window
// would otherwise supply. One region is reused from tick to tick and is empty between ticks.
struct Scene {
  Pane pane;
  BackgroundDrawingCanvas canvas;
  Region region;
  std::shared_ptr<Bar> root;
  std::vector<std::shared_ptr<Button>> buttons;
  // Member initialisers run before the constructor's body, so the font is already loaded when
  // startLibrary() uses it.
  std::vector<std::uint8_t> font = readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  int widgets = 0;
  QZ::GP::Rect lastPainted;

  Scene() {
    startLibrary(font);
    root = buildTree(buttons, widgets);
    pane.setSize(Point{627, 335});
    canvas.onSize(Point{627, 335});
    pane.setRoot(root, "FirmwareUpdaterMainWidget");
    // Takes the new tree's first update pass out of the measured loops, and gives the buttons the
    // positions that mouse() reads.
    tick();
    pane.paint(canvas, Region(), Pane::ePaintAll);
  }
  // The pane, the button list and the root pointer each hold part of the tree, so all three let go
  // before the library is stopped. The font, a member, is destroyed only after this body has
  // finished.
  ~Scene() {
    pane.setRoot(nullptr, "");
    buttons.clear();
    root.reset();
    Lib::deInit();
  }
  // The window's tick: timers, update, paint of the collected region.
  void tick() {
    // Timers run first, so that whatever they change is picked up by the update of the same tick.
    pane.executeTimers();
    pane.update(region);
    // An update that collects nothing skips the paint altogether, and the last painted extents
    // keep their earlier value.
    if (!region.isEmpty()) {
      pane.paint(canvas, region, Pane::ePaintAll);
      // Has to be read before the region is cleared. The extents are a bounding box, so two
      // separate areas would be reported as one rectangle enclosing both.
      lastPainted = region.getExtents();
    }
    // Without this the areas of earlier ticks would be painted again on each later one.
    region.clear();
  }
  // Aims 5 units in from the button's top left corner, well inside its 110 x 32. The position
  // comes from the layout, so a tick must have run first. The event data points at a local, which
  // lives as long as the call.
  void mouse(QZ::UIA::eMouseButtonState state) {
    const Widget& b = *buttons.back();
    QZ::UIA::MouseButtonEventData d;
    d.position = Point{b.getAbsolutePos().x + 5, b.getAbsolutePos().y + 5};
    d.button = QZ::UIA::eMouseButtonLeft;
    d.state = state;
    pane.onEvent(QZ::UIA::EVENT_MOUSE_BUTTON, QZ::UIA::toEventData(&d));
  }
};

void TickNothingChanged(benchmark::State& state) {
  Scene w;
  state.counters["widgets"] = w.widgets;
  for (auto _ : state) {
    w.tick();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(TickNothingChanged)->Unit(benchmark::kMicrosecond);

// Each iteration presses or releases the last button: its :down look is
// repainted, nothing else.
void TickOneButtonChanged(benchmark::State& state) {
  Scene w;
  bool down = false;
  for (auto _ : state) {
    // The event's own handling is kept out of the measurement; only the tick that follows it is
    // timed.
    state.PauseTiming();
    // Alternates, so each iteration changes the state: the first presses, the second releases, and
    // so on.
    down = !down;
    w.mouse(down ? QZ::UIA::eMouseButtonDown : QZ::UIA::eMouseButtonUp);
    state.ResumeTiming();
    w.tick();
    benchmark::ClobberMemory();
  }
  // The area the last tick painted: the button alone.
  state.counters["painted_w"] = w.lastPainted.width();
  // A painted area close to the 110 x 32 of the Button.Action rule shows that the repaint stayed
  // with the button.
  state.counters["painted_h"] = w.lastPainted.height();
}
BENCHMARK(TickOneButtonChanged)->Unit(benchmark::kMicrosecond);

// Every widget's style pass, the whole layout and the whole window painted.
void TickFullRelayout(benchmark::State& state) {
  Scene w;
  for (auto _ : state) {
    // Marking is done on the root alone and inside the timed part. Without it each tick after the
    // first would find nothing to do.
    w.root->setStyleSheetChanged();
    w.tick();
    benchmark::ClobberMemory();
  }
  // These should match the window's 627 x 335; smaller values would mean that the relayout did not
  // repaint everything.
  state.counters["painted_w"] = w.lastPainted.width();
  state.counters["painted_h"] = w.lastPainted.height();
}
BENCHMARK(TickFullRelayout)->Unit(benchmark::kMicrosecond);

// The same tree in the window template on the headless window server: the
// tick event through the window, which also tells the native view what to
// redraw.
class BenchModule : public QZ::UIA::AppModule {
public:
  // The module does no work of its own; WindowScene needs it only to attach the application to.
  bool init() override { return true; }
  void deInit(bool) override {}
};

// Holds the same tree as Scene but no canvas, region or pane: events go to the window, which does
// the update and paint itself. Comparing the two shows what the window layer adds to a tick.
struct WindowScene {
  BenchModule module;
  QZ::UIA::Application* app = nullptr;
  Window<QZ::UIA::StandaloneWindow>* window = nullptr;
  std::shared_ptr<Bar> root;
  std::vector<std::shared_ptr<Button>> buttons;
  std::vector<std::uint8_t> font = readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  int widgets = 0;

  WindowScene() {
    // Chosen before the application object and the window exist, so that neither one needs a real
    // display.
    appkit::NSWindowServerUseHeadless();
    QZ::UIA::COCOA::QZCocoaStandaloneApplication::sharedApplication();
    app = new App;
    module.attachApplication(app);
    startLibrary(font);
    root = buildTree(buttons, widgets);
    window = new Window<QZ::UIA::StandaloneWindow>();
    window->setRoot(root, "FirmwareUpdaterMainWidget");
    QZ::UIA::Window::CreateData d;
    d.flags = 0x1 | 0x4;
    d.style = 0x1;
    // The same size as Scene's canvas, so that the two sets of timings can be compared.
    d.rect = QZ::GP::Rect{0, 0, 627, 335};
    d.setTitle("Brevik Arc Updater");
    window->create(d);
    window->show(true);
  }
  // The window goes first because it was given the root; the remaining owners then release the
  // tree while the library is still running.
  ~WindowScene() {
    delete window;
    buttons.clear();
    root.reset();
    Lib::deInit();
  }
  void tick() {
    QZ::UIA::TimerEventData t{nullptr, 40};
    window->onEvent(QZ::UIA::EVENT_TIMER, QZ::UIA::toEventData(&t));
  }
  // Same target as Scene::mouse(), but the event enters through the window and not the pane.
  void mouse(QZ::UIA::eMouseButtonState state) {
    const Widget& b = *buttons.back();
    QZ::UIA::MouseButtonEventData d;
    d.position = Point{b.getAbsolutePos().x + 5, b.getAbsolutePos().y + 5};
    d.button = QZ::UIA::eMouseButtonLeft;
    d.state = state;
    window->onEvent(QZ::UIA::EVENT_MOUSE_BUTTON, QZ::UIA::toEventData(&d));
  }
};

// Argument 0 nothing changed, 1 one button pressed or released, 2 full relayout.
void WindowTick(benchmark::State& state) {
  // Created on the first call, ahead of the loop, and then shared by each later run and argument.
  // Widget state therefore carries over from one run to the next.
  static WindowScene* scene = new WindowScene; // one application per process
  bool down = false;
  for (auto _ : state) {
    if (state.range(0) == 1) {
      state.PauseTiming();
      down = !down;
      scene->mouse(down ? QZ::UIA::eMouseButtonDown : QZ::UIA::eMouseButtonUp);
      state.ResumeTiming();
    } else if (state.range(0) == 2) {
      // Timed, unlike the mouse event above, because marking the tree is part of the relayout's
      // cost.
      scene->root->setStyleSheetChanged();
    }
    scene->tick();
    benchmark::ClobberMemory();
  }
  // An odd number of iterations ends with the button held: three give press, release, press. Since
  // the scene is shared, the release is sent here so that the next run's first press is a real
  // change.
  if (down) scene->mouse(QZ::UIA::eMouseButtonUp);
  // Works off what that release marked, outside the timed loop, so that a following run with
  // argument 0 does not pay for it.
  scene->tick();
}
BENCHMARK(WindowTick)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
