/*
 * Keeps typed data on named pasteboards and runs drags that carry such data from one view to
 * another. Writing asks each object for its types and stores one item per object; reading walks
 * the items and turns stored bytes back into strings, URLs or the items themselves. A drag fills
 * the drag pasteboard, then takes over mouse events through a local monitor. Moves pick the
 * destination view and ask it for an operation, the release performs or abandons the drop, and the
 * source hears of the end last. One static pointer holds the running session, so a second drag
 * cannot start meanwhile.
 */
#include "appkit/NSPasteboard.h"

#include "appkit/NSApplication.h"
#include "appkit/NSGraphics.h"
#include "appkit/NSView.h"

#include <algorithm>
#include <map>

namespace appkit {

// Types ---------------------------------------------------------------------------------

bool UTTypeConformsTo(const std::string& type, const std::string& to) {
  // Each type has one parent here, and the loop below ends only because the table has no cycle.
  static const std::map<std::string, std::string> parent = {
      {kUTTypeUTF16PlainText, kUTTypePlainText}, {kUTTypeUTF8PlainText, kUTTypePlainText},
      {kUTTypePlainText, kUTTypeText},           {kUTTypeText, kUTTypeData},
      {kUTTypeFileURL, kUTTypeURL},              {kUTTypeURL, kUTTypeData},
  };
  // UTF-16 text asked about kUTTypeText climbs to plain text, then to text, and matches. A type
  // missing from the table conforms to itself and, unless empty, to kUTTypeData.
  for (std::string t = type;;) {
    if (t == to) return true;
    auto it = parent.find(t);
    if (it == parent.end()) return to == kUTTypeData && !type.empty();
    t = it->second;
  }
}

// Items ---------------------------------------------------------------------------------

BOOL NSPasteboardItem::setData_forType(NSData data, const std::string& type) {
  if (type.empty()) return NO;
  for (auto& [t, d] : m_data)
    if (t == type) {
      // Replacing the data keeps the type's place in the list, so types() stays in the order of
      // first insertion.
      d = std::move(data);
      return YES;
    }
  m_data.emplace_back(type, std::move(data));
  return YES;
}

// The pointer leads into the item's own storage: use it before the item is changed or released.
// Null means the type is absent, while present but empty data gives a valid pointer.
const NSData* NSPasteboardItem::dataForType(const std::string& type) const {
  for (const auto& [t, d] : m_data)
    if (t == type) return &d;
  return nullptr;
}

std::vector<std::string> NSPasteboardItem::types() const {
  std::vector<std::string> out;
  for (const auto& entry : m_data) out.push_back(entry.first);
  return out;
}

// Pasteboards ---------------------------------------------------------------------------

NSPasteboard* NSPasteboard::generalPasteboard() { return pasteboardWithName(NSPasteboardNameGeneral); }

NSPasteboard* NSPasteboard::pasteboardWithName(const std::string& name) {
  // The pasteboards live for the whole process.
  static auto* boards = new std::map<std::string, NSPasteboard*>;
  // Indexing inserts a null entry for a new name, which the next line fills. Later calls with that
  // name return the same object, and callers get no reference of their own.
  NSPasteboard*& p = (*boards)[name];
  if (!p) p = new NSPasteboard;
  return p;
}

// The change count goes up even when there was nothing to clear.
NSInteger NSPasteboard::clearContents() {
  for (NSPasteboardItem* i : m_items) i->release();
  m_items.clear();
  return ++m_changeCount;
}

// Items are appended to those already present, so a caller who wants to replace the contents calls
// clearContents first. However many objects are written, the change count rises by one, and not at
// all if none gave data.
BOOL NSPasteboard::writeObjects(const std::vector<NSObject*>& objects) {
  BOOL any = NO;
  for (NSObject* o : objects) {
    auto* writer = dynamic_cast<NSPasteboardWriting*>(o);
    // The cast also yields null for a null object, so null entries are skipped like objects that
    // cannot write.
    if (!writer) continue;
    auto* item = new NSPasteboardItem;
    for (const std::string& t : writer->writableTypesForPasteboard(this))
      if (const NSData* d = writer->pasteboardPropertyListForType(t)) item->setData_forType(*d, t);
    if (item->types().empty()) {
      item->release();
      continue;
    }
    // The reference from new passes to m_items; clearContents releases it.
    m_items.push_back(item);
    any = YES;
  }
  if (any) ++m_changeCount;
  return any;
}

BOOL NSPasteboard::canReadItemWithDataConformingToTypes(const std::vector<std::string>& types) const {
  for (NSPasteboardItem* i : m_items)
    for (const std::string& have : i->types())
      for (const std::string& want : types)
        if (UTTypeConformsTo(have, want)) return YES;
  return NO;
}

namespace {

NSString* stringOf(const NSPasteboardItem* item) {
  if (const NSData* d = item->dataForType(kUTTypeUTF16PlainText)) {
    // The bytes are read low byte first: 0x41 0x00 becomes 0x0041. The halved size drops an odd
    // last byte, so five bytes give two units.
    std::u16string units(d->size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>((*d)[2 * i] | ((*d)[2 * i + 1] << 8));
    auto* s = (new NSString)->initWithCharacters_length(units.data(), units.size());
    s->autorelease();
    return s;
  }
  for (const char* t : {kUTTypeUTF8PlainText, kUTTypePlainText})
    if (const NSData* d = item->dataForType(t)) {
      // The copy supplies the terminating zero that c_str() needs and the stored bytes need not
      // have.
      std::string text(d->begin(), d->end());
      return NSString::stringWithUTF8String(text.c_str());
    }
  return nullptr;
}

// A file URL wins over a plain URL when the item holds both.
foundation::NSURL* urlOf(const NSPasteboardItem* item) {
  for (const char* t : {kUTTypeFileURL, kUTTypeURL})
    if (const NSData* d = item->dataForType(t)) {
      std::string text(d->begin(), d->end());
      return foundation::NSURL::URLWithString(NSString::stringWithUTF8String(text.c_str()));
    }
  return nullptr;
}

} // namespace

std::vector<NSObject*> NSPasteboard::readObjectsForClasses_options(const std::vector<NSPasteboardReadingClass>& classes,
                                                                   const void*) const {
  std::vector<NSObject*> out;
  for (NSPasteboardItem* item : m_items) {
    // The caller's order of classes is the preference: the first one that yields an object wins,
    // so an item adds at most one result, and an unreadable item adds none.
    for (NSPasteboardReadingClass c : classes) {
      NSObject* o = nullptr;
      switch (c) {
      case NSPasteboardReadingClass::NSString: o = stringOf(item); break;
      case NSPasteboardReadingClass::NSURL: o = urlOf(item); break;
      case NSPasteboardReadingClass::NSPasteboardItem:
        // This keeps the item alive for the caller until the pool drains, even if the pasteboard
        // is cleared before then.
        item->retain();
        item->autorelease();
        o = item;
        break;
      }
      if (o) {
        out.push_back(o);
        break;
      }
    }
  }
  return out;
}

void NSPasteboard::dealloc() {
  clearContents();
  NSObject::dealloc();
}

// Dragging ------------------------------------------------------------------------------

NSDraggingImageComponent* NSDraggingImageComponent::initWithKey(const std::string& key) {
  m_key = key;
  return this;
}

void NSDraggingImageComponent::setContents(NSImage* image) {
  // Retaining first matters when the same image is set again: releasing first could free it.
  foundation::objc_retain(image);
  foundation::objc_release(m_contents);
  m_contents = image;
}

void NSDraggingImageComponent::dealloc() {
  foundation::objc_release(m_contents);
  NSObject::dealloc();
}

NSDraggingItem* NSDraggingItem::initWithPasteboardWriter(NSObject* writer) {
  m_writer = foundation::objc_retain(writer);
  return this;
}

void NSDraggingItem::dealloc() {
  foundation::objc_release(m_writer);
  NSObject::dealloc();
}

namespace {
NSDraggingSession* s_current = nullptr;
} // namespace

// What a destination sees of the drag. It is built on the stack for a single callback and refers
// to the session, so a destination must not keep the pointer. The location is in the destination
// window's coordinates, or the screen's while there is no such window.
class NSDraggingSession::Info : public NSDraggingInfo {
public:
  explicit Info(const NSDraggingSession& s) : m_s(s) {}
  NSPoint draggingLocation() const override {
    return m_s.m_destinationWindow ? m_s.m_destinationWindow->convertPointFromScreen(m_s.m_location) : m_s.m_location;
  }
  NSDragOperation draggingSourceOperationMask() const override {
    if (!m_s.m_source) return NSDragOperationNone;
    return m_s.m_source->draggingSession_sourceOperationMaskForDraggingContext(
        const_cast<NSDraggingSession*>(&m_s), NSDraggingContextWithinApplication);
  }
  NSPasteboard* draggingPasteboard() const override { return m_s.m_pasteboard; }
  NSWindow* draggingDestinationWindow() const override { return m_s.m_destinationWindow; }

private:
  const NSDraggingSession& m_s;
};

NSDraggingSession* NSDraggingSession::DETAIL_current() { return s_current; }

NSDraggingSession* NSDraggingSession::DETAIL_begin(NSView* view, const std::vector<NSDraggingItem*>& items,
                                                   NSEvent* event, NSDraggingSource* source) {
  if (!view || !event || items.empty() || s_current) return nullptr;
  auto* s = new NSDraggingSession;
  s->m_source = source;
  // The view is held until end() has told the source; the source pointer itself is not retained.
  s->m_sourceObject = foundation::objc_retain(view);
  s->m_pasteboard = foundation::objc_retain(NSPasteboard::pasteboardWithName(NSPasteboardNameDrag));
  s->m_pasteboard->clearContents();
  std::vector<NSObject*> writers;
  for (NSDraggingItem* i : items) {
    s->m_items.push_back(foundation::objc_retain(i));
    writers.push_back(i->item());
  }
  s->m_pasteboard->writeObjects(writers);
  s_current = s;
  // The mouse belongs to the drag until the release.
  constexpr NSEventMask mask = NSEventMaskFromType(NSEventTypeLeftMouseDragged) |
                               NSEventMaskFromType(NSEventTypeLeftMouseUp) |
                               NSEventMaskFromType(NSEventTypeRightMouseDragged) |
                               NSEventMaskFromType(NSEventTypeRightMouseUp) | NSEventMaskFromType(NSEventTypeMouseMoved);
  s->m_monitor = NSEvent::addLocalMonitorForEventsMatchingMask_handler(mask, [s](NSEvent* e) -> NSEvent* {
    NSWindow* w = e->window();
    NSPoint p = w ? w->convertPointToScreen(e->locationInWindow()) : e->locationInWindow();
    if (e->type() == NSEventTypeLeftMouseUp || e->type() == NSEventTypeRightMouseUp) s->DETAIL_released(p);
    else s->DETAIL_moved(p);
    // Returning null swallows the event, so no view sees the mouse while the drag runs.
    return nullptr;
  });
  s->m_monitor->retain();
  return s;
}

namespace {
// The deepest view under the screen point that takes drags.
NSView* destinationAt(NSPoint screen, NSWindow*& window) {
  window = nullptr;
  NSApplication* app = NSAppOrNull();
  if (!app) return nullptr;
  std::vector<NSWindow*> list = app->windows();
  // Windows are tried from the end of the list. The first visible one whose content holds the
  // point settles the search: if no view there takes drags, the result is null and windows further
  // on are not tried.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    NSWindow* w = *it;
    if (!w->isVisible() || !w->contentView()) continue;
    NSRect content = w->contentRectForFrameRect(w->frame());
    if (!coregraphics::CGRectContainsPoint(content, screen)) continue;
    window = w;
    for (NSView* v = w->contentView()->hitTest(w->convertPointFromScreen(screen)); v; v = v->superview())
      if (!v->registeredDraggedTypes().empty() && dynamic_cast<NSDraggingDestination*>(v)) return v;
    return nullptr;
  }
  return nullptr;
}
} // namespace

void NSDraggingSession::leave() {
  if (!m_destination) return;
  NSView* old = m_destination;
  // Cleared before the callback, so a nested call to leave() returns at once. The local pointer
  // still carries the reference, released after draggingExited.
  m_destination = nullptr;
  Info info(*this);
  if (auto* d = dynamic_cast<NSDraggingDestination*>(old)) d->draggingExited(&info);
  old->release();
  m_operation = NSDragOperationNone;
}

void NSDraggingSession::DETAIL_moved(NSPoint screen) {
  // A callback below may end the session and drop its running reference; this one keeps the object
  // valid until the method returns.
  retain();
  m_location = screen;
  NSWindow* window = nullptr;
  NSView* v = destinationAt(screen, window);
  if (v != m_destination) {
    // The old view is told before m_destinationWindow changes, so it still gets locations in its
    // own window.
    leave();
    if (v) {
      m_destination = foundation::objc_retain(v);
      m_destinationWindow = window;
      Info info(*this);
      m_operation = dynamic_cast<NSDraggingDestination*>(v)->draggingEntered(&info);
    }
  } else if (v) {
    m_destinationWindow = window;
    Info info(*this);
    m_operation = dynamic_cast<NSDraggingDestination*>(v)->draggingUpdated(&info);
  }
  release();
}

void NSDraggingSession::DETAIL_released(NSPoint screen) {
  retain();
  // Brings the destination and its operation up to date for the release point, which may differ
  // from the last move.
  DETAIL_moved(screen);
  NSDragOperation op = NSDragOperationNone;
  if (m_destination && m_operation != NSDragOperationNone) {
    NSView* v = m_destination;
    v->retain();
    Info info(*this);
    // A destination that declines here leaves op at none, which is what the source is then told.
    // This path sends no draggingExited; the else branch does, through leave().
    if (dynamic_cast<NSDraggingDestination*>(v)->performDragOperation(&info)) op = m_operation;
    m_destination = nullptr;
    v->release(); // the session's reference
    v->release();
  } else {
    leave();
  }
  end(screen, op);
  release();
}

void NSDraggingSession::end(NSPoint screen, NSDragOperation op) {
  // A repeated call stops here, so the source is told once and the running reference is released
  // once.
  if (s_current != this) return;
  // Cleared before the source is told, so the source may begin a new drag from its callback.
  s_current = nullptr;
  if (m_monitor) {
    NSEvent::removeMonitor(m_monitor);
    m_monitor->release();
    m_monitor = nullptr;
  }
  if (m_source) m_source->draggingSession_endedAtPoint_operation(this, screen, op);
  foundation::objc_release(m_sourceObject);
  m_sourceObject = nullptr;
  release(); // the running session's reference
}

void NSDraggingSession::dealloc() {
  for (NSDraggingItem* i : m_items) i->release();
  foundation::objc_release(m_pasteboard);
  foundation::objc_release(m_destination);
  NSObject::dealloc();
}

// The view's side -----------------------------------------------------------------------

NSDraggingSession* NSView::beginDraggingSessionWithItems_event_source(const std::vector<NSDraggingItem*>& items,
                                                                      NSEvent* event, NSDraggingSource* source) {
  return NSDraggingSession::DETAIL_begin(this, items, event, source);
}

} // namespace appkit
