// Window objects over the headless platform window: creation, showing,
// routing to the application, ideal sizes, closing and the window list.

#include "HeadlessWindow.h"

#include <uia/Display.h>
#include <uia/EventData.h>

#include "corefoundation/CFRunLoop.h"
#include "libsystem/Clock.h"

#include <gtest/gtest.h>

#include <set>

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using QZ::GP::Point;
using QZ::GP::Rect;
namespace cf = corefoundation;

namespace {

// A window that records each event id it receives and answers as the test tells it to, through
// handles and answerIdeal.
class TestWindow : public StandaloneWindow {
public:
  // The flag belongs to the test and must outlive the window. It lets a test see that an
  // auto-deleted window is gone without touching freed memory.
  explicit TestWindow(bool* gone = nullptr) : m_gone(gone) {}
  ~TestWindow() override {
    if (m_gone) *m_gone = true;
  }
  bool onEvent(unsigned id, EventData* data) override {
    // Recorded before any decision, so count() includes events the window handles as well as those
    // it leaves.
    events.push_back(id);
    if (id == EVENT_WINDOW_QUERY_IDEAL_SIZE && answerIdeal) {
      *fromEventData<Point>(data) = ideal;
      return true;
    }
    // Ids in handles are claimed here and never reach the base class; an ideal size query with
    // answerIdeal off takes the same path as other events.
    if (handles.count(id)) return true;
    return StandaloneWindow::onEvent(id, data);
  }
  int count(unsigned id) const { return static_cast<int>(std::count(events.begin(), events.end(), id)); }

  std::vector<unsigned> events;
  std::set<unsigned> handles;
  bool answerIdeal = false;
  Point ideal;
  bool* m_gone;
};

class WindowTest : public HeadlessAppTest<RecordingApp> {
protected:
  static Window::CreateData record(unsigned flags, Rect r = {}) {
    Window::CreateData d;
    d.flags = flags;
    d.rect = r;
    return d;
  }
  // True when the platform was asked to terminate: the main loop stops.
  static bool terminateRequested() {
    // On the manual clock the run's second passes only once the loop has
    // nothing left to do: a pending stop always comes first.
    libsystem::clock::ManualClock clock;
    // With false the loop does not return after one handled source, so reaching the time limit and
    // being stopped give different results, and only the stop counts as a request to terminate.
    return cf::CFRunLoopRunInMode(cf::kCFRunLoopDefaultMode, 1.0, false) == cf::kCFRunLoopRunStopped;
  }

};

} // namespace

TEST_F(WindowTest, CreationListsTheWindowAndMakesItTheMainWindow) {
  TestWindow w;
  Window::CreateData d = record(0);
  d.setTitle("BREVIK ARC UPDATER");
  // The flags started at 0, so setTitle itself turned on 0x10.
  EXPECT_EQ(d.flags, 0x10u);
  EXPECT_EQ(d.title.size(), 19u); // the text and its terminator
  w.create(d);
  ASSERT_NE(w.getImpl(), nullptr);
  EXPECT_EQ(w.count(EVENT_WINDOW_CREATED), 1);
  EXPECT_EQ(HeadlessWindowImpl::of(w)->m_rect, (Rect{100, 100, 500, 400})); // the defaults
  EXPECT_EQ(HeadlessWindowImpl::of(w)->m_title, "BREVIK ARC UPDATER");
  EXPECT_EQ(Application::getWindows(), std::vector<Window*>{&w});
  EXPECT_EQ(m_app->getMainWindow(), &w);
  // Rectangles hold left, top, right and bottom, so the default gives 500 - 100 by 400 - 100.
  EXPECT_EQ(w.getSize(true), (Point{400, 300}));

  TestWindow sized;
  sized.create(record(0x1 | 0x2, Rect{10, 20, 637, 355}));
  // 637 - 10 by 355 - 20.
  EXPECT_EQ(sized.getSize(true), (Point{627, 335}));
  // The window created later takes over as main window, though the first one still exists.
  EXPECT_EQ(m_app->getMainWindow(), &sized);
  EXPECT_NE(w.getOSHandle(), sized.getOSHandle());
}

TEST_F(WindowTest, ShowSendsTheShowEventOnlyWhenItMakesTheWindowVisible) {
  TestWindow w;
  w.show(true); // no platform window yet: the event, nothing else
  EXPECT_EQ(w.count(EVENT_WINDOW_SHOW), 1);
  w.create(record(0));
  w.show(true);
  EXPECT_EQ(w.count(EVENT_WINDOW_SHOW), 2);
  EXPECT_TRUE(w.isVisible());
  // Showing a visible window and hiding it both leave the count at 2: the event marks a change to
  // visible, not each call to show.
  w.show(true);
  w.show(false);
  EXPECT_EQ(w.count(EVENT_WINDOW_SHOW), 2);
  EXPECT_FALSE(w.isVisible());
}

// The window is never created, so each query must give its neutral answer: the point unchanged, a
// zero size, a null handle. The calls at the end have no result to check; it is enough that they
// return.
TEST_F(WindowTest, OperationsWithoutAPlatformWindowAreIgnored) {
  TestWindow w;
  Point p{3, 4};
  w.toScreen(p);
  EXPECT_EQ(p, (Point{3, 4}));
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.releaseKeyFocus());
  EXPECT_EQ(w.getSize(false), (Point{0, 0}));
  EXPECT_EQ(w.getOSHandle(), nullptr);
  w.invalidate();
  w.destroy();
  w.setCursor(&p);
}

// Adding a twice lists it once, so a single removal empties the list, and removing b, which was
// never added, changes nothing. The list is static and holds plain pointers, so a must be taken
// out before it goes out of scope.
TEST_F(WindowTest, WindowListHoldsEachWindowOnce) {
  TestWindow a, b;
  Application::addWindow(&a);
  Application::addWindow(&a);
  Application::removeWindow(&b);
  EXPECT_EQ(Application::getWindows(), std::vector<Window*>{&a});
  Application::removeWindow(&a);
  EXPECT_TRUE(Application::getWindows().empty());
}

TEST_F(WindowTest, SavedStatesLargerThanAllDisplaysLoseTheirSize) {
  DisplayManager::s_rectDisplayBounds = Rect{0, 0, 3840, 1080};
  struct Case {
    Point size;
    Point expected;
  };
  // Bounds of 3840 x 1080 are inclusive: a size equal to them is kept, while one pixel more on
  // either axis, or a negative value, clears both dimensions. For example 3841 x 300 becomes 0 x
  // 0, although its height would fit.
  const std::vector<Case> cases = {{{627, 335}, {627, 335}}, {{3840, 1080}, {3840, 1080}},
                                   {{3841, 300}, {0, 0}},    {{300, 1081}, {0, 0}},
                                   {{-1, 300}, {0, 0}},      {{300, -1}, {0, 0}}};
  for (const Case& c : cases) {
    WindowState s;
    s.position = Point{-50, 70};
    s.size = c.size;
    WindowState fixed = WindowBase::fixupWindowState(s);
    EXPECT_EQ(fixed.size, c.expected) << c.size.x << " x " << c.size.y;
    // The position is kept in every case, even with a negative x outside the display bounds.
    EXPECT_EQ(fixed.position, (Point{-50, 70}));
  }
  // The bounds are static, so they are reset here to keep them from reaching later tests.
  DisplayManager::s_rectDisplayBounds = Rect{};
}

TEST_F(WindowTest, KeyboardEventsTheWindowLeavesGoOnToTheApplicationMouseEventsDoNot) {
  TestWindow w;
  w.create(record(0));
  DETAIL::WindowImpl* impl = w.getImpl();
  KeyEventData key{0x41, 0x41, true};
  MouseEventData mouse;
  // Drops whatever creation recorded, so the comparison below sees just the two events sent here.
  m_app->events.clear();
  EXPECT_FALSE(impl->sendEvent(EVENT_KEY_DOWN, toEventData(&key), true));
  EXPECT_FALSE(impl->sendEvent(EVENT_MOUSE_MOVE, toEventData(&mouse), false));
  // Neither event was handled by the window; only the key event, sent with true as its last
  // argument, went on to the application.
  EXPECT_EQ(m_app->events, std::vector<unsigned>{EVENT_KEY_DOWN});
  w.handles.insert(EVENT_KEY_DOWN);
  EXPECT_TRUE(impl->sendEvent(EVENT_KEY_DOWN, toEventData(&key), true));
  // The window claimed the second key event, so the application's count stays at the one from
  // before.
  EXPECT_EQ(m_app->events.size(), 1u);
}

// The size starts at 627 x 335. Once the window answers 600 x 300 it no longer counts as ideal,
// until idealSize() resizes it to that answer.
TEST_F(WindowTest, IdealSizeIsAskedOfTheWindowOnlyWhenItIsNormal) {
  TestWindow w;
  w.create(record(0x1, Rect{0, 0, 627, 335}));
  DETAIL::WindowImpl* impl = w.getImpl();
  EXPECT_TRUE(impl->isIdealSize()); // the owner ignores the query
  w.answerIdeal = true;
  w.ideal = Point{600, 300};
  EXPECT_FALSE(impl->isIdealSize());
  impl->idealSize();
  EXPECT_EQ(w.getSize(true), (Point{600, 300}));
  EXPECT_TRUE(impl->isIdealSize());
  HeadlessWindowImpl::of(w)->m_maximized = true;
  // The size still equals the ideal one, so this result comes from the maximized state alone.
  EXPECT_FALSE(impl->isIdealSize());
  // An ideal size far from the current one, so that a resize of the maximized window would show in
  // the check below.
  w.ideal = Point{10, 10};
  impl->idealSize();
  EXPECT_EQ(w.getSize(true), (Point{600, 300}));
}

TEST_F(WindowTest, RegionsAreInvalidatedRectangleByRectangle) {
  // Regions are used only between init and deInit; the inner block ends so that the window and the
  // regions are destroyed before deInit runs.
  ASSERT_TRUE(QZ::GP::Region::init());
  {
    TestWindow w;
    w.create(record(0));
    QZ::GP::Region simple(Rect{0, 0, 10, 10});
    w.invalidateRegion(simple);
    QZ::GP::Region banded(Rect{0, 0, 10, 10});
    banded.addFast(Rect{20, 20, 30, 30});
    w.invalidateRegion(banded);
    w.invalidateRegion(QZ::GP::Region());
    // One rectangle from the simple region, two from the banded one in order, and none from the
    // empty one.
    std::vector<Rect> expected{{0, 0, 10, 10}, {0, 0, 10, 10}, {20, 20, 30, 30}};
    EXPECT_EQ(HeadlessWindowImpl::of(w)->m_invalidRects, expected);
    w.destroy();
  }
  QZ::GP::Region::deInit();
}

TEST_F(WindowTest, ClosingTheMainWindowAsksTheApplicationAndQuitsWhenAllowed) {
  bool gone = false;
  // Allocated with new because auto-delete frees the window itself; a window on the stack would be
  // destroyed twice.
  auto* w = new TestWindow(&gone);
  w->setAutoDelete(true);
  w->create(record(0));
  HeadlessWindowImpl* impl = HeadlessWindowImpl::of(*w);

  m_app->allowQuit = false;
  // A refused close leaves the window, its platform window and the quit flag as they were, so the
  // same impl can be asked again.
  EXPECT_FALSE(impl->userClose());
  EXPECT_FALSE(gone);
  EXPECT_FALSE(m_app->getQuitFlag());
  EXPECT_EQ(m_app->events, std::vector<unsigned>{EVENT_APP_QUERY_QUIT});

  m_app->allowQuit = true;
  // From here on w and impl must not be used; the checks below read only the flag and the
  // application.
  EXPECT_TRUE(impl->userClose());
  EXPECT_TRUE(gone); // auto-delete: the window went with its platform window
  EXPECT_TRUE(m_app->getQuitFlag());
  EXPECT_EQ(m_app->getMainWindow(), nullptr);
  EXPECT_TRUE(Application::getWindows().empty());
  EXPECT_TRUE(terminateRequested());
}

TEST_F(WindowTest, DestroyAllWindowsEndsEveryListedWindow) {
  bool autoGone = false;
  auto* autoWindow = new TestWindow(&autoGone);
  autoWindow->setAutoDelete(true);
  autoWindow->create(record(0));
  // Without auto-delete only the platform window ends. The object itself lives on, so its impl and
  // its recorded events can still be read afterwards, unlike those of autoWindow.
  TestWindow kept;
  kept.create(record(0));
  m_app->postQuit(); // at termination the quit flag is set
  Application::destroyAllWindows();
  EXPECT_TRUE(autoGone);
  EXPECT_EQ(kept.getImpl(), nullptr);
  EXPECT_EQ(kept.count(EVENT_WINDOW_DESTROYED), 1);
  EXPECT_TRUE(Application::getWindows().empty());
  EXPECT_EQ(m_app->getMainWindow(), nullptr);
}
