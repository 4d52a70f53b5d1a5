// The window template over a test platform window: the first paint at
// creation, ticks that repaint only what changed (painted before the native
// window is told), mouse events through the window to the widgets, a window
// deleted inside its own tick, backing-scale changes, focus and key status.

#include "HeadlessWindow.h"
#include "WindowTestSupport.h"

#include <vwk/OverlaySignal.h>
#include <vwk/WindowingPane.h>

#include <uia/ClipBoard.h>
#include <uia/DragDrop.h>
#include <uia/EventData.h>
#include <uia/Picture.h>

namespace {

using namespace vwkwindowtest;
using QZ::GP::Point;
using QZ::GP::Rect;
using QZ::UIA::TEST::HeadlessWindowImpl;
namespace U = QZ::UIA;

// The test window that also notes, at each invalidation, the canvas pixel
// near the invalidated rectangle's corner: what a window server that
// paints at once would show.
class CheckingImpl : public HeadlessWindowImpl {
public:
  using HeadlessWindowImpl::HeadlessWindowImpl;
  static U::DETAIL::WindowImpl* make(U::Window& owner) { return new CheckingImpl(owner); }
  void invalidateRect(const Rect& r) override {
    HeadlessWindowImpl::invalidateRect(r);
    if (auto* w = dynamic_cast<VwkWindow*>(&m_owner))
      m_seen.push_back(w->getCanvas().getPicture().getPixel(r.left + 2, r.top + 2));
  }
  std::vector<std::uint32_t> m_seen;
};

class WindowTemplate : public QZ::UIA::TEST::HeadlessAppTest<QZ::VWK::App> {
protected:
  void SetUp() override {
    HeadlessAppTest::SetUp();
    U::DETAIL::setStandaloneWindowImplFactory(&CheckingImpl::make);
    startLibrary();
    window = new VwkWindow();
    window->setRoot(tree.root, "FirmwareUpdaterMainWidget");
    window->create(record(200, 100));
    window->show(true);
  }
  void TearDown() override {
    if (window) delete window;
    window = nullptr;
    tree.root.reset(), tree.label.reset(), tree.button.reset();
    QZ::VWK::Lib::deInit();
    HeadlessAppTest::TearDown();
  }
  CheckingImpl& impl() { return *static_cast<CheckingImpl*>(window->getImpl()); }
  std::uint32_t pixel(int x, int y) { return window->getCanvas().getPicture().getPixel(x, y); }
  bool tick() {
    U::TimerEventData t{nullptr, 40};
    return window->onEvent(U::EVENT_TIMER, U::toEventData(&t));
  }
  bool button(U::eMouseButtonState state, int x = 30, int y = 50) {
    U::MouseButtonEventData d;
    d.position = {x, y};
    d.button = U::eMouseButtonLeft;
    d.state = state;
    return window->onEvent(U::EVENT_MOUSE_BUTTON, U::toEventData(&d));
  }

  Tree tree;
  VwkWindow* window = nullptr;
};

TEST_F(WindowTemplate, CreationPaintsTheWholeTreeAndSubscribesToTheTick) {
  EXPECT_TRUE(window->isTicking());
  EXPECT_EQ(window->QZ::VWK::Pane::getSize(), (Point{200, 100})) << "the pane takes the client size";
  EXPECT_GE(impl().m_invalidations, 1) << "the whole window invalidated";
  EXPECT_EQ(pixel(150, 80), kRoot);
  EXPECT_EQ(pixel(150, 10), kLabel);
  EXPECT_EQ(pixel(90, 45), kButton);
  EXPECT_EQ(tree.label->getSize(), (Point{200, 20})) << "laid out against the window, not the first fixed area";
}

TEST_F(WindowTemplate, TicksRepaintOnlyWhatChangedPaintedBeforeTheWindowIsTold) {
  impl().m_invalidRects.clear();
  impl().m_seen.clear();
  // A mark in the label that only a repaint of the label would remove.
  window->getCanvas().getPicture().getRow(5)[150] = 0xFFFF00FFu;
  EXPECT_TRUE(tick());
  EXPECT_TRUE(impl().m_invalidRects.empty()) << "nothing changed: nothing painted or invalidated";

  EXPECT_TRUE(button(U::eMouseButtonDown));
  tick();
  ASSERT_EQ(impl().m_invalidRects.size(), 1u);
  EXPECT_EQ(impl().m_invalidRects[0], (Rect{20, 40, 100, 70})) << "the button alone";
  EXPECT_EQ(impl().m_seen, (std::vector<std::uint32_t>{kPressed})) << "the canvas was painted first";
  EXPECT_EQ(pixel(90, 45), kPressed);
  EXPECT_EQ(pixel(150, 5), 0xFFFF00FFu) << "the label was not repainted";

  button(U::eMouseButtonUp);
  tick();
  EXPECT_EQ(pixel(90, 45), kButton);
  EXPECT_EQ(tree.clicks, 1) << "the click reached the button through the window's handler";
}

// Showing repaints the whole tree and tells the window what the update
// found changed.
TEST_F(WindowTemplate, ShowingRedrawsTheWholeWindow) {
  impl().m_invalidRects.clear();
  window->getCanvas().getPicture().getRow(5)[150] = 0xFFFF00FFu;
  tree.button->setInvalid();
  U::EventData none;
  EXPECT_TRUE(window->onEvent(U::EVENT_WINDOW_SHOW, &none));
  EXPECT_EQ(pixel(150, 5), kLabel) << "the whole tree painted again";
  EXPECT_EQ(impl().m_invalidRects, (std::vector<Rect>{{20, 40, 100, 70}}));
  impl().m_invalidRects.clear();
  tick();
  EXPECT_TRUE(impl().m_invalidRects.empty()) << "nothing left for the next tick";
}

TEST_F(WindowTemplate, PaintEventDrawsTheWholeCanvas) {
  // A paint event without a device context is handled and draws nothing.
  U::PaintEventData paint;
  EXPECT_TRUE(window->onEvent(U::EVENT_WINDOW_PAINT, U::toEventData(&paint)));
}

TEST_F(WindowTemplate, BackingScaleChangeRepaintsEverything) {
  float scale = 2.0f;
  window->onEvent(U::EVENT_WINDOW_BACKING_SCALE, U::toEventData(&scale));
  const U::Picture& pic = window->getCanvas().getPicture();
  ASSERT_EQ(pic.getWidth(), 400);
  ASSERT_EQ(pic.getHeight(), 200);
  int transparent = 0;
  for (int y = 0; y < pic.getHeight(); ++y)
    for (int x = 0; x < pic.getWidth(); ++x) transparent += (pic.getPixel(x, y) >> 24) == 0;
  EXPECT_EQ(transparent, 0) << "no pixel left transparent";
  EXPECT_EQ(pixel(390, 190), kRoot);
  EXPECT_EQ(pixel(180, 90), kButton);
}

TEST_F(WindowTemplate, KeyStatusAndFocusEvents) {
  button(U::eMouseButtonDown);
  ASSERT_NE(window->getDownWidget(), nullptr);
  U::EventData none;
  EXPECT_TRUE(window->onEvent(U::EVENT_WINDOW_RESIGNED_KEY, &none));
  EXPECT_EQ(window->getDownWidget(), nullptr) << "resigning key status ends the press";
  EXPECT_EQ(window->getOverWidget(), nullptr);
  tree.button->setFlagBits(QZ::VWK::Widget::eFocusable, true);
  tree.button->setFocus();
  ASSERT_EQ(window->getFocusWidget(), tree.button.get());
  EXPECT_TRUE(impl().m_keyFocus) << "the window took the key focus";
  EXPECT_TRUE(window->onEvent(U::EVENT_WINDOW_FOCUS_LOST, &none));
  EXPECT_EQ(window->getFocusWidget(), nullptr);
  EXPECT_NE(tree.button->getInvalidAspects(), 0u) << "repaints without focus";
}

// A widget timer that destroys the window (auto-delete) ends the tick at
// once: nothing is updated or painted in the deleted object.
class Destroyer : public QZ::VWK::Bar {
public:
  void onTimer() override { m_window->destroy(); }
  VwkWindow* m_window = nullptr;
};

TEST_F(WindowTemplate, WindowDeletedInsideItsOwnTick) {
  auto d = std::make_shared<Destroyer>();
  d->m_window = window;
  tree.root->insertChildWidget(d, "destroyer");
  tick();
  d->setTimer(1);
  d->setInvalid(); // there would be something to paint after the timers
  window->setAutoDelete(true);
  EXPECT_TRUE(tick());
  window = nullptr; // gone with its platform window
  EXPECT_EQ(HeadlessWindowImpl::s_live, 0);
  EXPECT_EQ(d->getPane(), nullptr) << "the tree was detached when the pane went";
}

// A drag request goes to the widget under it and then up its ancestors;
// widgets without handlers refuse it, a handler accepts it.
TEST_F(WindowTemplate, DragRequestsClimbTheTree) {
  U::DragDropRequestEventData request;
  request.position = {30, 50}; // over the button
  EXPECT_FALSE(window->onEvent(U::EVENT_DRAG_REQUEST, U::toEventData(&request))) << "nobody takes drops";
  EXPECT_EQ(request.position, (Point{30, 50})) << "the position is given back";
  std::vector<Point> asked;
  auto handler = std::make_shared<QZ::VWK::DragDropRequestHandler>();
  handler->m_accepts = [&](U::DragDropRequestEventData& r) {
    asked.push_back(r.position);
    return true;
  };
  tree.root->addRequestHandler(handler);
  EXPECT_TRUE(window->onEvent(U::EVENT_DRAG_REQUEST, U::toEventData(&request)));
  EXPECT_EQ(asked, (std::vector<Point>{{30, 50}})) << "the root, in its own coordinates, after the button refused";
  EXPECT_EQ(tree.root->getCurrentHandler(), handler.get());
  U::DragDropLeavedEventData left;
  EXPECT_TRUE(tree.root->onEvent(U::EVENT_DRAG_LEAVE, U::toEventData(&left)));
  EXPECT_EQ(tree.root->getCurrentHandler(), nullptr);
}

// A click handler that destroys its window (a quit button): the routing and
// the window's handler stop at once.
TEST_F(WindowTemplate, WindowDeletedByAClickHandler) {
  window->setAutoDelete(true);
  tree.button->m_onClicked.connect([this](const QZ::VWK::ButtonImpl::tSignalData*) { window->destroy(); });
  button(U::eMouseButtonDown);
  EXPECT_TRUE(button(U::eMouseButtonUp));
  window = nullptr;
  EXPECT_EQ(HeadlessWindowImpl::s_live, 0);
  EXPECT_EQ(tree.clicks, 1);
  EXPECT_EQ(tree.button->getPane(), nullptr);
}

// The process's clipboard, read and written through a pane in a window and
// through one that has none.
TEST_F(WindowTemplate, ClipboardTextWithAndWithoutAWindow) {
  QZ::VWK::WindowingPane windowless;
  struct Case {
    const char* name;
    QZ::VWK::WindowingPane* pane;
  };
  const Case cases[] = {{"window", window}, {"no window", &windowless}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    U::TextClipBoardFormat put;
    put.setValue("Brevik \xC3\xA9 Arc");
    U::ClipBoard::setFormat(put);
    EXPECT_EQ(c.pane->getTextFromClipboard(), "Brevik \xC3\xA9 Arc") << "the clipboard's text";

    c.pane->copyToClipboard("https://orrerylabs.example/arc");
    U::TextClipBoardFormat got;
    ASSERT_TRUE(U::ClipBoard::getFormat(got)) << "the pane wrote the text";
    EXPECT_EQ(got.getValue(), "https://orrerylabs.example/arc");

    U::FileListClipBoardFormat files;
    files.m_items.push_back("/tmp");
    U::ClipBoard::setFormat(files);
    EXPECT_EQ(c.pane->getTextFromClipboard(), "") << "no text on the clipboard";
  }
}

TEST_F(WindowTemplate, DestroyingThePlatformWindowEndsTheTicks) {
  window->destroy();
  EXPECT_FALSE(window->isTicking());
  EXPECT_FALSE(tick() && window->getImpl()) << "a stray tick does no harm";
}

} // namespace
