// The backend's pasteboards and native drags: type conformance, the general
// pasteboard, dragging items, the drag session's ends and the drop answers.

#include "BackendFixture.h"

#include "macos/src/Clipboard/Pasteboard_UIA_MACOS.h"

#include <uia/DragDrop.h>

#include "appkit/NSPasteboard.h"

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;

namespace {

// Conformance runs one way, from the special type to the general one: UTF-8 text is plain text,
// but plain text need not be UTF-8. A type the system does not know conforms to itself and to
// plain data, and not to another unknown type.
TEST(Pasteboard, TypeConformance) {
  struct Case {
    const char* type;
    const char* to;
    bool conforms;
  };
  const Case cases[] = {
      {kUTTypeUTF16PlainText, kUTTypePlainText, true}, {kUTTypeUTF8PlainText, kUTTypePlainText, true},
      {kUTTypeUTF8PlainText, kUTTypeText, true},       {kUTTypeUTF8PlainText, kUTTypeUTF16PlainText, false},
      {kUTTypePlainText, kUTTypeUTF8PlainText, false}, {kUTTypeFileURL, kUTTypeURL, true},
      {kUTTypeURL, kUTTypeFileURL, false},             {kUTTypeFileURL, kUTTypeText, false},
      {"orrery-labs.x", "orrery-labs.x", true},        {"orrery-labs.x", kUTTypeData, true},
      {"orrery-labs.x", "orrery-labs.y", false},
  };
  for (const Case& c : cases) EXPECT_EQ(UTTypeConformsTo(c.type, c.to), c.conforms) << c.type << " " << c.to;
  EXPECT_EQ(COCOA::flavorFromFormatHandle(TextClipBoardFormat::FormatHandle()), COCOA::eFlavorText);
  EXPECT_EQ(COCOA::flavorFromFormatHandle(FileListClipBoardFormat::FormatHandle()), COCOA::eFlavorFileURL);
  EXPECT_EQ(COCOA::flavorFromFormatHandle(InternalClipBoardFormat::FormatHandle()), COCOA::eFlavorOwn);
  // A type name outside the framework's own formats falls into the catch-all flavor.
  EXPECT_EQ(COCOA::flavorFromFormatType("public.png"), COCOA::eFlavorOther);
}

TEST(Pasteboard, TextGoesOnTheGeneralPasteboardAsOneUTF16ItemAndComesBack) {
  foundation::NSAutoreleasePool pool;
  NSPasteboard* general = NSPasteboard::generalPasteboard();
  general->clearContents();
  // The item is there to be replaced. If setting the text only added to the pasteboard, the count
  // of one and the type list below would both fail.
  auto* old = new NSPasteboardItem;
  old->setData_forType({1, 2}, "public.png");
  general->writeObjects({old});
  // Gives back the reference from new; the pasteboard holds its own for as long as it needs the
  // item.
  old->release();
  TextClipBoardFormat text;
  text.setValue("h\xC3\xA9llo");
  ClipBoard::setFormat(text);
  ASSERT_EQ(general->pasteboardItems().size(), 1u);
  EXPECT_EQ(general->pasteboardItems()[0]->types(), (std::vector<std::string>{kUTTypeUTF16PlainText}));
  // Five characters of one UTF-16 unit each make 10 bytes, so neither a byte order mark nor a
  // terminator is written. The same text takes 6 bytes in UTF-8.
  EXPECT_EQ(general->pasteboardItems()[0]->dataForType(kUTTypeUTF16PlainText)->size(), 10u);
  TextClipBoardFormat back;
  ASSERT_TRUE(ClipBoard::getFormat(back));
  EXPECT_EQ(back.getValue(), "h\xC3\xA9llo");

  // Another program's UTF-8 text conforms to plain text and is read.
  general->clearContents();
  auto* utf8 = new NSPasteboardItem;
  std::string t = "caf\xC3\xA9";
  utf8->setData_forType(NSData(t.begin(), t.end()), kUTTypeUTF8PlainText);
  general->writeObjects({utf8});
  utf8->release();
  TextClipBoardFormat read;
  // The reader works on the pasteboard it is given, here the same one that ClipBoard uses.
  COCOA::NativeExchangeData reader(general);
  EXPECT_TRUE(reader.containsFormat(TextClipBoardFormat::FormatHandle()));
  EXPECT_FALSE(reader.containsFormat(FileListClipBoardFormat::FormatHandle()));
  ASSERT_TRUE(reader.getFormat(read));
  EXPECT_EQ(read.getValue(), t);
  general->clearContents();
  // With the pasteboard emptied, getFormat has to report failure through its return value.
  TextClipBoardFormat none;
  EXPECT_FALSE(ClipBoard::getFormat(none));
}

// Both items carry the file URL type, so the type alone cannot tell them apart: the reader has to
// look at the scheme. It drops the https item without failing the whole read, and decodes %20 to a
// space in the one that stays.
TEST(Pasteboard, ForeignWebURLsAreNoFiles) {
  foundation::NSAutoreleasePool pool;
  // A named pasteboard keeps this test away from the contents of the general one.
  NSPasteboard* p = NSPasteboard::pasteboardWithName("test");
  p->clearContents();
  std::vector<NSObject*> items;
  for (const char* u : {"https://example.com/a.txt", "file:///tmp/b%20c.txt"}) {
    auto* i = new NSPasteboardItem;
    i->setData_forType(NSData(u, u + std::strlen(u)), kUTTypeFileURL);
    items.push_back(i);
  }
  p->writeObjects(items);
  // The vector holds plain pointers, so each reference from new is given back by hand once the
  // pasteboard has the items.
  for (NSObject* o : items) o->release();
  FileListClipBoardFormat files;
  COCOA::NativeExchangeData reader(p);
  ASSERT_TRUE(reader.getFormat(files));
  ASSERT_EQ(files.m_items.size(), 1u);
  EXPECT_EQ(files.m_items[0].string(), "/tmp/b c.txt");
}

// A folder's file URL ends in "/" (the file system is asked), and a path
// longer than any fixed buffer comes back whole.
TEST(Pasteboard, FileURLsOfFoldersAndOfLongPaths) {
  // mkdtemp writes the generated name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/qz-urls-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = dir;
  std::ofstream(folder + "/plain.txt") << "x";
  FileListClipBoardFormat files;
  // One path of each kind: an existing folder, an existing file and a path that does not exist.
  // Only the first gets a trailing slash; a missing path is written as it is and is no error.
  files.m_items = {folder, folder + "/plain.txt", folder + "/missing"};
  std::vector<std::vector<std::uint8_t>> written;
  // The context only points at the vector, which receives one byte array per path in the order of
  // m_items.
  ClipBoardFormat::IOContext context{&written};
  ASSERT_TRUE(files.writeToContext(context));
  ASSERT_EQ(written.size(), 3u);
  auto text = [&](std::size_t i) { return std::string(written[i].begin(), written[i].end()); };
  EXPECT_EQ(text(0), "file://" + folder + "/");
  EXPECT_EQ(text(1), "file://" + folder + "/plain.txt");
  EXPECT_EQ(text(2), "file://" + folder + "/missing");
  std::filesystem::remove_all(folder);

  // The path is five characters longer than the length and the URL another seven, so 100 gives 105
  // and 112. The larger values go past 4096 and 65536, sizes at which a fixed buffer would cut the
  // path short.
  for (std::size_t length : {100u, 4095u, 4096u, 5000u, 70000u}) {
    const std::string path = "/tmp/" + std::string(length, 'a');
    const std::string url = "file://" + path;
    FileListClipBoardFormat read;
    // The bytes are passed with their size, and the size decides where the URL ends.
    EXPECT_TRUE(read.addItemFromDataBytes(url.data(), url.size()));
    ASSERT_EQ(read.m_items.size(), 1u) << length;
    EXPECT_EQ(read.m_items[0].string(), path) << length;
  }
}

TEST(Pasteboard, DraggingItemsPerFileAndOneForAText) {
  foundation::NSAutoreleasePool pool;
  FileListClipBoardFormat files;
  files.m_items = {"/tmp/one.txt", "/tmp/two words.txt"};
  COCOA::NativeExchangeData drag(files, false);
  // The caller owns the items it takes and has to release each of them, as the loops below do.
  std::vector<NSDraggingItem*> items = drag.takeDraggingItems();
  ASSERT_EQ(items.size(), 2u);
  auto* w0 = dynamic_cast<COCOA::QZCocoaPasteboardItemWriter*>(items[0]->item());
  // The item must be the backend's own writer before its fields can be read; a null here would
  // crash the next line, hence ASSERT.
  ASSERT_NE(w0, nullptr);
  EXPECT_EQ(w0->writableTypesForPasteboard(nullptr), (std::vector<std::string>{kUTTypeFileURL}));
  auto* w1 = dynamic_cast<COCOA::QZCocoaPasteboardItemWriter*>(items[1]->item());
  std::string url(w1->dataFileURL->begin(), w1->dataFileURL->end());
  // The third slash is the start of the path itself, and the space is percent-encoded. The
  // pasteboard test above checks the way back.
  EXPECT_EQ(url, "file:///tmp/two%20words.txt");
  for (NSDraggingItem* i : items) i->release();
  TextClipBoardFormat text;
  text.setValue("x");
  COCOA::NativeExchangeData textDrag(text, false);
  items = textDrag.takeDraggingItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(dynamic_cast<COCOA::QZCocoaPasteboardItemWriter*>(items[0]->item())->writableTypesForPasteboard(nullptr),
            (std::vector<std::string>{kUTTypeUTF16PlainText}));
  for (NSDraggingItem* i : items) i->release();
}

// Stands in for the source of a drag and keeps the result of each finished one. Comparing the
// whole list in a test therefore also shows that the result came exactly once.
class ResultReceiver : public EventTarget {
public:
  bool onEvent(unsigned id, EventData* data) override {
    if (id == EVENT_DRAG_FINISHED) results.push_back(*fromEventData<DragDropSupport::DropResult>(data));
    return true;
  }
  std::vector<unsigned> results;
};

class CocoaDrag : public BackendTest {
protected:
  // A test that stops at a failed ASSERT may leave a drag open. It is ended here at a point
  // outside the windows, and the flag is cleared, before the base class takes the windows down, so
  // that the next test starts without a drag.
  void TearDown() override {
    if (auto* s = NSDraggingSession::DETAIL_current()) s->DETAIL_released(NSMakePoint(-500, -500));
    DragDropManager::setDragInProgress(false);
    BackendTest::TearDown();
  }
  // A press in the window, from which the drag starts.
  void press(BackendWindow* w, double x, double y, NSEventType type = NSEventTypeLeftMouseDown) {
    // Callers count y from the top of the content, Cocoa from the bottom. With a content height of
    // 335, a y of 10 is sent as 325. This overload also hides the key press helper of the base
    // class inside drag tests.
    double h = w->nsWindow()->contentRectForFrameRect(w->nsWindow()->frame()).size.height;
    NSApplication::sharedApplication()->sendEvent(
        NSEvent::mouseEventWithType(type, NSMakePoint(x, h - y), 0, w->nsWindow(), 1));
  }
  ResultReceiver receiver;
  // Counts the runs of the finished callback, which must be exactly one per drag, whether it
  // succeeds or not.
  int finished = 0;
};

// A view registers the type the dragging items of files and of this
// process's own drag offer, so that matching by type accepts them.
TEST_F(CocoaDrag, AViewRegistersTheTypesTheDraggingItemsOffer) {
  BackendWindow* w = make();
  const std::vector<std::string>& registered = w->view()->registeredDraggedTypes();
  foundation::NSAutoreleasePool pool;
  FileListClipBoardFormat files;
  files.m_items = {"/tmp/one.txt"};
  InternalClipBoardFormat internal;
  const ClipBoardFormat* formats[] = {&files, &internal};
  // Each format is written as a real drag would write it, and what its writer offers is compared
  // with what the view registered. One common type is enough, since AppKit offers a drag to a view
  // as soon as one type matches.
  for (const ClipBoardFormat* format : formats) {
    COCOA::NativeExchangeData drag(*format, false);
    std::vector<NSDraggingItem*> items = drag.takeDraggingItems();
    ASSERT_EQ(items.size(), 1u) << format->getFormatHandle().getName();
    auto* writer = dynamic_cast<COCOA::QZCocoaPasteboardItemWriter*>(items[0]->item());
    ASSERT_NE(writer, nullptr);
    bool accepted = false;
    for (const std::string& type : writer->writableTypesForPasteboard(nullptr))
      accepted = accepted || std::count(registered.begin(), registered.end(), type) > 0;
    EXPECT_TRUE(accepted) << format->getFormatHandle().getName();
    for (NSDraggingItem* i : items) i->release();
  }
}

// Runs a whole drag for each row: mouse down, start, two moves, mouse up. The window answers the
// request and the drop with the row's effect, and the source must then get the matching result.
TEST_F(CocoaDrag, ADropAnsweredWithAnEffectEndsWithItsResult) {
  struct Case {
    unsigned effects;
    unsigned answer; // the framework's effect; 0: the window does not take the drag
    // The AppKit mask made from the effects: copy is 1, link is 2 and move is 16, so copy with
    // move is 17.
    NSDragOperation offered;
    // True where the source allows a single effect, as modifier keys then have nothing to choose
    // between; false for copy with move.
    bool ignoresModifiers;
    unsigned result;
  };
  // The row answering 3 takes the request and still ends with nothing dropped: accepting is not
  // enough, the answer must also stand for one result. In the last row the window refuses the
  // request itself.
  const Case cases[] = {
      {DragDropSupport::eCopy | DragDropSupport::eMove, DragDropSupport::eMove, 17, false, DragDropSupport::eMoved},
      {DragDropSupport::eCopy, DragDropSupport::eCopy, 1, true, DragDropSupport::eCopied},
      {DragDropSupport::eLink, DragDropSupport::eLink, 2, true, DragDropSupport::eLinked},
      {DragDropSupport::eCopy | DragDropSupport::eMove, 3, 17, false, DragDropSupport::eNothingDropped},
      {DragDropSupport::eCopy, 0, 1, true, DragDropSupport::eNothingDropped},
  };
  BackendWindow* w = make("Drops");
  for (const Case& c : cases) {
    // The records are emptied for each row, because the checks at the end compare the whole list
    // and the exact count.
    receiver.results.clear();
    finished = 0;
    unsigned requests = 0;
    // Set anew for each row, since it refers to this row's case and to its own request counter.
    w->handlers[EVENT_DRAG_REQUEST] = [&](EventData* d) {
      auto* r = fromEventData<DragDropRequestEventData>(d);
      EXPECT_EQ(r->allowedEffects, c.effects);
      EXPECT_TRUE(r->exchange && r->exchange->containsFormat(TextClipBoardFormat::FormatHandle()));
      ++requests;
      // Returning false leaves dropEffect and target untouched, which is how a window declines a
      // drag.
      if (!c.answer) return false;
      r->dropEffect = c.answer;
      r->target = w;
      return true;
    };
    w->handlers[EVENT_DRAG_DROP] = [&](EventData* d) {
      fromEventData<DragDropReceiveEventData>(d)->dropEffect = c.answer;
      return true;
    };
    // The drag starts from the view of the last mouse event, so a press has to come before it.
    press(w, 10, 10);
    TextClipBoardFormat text;
    text.setValue("dragged");
    // Returns while the drag is still open: the session and the in-progress flag can be examined
    // here, and the result arrives only with the mouse up.
    DragDropManager::DoDragAsyncWithCallback(&receiver, text, c.effects, nullptr, [&] { ++finished; });
    NSDraggingSession* s = NSDraggingSession::DETAIL_current();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(DragDropManager::isDragInProgress());
    EXPECT_EQ(w->view()->draggingSession_sourceOperationMaskForDraggingContext(s, 0), c.offered);
    EXPECT_EQ(w->view()->ignoreModifierKeysForDraggingSession(s), c.ignoresModifiers);
    press(w, 40, 30, NSEventTypeLeftMouseDragged);
    press(w, 50, 30, NSEventTypeLeftMouseDragged);
    press(w, 50, 30, NSEventTypeLeftMouseUp);
    // Each move may ask the window again, so this is a lower bound and not an exact count.
    EXPECT_GE(requests, 2u);
    EXPECT_EQ(NSDraggingSession::DETAIL_current(), nullptr);
    EXPECT_EQ(receiver.results, (std::vector<unsigned>{c.result})) << c.answer;
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(DragDropManager::isDragInProgress());
  }
}

// The point lies far outside the window, so no view is asked. The source must still hear of the
// end, or it would wait for a result that does not come.
TEST_F(CocoaDrag, ADragThatEndsOutsideAnyTargetDropsNothing) {
  BackendWindow* w = make("Outside");
  press(w, 10, 10);
  TextClipBoardFormat text;
  text.setValue("x");
  DragDropManager::DoDragAsyncWithCallback(&receiver, text, DragDropSupport::eCopy, nullptr, [&] { ++finished; });
  ASSERT_NE(NSDraggingSession::DETAIL_current(), nullptr);
  press(w, 5000, 5000, NSEventTypeLeftMouseDragged);
  press(w, 5000, 5000, NSEventTypeLeftMouseUp);
  EXPECT_EQ(receiver.results, (std::vector<unsigned>{DragDropSupport::eNothingDropped}));
  EXPECT_EQ(finished, 1);
}

// A drag that never opens a session reports eOther, unlike one that ran and was refused, which
// reports eNothingDropped. Result and callback both come without any mouse up, so a caller waiting
// for the callback is not left hanging.
TEST_F(CocoaDrag, ADragThatCannotStartEndsAndRunsTheFinishedCallback) {
  // No items: a file list without files.
  BackendWindow* w = make("Nothing");
  press(w, 10, 10);
  FileListClipBoardFormat empty;
  DragDropManager::DoDragAsyncWithCallback(&receiver, empty, DragDropSupport::eCopy, nullptr, [&] { ++finished; });
  EXPECT_EQ(NSDraggingSession::DETAIL_current(), nullptr);
  EXPECT_EQ(receiver.results, (std::vector<unsigned>{DragDropSupport::eOther}));
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(DragDropManager::isDragInProgress());

  // The view of the last mouse event has gone with its window: no drag
  // reaches it.
  receiver.results.clear();
  finished = 0;
  // Destroying the window is not enough, as autoreleased references and pending run loop work can
  // keep the view alive. The pool is drained and the loop run until idle, so that the view is gone
  // when the second drag looks for it. From here on w must not be used.
  w->destroy();
  foundation::NSAutoreleasePool::drainThreadDefault();
  corefoundation::testing::runUntilIdle();
  TextClipBoardFormat text;
  text.setValue("x");
  // There is text to drag this time, so only the lost view can stop the start.
  DragDropManager::DoDragAsyncWithCallback(&receiver, text, DragDropSupport::eCopy, nullptr, [&] { ++finished; });
  EXPECT_EQ(NSDraggingSession::DETAIL_current(), nullptr);
  EXPECT_EQ(receiver.results, (std::vector<unsigned>{DragDropSupport::eOther}));
  EXPECT_EQ(finished, 1);
}

} // namespace
