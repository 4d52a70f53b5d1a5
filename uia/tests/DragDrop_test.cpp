// Clipboard formats, the drag manager's event flow, the internal drag format's
// checks and drag sources.

#include "HeadlessWindow.h"

#include <uia/DragDrop.h>
#include <uia/EventData.h>

#include <gp/Application.h>

#include "macos/src/Window/View_UIA_MACOS.h"

#include "appkit/NSPasteboard.h"
#include "appkit/NSWindowServer.h"
#include "corefoundation/CFRunLoop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using QZ::GP::Point;

namespace {

// An exchange that holds raw items per format name, read the way the
// platform reads a pasteboard.
class MemoryExchange : public ExchangeData {
public:
  // Writes the format through its own writeToContext and appends the items to those already held
  // under its name, so two puts add up. A failed write leaves this helper through ASSERT_TRUE
  // before m_items changes, but the calling test runs on.
  void put(const ClipBoardFormat& f) {
    std::vector<std::vector<std::uint8_t>> list;
    ClipBoardFormat::IOContext ctx{&list};
    ASSERT_TRUE(f.writeToContext(ctx));
    // The entry is made even when the format wrote no items; containsFormat then says yes although
    // getFormat finds nothing to add.
    auto& v = m_items[f.getFormatHandle().getName()];
    v.insert(v.end(), list.begin(), list.end());
  }
  void putRaw(const ClipBoardFormatHandle& h, std::vector<std::uint8_t> bytes) {
    m_items[h.getName()].push_back(std::move(bytes));
  }
  bool containsFormat(const ClipBoardFormatHandle& h) const override { return m_items.count(h.getName()) > 0; }
  // Offers the stored items to the format in order and returns whether at least one was accepted.
  // A refused item does not end the search, while a format that holds a single item stops after
  // the first one it takes.
  bool getFormat(ClipBoardFormat& f) const override {
    auto it = m_items.find(f.getFormatHandle().getName());
    if (it == m_items.end()) return false;
    f.reserveItems(it->second.size());
    bool added = false;
    for (const auto& item : it->second) {
      added |= f.addItemFromDataBytes(item.data(), item.size());
      if (added && !f.supportsMultipleItems()) break;
    }
    return added;
  }
  void* getOSHandle() const override { return const_cast<MemoryExchange*>(this); }

private:
  // One entry per format name; each inner vector holds the bytes of one item, in the order they
  // were put.
  std::map<std::string, std::vector<std::vector<std::uint8_t>>> m_items;
};

// A drop target that records what it is sent and answers as told.
class Target : public EventTarget {
public:
  bool onEvent(unsigned id, EventData* data) override {
    // Recorded before the answer is chosen, so a request the target turns down shows up in the
    // list too.
    events.push_back(id);
    if (id == EVENT_DRAG_REQUEST && handleRequest) {
      auto* r = fromEventData<DragDropRequestEventData>(data);
      r->dropEffect = answerEffect;
      // With chooseSelf off the request is accepted but names no target, which leaves the choice
      // to the manager and the observers added here.
      r->target = chooseSelf ? this : nullptr;
      r->observers = addObservers;
      // Looked up during the request, so a test can check what a target sees at that point and not
      // what is left after the drag.
      internalSeen = DNDDelegate::getInternalDragDropData(*r);
      return true;
    }
    if (id == EVENT_DRAG_DROP) dropEffect = fromEventData<DragDropReceiveEventData>(data)->dropEffect;
    if (id == EVENT_DRAG_FINISHED) result = *fromEventData<DragDropSupport::DropResult>(data);
    // A request with handleRequest off falls through to here and returns false.
    return id == EVENT_DRAG_DROP || id == EVENT_DRAG_LEAVE || id == EVENT_DRAG_FINISHED;
  }
  // Kept apart from events, so a test can tell whether a call came to the object as the target or
  // as an observer.
  void onObserverEvent(unsigned id, EventData*) override { observed.push_back(id); }

  std::vector<unsigned> events, observed;
  bool handleRequest = true;
  bool chooseSelf = true;
  unsigned answerEffect = 1;
  std::vector<EventTarget*> addObservers;
  DragDropData* internalSeen = nullptr;
  unsigned dropEffect = 0;
  // Stays -1 until EVENT_DRAG_FINISHED overwrites it, which is how a test sees that a drag is
  // still running.
  int result = -1;
};

// Copies the units in the machine's byte order, two bytes each, and adds no terminator. The
// odd-count case below writes its bytes by hand with the low byte first, so the two agree on a
// little-endian machine.
std::vector<std::uint8_t> utf16Bytes(const std::u16string& units) {
  std::vector<std::uint8_t> b(units.size() * 2);
  std::memcpy(b.data(), units.data(), b.size());
  return b;
}

class DragDropTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Must come before a test makes its windows, so that they get the headless implementation. The
    // returned factory is kept for TearDown to put back.
    m_previous = DETAIL::setStandaloneWindowImplFactory(&HeadlessWindowImpl::make);
    // A main window's end asks to quit: the loop stops instead of the process.
    appkit::NSApplicationSetTerminationForTesting();
    appkit::NSApplicationResetTerminationForTesting();
    ASSERT_TRUE(testModule().attachApplication(new Application())); // installs the windowing delegate
  }
  // The drag manager is reached through static calls, so its state outlives a test. The leave and
  // the cleared drag flag come first to end what a test left standing; then the windows go, then
  // the application, and the factory is put back after both.
  void TearDown() override {
    DragDropLeavedEventData leave;
    DragDropManager::handleDragLeavedEvent(&leave);
    DragDropManager::setDragInProgress(false);
    Application::destroyAllWindows();
    testModule().destroyApplication();
    DETAIL::setStandaloneWindowImplFactory(m_previous);
    setDragDropDelegate(nullptr);
    // Runs what is still queued; a quit left pending could stop the main loop under the next test.
    corefoundation::testing::runUntilIdle(); // the quit the main window's end asked for
  }
  // Stores the exchange as a plain pointer, so the caller's exchange must live as long as the
  // request is used.
  DragDropRequestEventData request(ExchangeData* exchange) {
    DragDropRequestEventData r;
    r.position = Point{5, 5};
    r.exchange = exchange;
    r.allowedEffects = DragDropSupport::eCopy | DragDropSupport::eMove;
    return r;
  }
  DETAIL::StandaloneWindowImplFactory m_previous = nullptr;
};

} // namespace

TEST(TextFormat, ReadsUnitsUpToTheFirstZeroWithLineFeedLineEnds) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::u16string expected;
  };
  // In the first case five units go in (mark, a, CR, LF, b) and three come out (a, LF, b). Seven
  // bytes give three units, and the odd last byte is dropped. The zero-unit case passes the length
  // 5, because a plain literal would already end at the zero.
  const std::vector<Case> cases = {
      {"CR LF and a leading byte-order mark", utf16Bytes(u"\uFEFFa\r\nb"), u"a\nb"},
      {"a lone CR", utf16Bytes(u"a\rb\r"), u"a\nb\n"},
      {"a mark inside stays", utf16Bytes(u"a\uFEFF"), u"a\uFEFF"},
      {"an odd byte count", {'a', 0, 'b', 0, 'c', 0, 'd'}, u"abc"},
      {"up to the first zero unit", utf16Bytes(std::u16string(u"ab\0cd", 5)), u"ab"},
  };
  for (const Case& c : cases) {
    TextClipBoardFormat t;
    EXPECT_TRUE(t.addItemFromDataBytes(c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_EQ(t.getUnits(), c.expected) << c.what;
  }
  TextClipBoardFormat t;
  t.setValue("h\xC3\xA9llo"); // five units
  std::vector<std::vector<std::uint8_t>> items;
  ClipBoardFormat::IOContext ctx{&items};
  ASSERT_TRUE(t.writeToContext(ctx));
  ASSERT_EQ(items.size(), 1u);
  // The text is six bytes of UTF-8 but five units, since the accented letter takes two bytes
  // there. Five units are 10 bytes, so neither a byte-order mark nor a terminator is written.
  EXPECT_EQ(items[0].size(), 10u);
  TextClipBoardFormat back;
  back.addItemFromDataBytes(items[0].data(), items[0].size());
  EXPECT_EQ(back.getValue(), "h\xC3\xA9llo");
  // This context has no item list to write to, and the format has to report that as a failure.
  ClipBoardFormat::IOContext none;
  EXPECT_FALSE(t.writeToContext(none));
}

TEST(DragFormats, RegisteredIdsAreStableAndCountFromTheSignature) {
  unsigned first = DragDropManager::registerFormat("test.format.one");
  // Ids count up from the signature code, so this exact value holds as long as no other format was
  // registered earlier in the same process.
  EXPECT_EQ(first, QZ::GP::Application::s_appSignature.code + 1);
  EXPECT_EQ(DragDropManager::registerFormat("test.format.two"), first + 1);
  EXPECT_EQ(DragDropManager::registerFormat("test.format.one"), first);
  EXPECT_EQ(InternalClipBoardFormat::FormatHandle().getName().rfind(
                "orrery-labs.application.internalclipboardformat.", 0),
            0u);
  EXPECT_EQ(InternalClipBoardFormat::FormatHandle().getName().size(), 48u + 36u); // the prefix and a UUID
}

TEST(DragFormats, FileListsTravelAsFileURLs) {
  FileListClipBoardFormat files;
  // The space and the accented letter can't stand as they are in a URL, so these paths come back
  // equal only if writing and reading agree on the percent encoding.
  files.m_items = {"/tmp/a b.txt", "/home/user/caf\xC3\xA9"};
  std::vector<std::vector<std::uint8_t>> items;
  ClipBoardFormat::IOContext ctx{&items};
  ASSERT_TRUE(files.writeToContext(ctx));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::string(items[0].begin(), items[0].end()).rfind("file://", 0), 0u);
  FileListClipBoardFormat back;
  for (auto& i : items) EXPECT_TRUE(back.addItemFromDataBytes(i.data(), i.size()));
  std::string bad = "file:///tmp/%FF";
  // The result is true although no path is added; the comparison below is what shows that the list
  // kept its two entries.
  EXPECT_TRUE(back.addItemFromDataBytes(bad.data(), bad.size())); // not UTF-8 once decoded: skipped
  EXPECT_EQ(back.m_items, files.m_items);
}

TEST_F(DragDropTest, RequestsChooseTheTargetAndItsEffect) {
  MemoryExchange x;
  Target a, b, observer;
  // A chosen target with the top bit set in its answer: effect 2.
  a.answerEffect = 0x80000002;
  a.addObservers = {&observer};
  auto r = request(&x);
  EXPECT_TRUE(DragDropManager::handleDragRequestEvent(nullptr, &r, &a));
  EXPECT_EQ(DragDropManager::getCurrentTarget(), &a);
  EXPECT_EQ(DragDropManager::getCurrentEffect(), 2u);
  EXPECT_EQ(DragDropManager::getObservers().count(&observer), 1u);

  // Over another accepting target: the first one hears that the drag left.
  auto r2 = request(&x);
  EXPECT_TRUE(DragDropManager::handleDragRequestEvent(nullptr, &r2, &b));
  EXPECT_EQ(a.events.back(), EVENT_DRAG_LEAVE);
  EXPECT_EQ(observer.observed, std::vector<unsigned>{EVENT_DRAG_REQUEST});

  DragDropReceiveEventData drop;
  drop.exchange = &x;
  EXPECT_TRUE(DragDropManager::handleDragReceiveEvent(&drop));
  // The effect the target answered in its request, 1, is handed back to it with the drop.
  EXPECT_EQ(b.dropEffect, 1u);
  // A drop is followed by a leave, for the target and the observer alike, and afterwards the
  // manager holds neither.
  EXPECT_EQ(b.events, (std::vector<unsigned>{EVENT_DRAG_REQUEST, EVENT_DRAG_DROP, EVENT_DRAG_LEAVE}));
  EXPECT_EQ(observer.observed, (std::vector<unsigned>{EVENT_DRAG_REQUEST, EVENT_DRAG_DROP, EVENT_DRAG_LEAVE}));
  EXPECT_TRUE(DragDropManager::getObservers().empty());
  EXPECT_EQ(DragDropManager::getCurrentTarget(), nullptr);
}

TEST_F(DragDropTest, AnObserverTakenAsTargetGetsTheLeaveButNoDrop) {
  MemoryExchange x;
  Target host, watcher;
  host.chooseSelf = false;
  // The top bit is set but the effect below it is 0. The host names no target either, so its one
  // observer is taken, with effect 0.
  host.answerEffect = 0x80000000;
  host.addObservers = {&watcher};
  auto r = request(&x);
  EXPECT_TRUE(DragDropManager::handleDragRequestEvent(nullptr, &r, &host));
  EXPECT_EQ(DragDropManager::getCurrentTarget(), &watcher);
  EXPECT_EQ(DragDropManager::getCurrentEffect(), 0u);
  DragDropReceiveEventData drop;
  EXPECT_FALSE(DragDropManager::handleDragReceiveEvent(&drop));
  // The leave reaches the watcher through onEvent, as a target, and not through onObserverEvent.
  EXPECT_EQ(watcher.events, std::vector<unsigned>{EVENT_DRAG_LEAVE});

  // Unhandled requests choose nothing; leaving reports the target's answer.
  Target refuser;
  refuser.handleRequest = false;
  auto r2 = request(&x);
  EXPECT_FALSE(DragDropManager::handleDragRequestEvent(nullptr, &r2, &refuser));
  EXPECT_EQ(DragDropManager::getCurrentTarget(), nullptr);
  DragDropLeavedEventData leave;
  EXPECT_FALSE(DragDropManager::handleDragLeavedEvent(&leave));
}

// A framework view with a recorded press, from which native drags start;
// a session still running at the end is released where it is.
struct NativeDragSource {
  // Fills the shared drag source record that a native drag needs: a view inside a window and the
  // mouse press that started it. The pool drains when the constructor ends, so the event is
  // retained to outlive it.
  NativeDragSource() {
    foundation::NSAutoreleasePool pool;
    appkit::NSWindowServerUseHeadless();
    view = static_cast<COCOA::QZCocoaView*>(COCOA::View::createWithImplAndSize(nullptr, appkit::NSMakeSize(50, 50)));
    window = new appkit::NSWindow;
    window->initWithContentRect_styleMask_backing_defer(appkit::NSMakeRect(0, 0, 50, 50), 0,
                                                        appkit::NSBackingStoreBuffered, false);
    // The destructor closes the window and then releases it; if closing released it as well, that
    // would be one release too many.
    window->setReleasedWhenClosed(false);
    window->setContentView(view);
    COCOA::DragSourceRecord& r = COCOA::dragSource();
    // The record is shared between tests, so a press recorded earlier is given up before its
    // pointer is overwritten.
    foundation::objc_release(r.event);
    r.view = view;
    r.event = foundation::objc_retain(appkit::NSEvent::mouseEventWithType(
        appkit::NSEventTypeLeftMouseDown, appkit::NSMakePoint(5, 5), 0, nullptr, 1));
    r.location = appkit::NSMakePoint(5, 5);
  }
  ~NativeDragSource() {
    foundation::NSAutoreleasePool pool;
    // The release point lies outside the 50 by 50 window, so the session doesn't end over the
    // view.
    if (auto* s = appkit::NSDraggingSession::DETAIL_current()) s->DETAIL_released(appkit::NSMakePoint(-100, -100));
    COCOA::DragSourceRecord& r = COCOA::dragSource();
    foundation::objc_release(r.event);
    // Cleared because the next constructor releases whatever event the record still holds.
    r.event = nullptr;
    r.view = nullptr;
    view->release();
    window->close();
    window->release();
  }
  COCOA::QZCocoaView* view;
  appkit::NSWindow* window;
};

TEST_F(DragDropTest, InternalDragPointersAreAcceptedOnlyForThisProcesssOwnDrag) {
  NativeDragSource native;
  StandaloneWindow source, other;
  source.create(Window::CreateData{});
  other.create(Window::CreateData{});
  Target receiver;
  int finished = 0;
  auto data = std::make_shared<DragDropData>(77);
  DragDropManager::DoDragAsyncWithCallback(&receiver, data, DragDropSupport::eCopy, &source, nullptr,
                                           [&] { ++finished; });
  EXPECT_EQ(receiver.result, -1); // the native drag runs: no result yet
  EXPECT_NE(appkit::NSDraggingSession::DETAIL_current(), nullptr);

  MemoryExchange own;
  // The item carries the two addresses themselves, payload and source window, not a copy of the
  // payload.
  own.put(InternalClipBoardFormat(data.get(), &source));
  Target over;
  auto r = request(&own);
  EXPECT_TRUE(DragDropManager::handleDragRequestEvent(&source, &r, &over));
  EXPECT_EQ(over.internalSeen, data.get());
  DragEventData plain;
  plain.exchange = &own;
  // The delegate matches the number the payload was made with: 77 finds it, 78 gives null for the
  // same item.
  EXPECT_EQ(getDragDropDelegate().getFormat(plain, DragDropFormat{77}), data.get());
  EXPECT_EQ(getDragDropDelegate().getFormat(plain, DragDropFormat{78}), nullptr);

  // Never across native windows.
  Target elsewhere;
  auto r2 = request(&own);
  EXPECT_FALSE(DragDropManager::handleDragRequestEvent(&other, &r2, &elsewhere));
  // The manager turns the request down before asking the target, which therefore records no event
  // at all.
  EXPECT_TRUE(elsewhere.events.empty());

  // Pointers this process did not put there: a freed object, a foreign
  // window, an item of the wrong size. None is followed; none is internal.
  auto* freed = new DragDropData(77);
  delete freed;
  struct Forged {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // Builds an item by hand, payload address in the first 8 bytes and window address in the next 8.
  // This relies on 64-bit pointers.
  auto raw = [](const void* a, const void* b) {
    std::vector<std::uint8_t> v(16);
    std::memcpy(v.data(), &a, 8);
    std::memcpy(v.data() + 8, &b, 8);
    return v;
  };
  // The first two have the right size but one wrong address each; 15 and 17 bytes lie just on
  // either side of the valid 16.
  std::vector<Forged> forged = {{"a freed payload", raw(freed, &source)},
                                {"the right payload, another window", raw(data.get(), &other)},
                                {"15 bytes", std::vector<std::uint8_t>(15, 0xAB)},
                                {"17 bytes", std::vector<std::uint8_t>(17, 0xAB)}};
  for (const Forged& f : forged) {
    MemoryExchange x;
    x.putRaw(InternalClipBoardFormat::FormatHandle(), f.bytes);
    DragEventData d;
    d.exchange = &x;
    EXPECT_EQ(DNDDelegate::getInternalDragDropData(d), nullptr) << f.what;
    Target t;
    auto rq = request(&x);
    // The same window refused the real internal item above. These items don't count as internal,
    // so the rule about native windows doesn't apply and the target is asked.
    EXPECT_TRUE(DragDropManager::handleDragRequestEvent(&other, &rq, &t)) << f.what; // an ordinary drag
  }

  // Once the drag has ended its item is no longer this process's own.
  DragDropManager::setDragInProgress(false);
  // Clearing the flag runs the finish callback; clearing it again must not run it a second time.
  EXPECT_EQ(finished, 1);
  DragDropManager::setDragInProgress(false);
  EXPECT_EQ(finished, 1);
  // The exchange still holds the same bytes, and both objects are still alive; the ended drag
  // alone makes the lookup fail.
  EXPECT_EQ(DNDDelegate::getInternalDragDropData(plain), nullptr);
}

TEST_F(DragDropTest, ASourceWindowThatGoesEndsItsItemsStanding) {
  NativeDragSource native;
  // Made on the heap so that it can be deleted while the drag it started has not been ended.
  auto* source = new StandaloneWindow();
  source->create(Window::CreateData{});
  auto data = std::make_shared<DragDropData>(1);
  DragDropManager::DoDragAsync(data, DragDropSupport::eMove, source, nullptr, {});
  MemoryExchange x;
  x.put(InternalClipBoardFormat(data.get(), source));
  DragEventData d;
  d.exchange = &x;
  EXPECT_EQ(DNDDelegate::getInternalDragDropData(d), data.get());
  source->destroy();
  delete source;
  // The payload is still held by data, so the null comes from the window's end and not from a lost
  // payload.
  EXPECT_EQ(DNDDelegate::getInternalDragDropData(d), nullptr);
}

TEST_F(DragDropTest, TheWindowingDelegateReadsExternalText) {
  MemoryExchange x;
  x.putRaw(TextClipBoardFormat::FormatHandle(), utf16Bytes(u"line 1\r\nline 2"));
  DragEventData d;
  d.exchange = &x;
  EXPECT_TRUE(getDragDropDelegate().isExternalText(d));
  EXPECT_FALSE(getDragDropDelegate().isExternalFileList(d));
  EXPECT_EQ(getDragDropDelegate().getExternalText(d), std::optional<std::string>("line 1\nline 2"));
  // No file list at all is nullopt, which differs from a list without entries.
  EXPECT_EQ(getDragDropDelegate().getExternalFileList(d), std::nullopt);
  setDragDropDelegate(nullptr); // the no-op delegate knows nothing
  EXPECT_FALSE(getDragDropDelegate().isExternalText(d));
  EXPECT_EQ(getDragDropDelegate().registerDNDFormat("x"), 0u);
}

namespace {

class Source : public DropSource {
public:
  // Refuses a negative x, so a press at -1 stands for a source that won't start a drag there.
  bool canDragStart(const Point& p) const override { return p.x >= 0; }
};

MouseButtonEventData press(int x, int y, eMouseButton b = eMouseButtonLeft, eMouseButtonState s = eMouseButtonDown) {
  MouseButtonEventData m;
  m.position = Point{x, y};
  m.button = b;
  m.state = s;
  return m;
}

} // namespace

TEST(DropSources, PressesAndMovesDecideWhenADragStarts) {
  struct Step {
    unsigned id;
    Point at;
    // 0 means the event is not used, 1 that it is consumed while the press is pending, 2 that the
    // drag starts now.
    int expected;
  };
  struct Case {
    const char* what;
    MouseButtonEventData first;
    std::vector<Step> steps;
  };
  // The 8 is a squared distance: from (10, 10) to (12, 12) it is 4 + 4 = 8 and the drag starts,
  // while (12, 11) gives 4 + 1 = 5 and is just consumed. Starting a drag also uses up the press,
  // so the move after it gets 0.
  const std::vector<Case> cases = {
      {"a small move is consumed", press(10, 10), {{EVENT_MOUSE_MOVE, {12, 11}, 1}}},
      {"a distance of 8 starts the drag", press(10, 10), {{EVENT_MOUSE_DRAG, {12, 12}, 2}, {EVENT_MOUSE_DRAG, {20, 20}, 0}}},
      {"the right button does not", press(10, 10, eMouseButtonRight), {{EVENT_MOUSE_MOVE, {30, 30}, 0}}},
      {"a double click does not", press(10, 10, eMouseButtonLeft, eMouseButtonDoubleClick), {{EVENT_MOUSE_MOVE, {30, 30}, 0}}},
      {"the source may refuse", press(-1, 10), {{EVENT_MOUSE_MOVE, {30, 30}, 0}}},
      {"leaving forgets the press", press(10, 10), {{EVENT_MOUSE_EXIT, {10, 10}, 0}, {EVENT_MOUSE_MOVE, {30, 30}, 0}}},
      {"other mouse events keep it", press(10, 10), {{EVENT_MOUSE_WHEEL, {10, 10}, 0}, {EVENT_MOUSE_MOVE, {30, 30}, 2}}},
      {"other ids are not mouse events", press(10, 10), {{EVENT_KEY_DOWN, {30, 30}, 0}, {EVENT_MOUSE_MOVE, {30, 30}, 2}}},
  };
  for (const Case& c : cases) {
    Source s;
    MouseButtonEventData first = c.first;
    int r = s.handleDropSourceMouseEvent(EVENT_MOUSE_BUTTON, toEventData(&first));
    // Works out the answer to the press itself from the case: a left single press that the source
    // allows gets 1, others get 0.
    bool accepted = c.first.button == eMouseButtonLeft && c.first.state == eMouseButtonDown && c.first.position.x >= 0;
    EXPECT_EQ(r, accepted ? 1 : 0) << c.what;
    for (const Step& st : c.steps) {
      MouseEventData m;
      m.position = st.at;
      EXPECT_EQ(s.handleDropSourceMouseEvent(st.id, toEventData(&m)), st.expected) << c.what;
    }
  }
  // A long timeout holds a drag back however far the pointer goes.
  Source slow;
  slow.setDragStartTimeout(3600 * 1000);
  MouseButtonEventData p = press(0, 0);
  slow.handleDropSourceMouseEvent(EVENT_MOUSE_BUTTON, toEventData(&p));
  MouseEventData far;
  far.position = Point{100, 100};
  // The squared distance is 20000, far above 8, yet the answer is 1: the press is kept but the
  // time has not passed.
  EXPECT_EQ(slow.handleDropSourceMouseEvent(EVENT_MOUSE_DRAG, toEventData(&far)), 1);
  slow.setEnabled(false);
  EXPECT_EQ(slow.handleDropSourceMouseEvent(EVENT_MOUSE_BUTTON, toEventData(&p)), 0);
}
