// Native drags: started from the framework view of the last mouse event,
// and the view's dragging-destination and dragging-source callbacks turned
// into calls of the drag-and-drop manager.

#include "macos/src/Clipboard/Pasteboard_UIA_MACOS.h"
#include "macos/src/Window/DeviceContext_UIA_MACOS.h"
#include "macos/src/Window/View_UIA_MACOS.h"

#include <uia/DragDrop.h>
#include <uia/InputState.h>
#include <uia/Picture.h>
#include <uia/Window.h>

#include "appkit/NSGraphics.h"

namespace QZ::UIA {

using namespace appkit;

namespace COCOA {

namespace {

// The drag started here: its source mask and how many operations it allows.
NSDragOperation s_sourceMask = NSDragOperationNone;
// startNativeDrag sets both values before a session begins, and the source callbacks below answer
// from them.
int s_allowedCount = 0;

// Translates bit by bit and drops operations without a framework counterpart: copy plus generic
// yields eCopy alone.
unsigned effectsFromMask(NSDragOperation mask) {
  unsigned e = 0;
  if (mask & NSDragOperationCopy) e |= DragDropSupport::eCopy;
  if (mask & NSDragOperationMove) e |= DragDropSupport::eMove;
  if (mask & NSDragOperationLink) e |= DragDropSupport::eLink;
  return e;
}

NSDragOperation operationFromEffect(unsigned effect) {
  // The top bit is masked off before matching, so 0x80000002 still means move. A combination such
  // as 3 matches no case and becomes no operation.
  switch (effect & 0x7FFFFFFFu) {
  case 1: return NSDragOperationCopy;
  case 2: return NSDragOperationMove;
  case 4: return NSDragOperationLink;
  default: return NSDragOperationNone;
  }
}

DragDropSupport::DropResult resultFromOperation(NSDragOperation op) {
  // Compares the whole value, so an operation with several bits set ends up as eOther.
  switch (op) {
  case NSDragOperationNone: return DragDropSupport::eNothingDropped;
  case NSDragOperationCopy: return DragDropSupport::eCopied;
  case NSDragOperationLink: return DragDropSupport::eLinked;
  case NSDragOperationGeneric: return DragDropSupport::ePrivate;
  case NSDragOperationMove: return DragDropSupport::eMoved;
  case NSDragOperationDelete: return DragDropSupport::eDeleted;
  default: return DragDropSupport::eOther;
  }
}

// A drag that cannot start ends at once: the result, then the end of the
// drag, which runs the caller's finished callback.
void endAtOnce() {
  DragDropManager::handleDragFinishedEvent(DragDropSupport::eOther);
  DragDropManager::setDragInProgress(false);
}

// Shared path of hovering and dropping. With request set, the target is asked which effect it
// would take, given what the source allows; otherwise the data is delivered. The reader and the
// event data live on the stack, so handlers may use them only during the call.
NSDragOperation handleDragDropEvent(QZCocoaView* view, NSDraggingInfo* info, bool request) {
  if (!view->pImpl) return NSDragOperationNone;
  // The dragging location is in window coordinates, which a null source view stands for. The cast
  // below drops the fraction: 10.8 becomes 10.
  NSPoint p = view->convertPoint_fromView(info->draggingLocation(), nullptr);
  NativeExchangeData reader(info->draggingPasteboard());
  WindowBase& window = view->pImpl->getOwner();
  GP::Point position{static_cast<int>(p.x), static_cast<int>(p.y)};
  unsigned modifiers = InputState::getSyncModifierKeys();
  bool answered;
  unsigned effect;
  if (request) {
    DragDropRequestEventData d;
    d.position = position;
    d.modifiers = modifiers;
    d.exchange = &reader;
    d.allowedEffects = effectsFromMask(info->draggingSourceOperationMask());
    answered = DragDropManager::handleDragRequestEvent(&window, &d, &window);
    effect = d.dropEffect;
  } else {
    DragDropReceiveEventData d;
    d.position = position;
    d.modifiers = modifiers;
    d.exchange = &reader;
    answered = DragDropManager::handleDragReceiveEvent(&d);
    effect = d.dropEffect;
  }
  // The effect counts only if a handler answered; otherwise the drop is refused, whatever
  // dropEffect holds.
  return answered ? operationFromEffect(effect) : NSDragOperationNone;
}

} // namespace

NSDragOperation QZCocoaView::draggingEntered(NSDraggingInfo* info) { return handleDragDropEvent(this, info, true); }
NSDragOperation QZCocoaView::draggingUpdated(NSDraggingInfo* info) { return handleDragDropEvent(this, info, true); }

void QZCocoaView::draggingExited(NSDraggingInfo*) {
  DragDropLeavedEventData none;
  DragDropManager::handleDragLeavedEvent(&none);
}

BOOL QZCocoaView::performDragOperation(NSDraggingInfo* info) {
  // The drop is reported as successful only if the handler's effect maps to a real operation.
  return handleDragDropEvent(this, info, false) != NSDragOperationNone;
}

NSDragOperation QZCocoaView::draggingSession_sourceOperationMaskForDraggingContext(NSDraggingSession*,
                                                                                  NSDraggingContext) {
  return s_sourceMask;
}

void QZCocoaView::draggingSession_endedAtPoint_operation(NSDraggingSession*, NSPoint, NSDragOperation op) {
  // Reports the result first and clears the in-progress flag second, the same order as endAtOnce.
  DragDropManager::handleDragFinishedEvent(resultFromOperation(op));
  DragDropManager::setDragInProgress(false);
}

// With fewer than two allowed operations the modifier keys have nothing to choose between.
BOOL QZCocoaView::ignoreModifierKeysForDraggingSession(NSDraggingSession*) { return s_allowedCount < 2; }

} // namespace COCOA

// Builds the dragging items, checks the recorded mouse event, sets the source mask, attaches the
// picture and begins the session with the recorded view as its source. Both paths that start no
// session go through endAtOnce, so the caller still gets a result and the end of the drag.
void DragDropManager::startNativeDrag(const ClipBoardFormat& format, unsigned effects,
                                      std::shared_ptr<DragImage> image) {
  foundation::NSAutoreleasePool pool;
  COCOA::NativeExchangeData exchange(format, false);
  COCOA::DragSourceRecord& record = COCOA::dragSource();
  // The view of the last mouse event must still show a framework window:
  // a view whose window has closed is never a drag's source.
  if (!exchange.hasDraggingItems() || !record.view || !record.event || !record.view->window() ||
      record.view->window()->DETAIL_isClosed()) {
    COCOA::endAtOnce();
    return;
  }
  // Reset first, because the loop only adds to them and values of the previous drag would remain.
  // Copy and move together give a mask with both bits and a count of 2, which keeps the modifier
  // keys in effect.
  COCOA::s_sourceMask = NSDragOperationNone;
  COCOA::s_allowedCount = 0;
  for (auto [effect, op] : {std::pair{DragDropSupport::eCopy, NSDragOperationCopy},
                            {DragDropSupport::eMove, NSDragOperationMove},
                            {DragDropSupport::eLink, NSDragOperationLink}})
    if (effects & effect) {
      COCOA::s_sourceMask |= op;
      ++COCOA::s_allowedCount;
    }
  // The picture under the pointer: the caller's, or a small outline.
  Picture outline;
  const Picture* picture = image && image->picture ? image->picture.get() : nullptr;
  if (!picture) {
    outline.setAlphaChannel(true);
    if (outline.setSize(16, 8)) {
      outline.clear(0);
      // Columns 1 to 14 of the top and bottom rows, then rows 1 to 6 of the outer columns; the
      // four corner pixels stay clear.
      for (int x = 1; x < 15; ++x) outline.getRow(0)[x] = outline.getRow(7)[x] = 0xFFFFFFFFu;
      for (int y = 1; y < 7; ++y) outline.getRow(y)[0] = outline.getRow(y)[15] = 0xFFFFFFFFu;
    }
    picture = &outline;
  }
  NSImage* nsImage = DETAIL::createNSImageFromPicture(*picture, true);
  NSSize size = nsImage->size();
  NSPoint origin = record.location;
  // A location of (100, 50) with offsets (5, 3) puts the origin at (95, 53); without a caller's
  // image the origin is the recorded location itself.
  if (image) origin = NSMakePoint(origin.x - image->offsetX, origin.y + image->offsetY);
  // The providers share the image; the last one to go releases it.
  std::shared_ptr<NSImage> shared(nsImage, [](NSImage* i) { i->release(); });
  std::vector<NSDraggingItem*> items = exchange.takeDraggingItems();
  for (NSDraggingItem* item : items) {
    // Every item gets the same frame, so several dragged items lie on top of each other.
    item->setDraggingFrame(NSMakeRect(origin.x, origin.y, size.width, size.height));
    // The session may call the provider after this function has returned, so it captures the
    // shared image and the size by value and nothing by reference.
    item->setImageComponentsProvider([shared, size]() {
      auto* c = (new NSDraggingImageComponent)->initWithKey(NSDraggingImageComponentIconKey);
      c->setFrame(NSMakeRect(0, 0, size.width, size.height));
      c->setContents(shared.get());
      c->autorelease();
      return std::vector<NSDraggingImageComponent*>{c};
    });
  }
  // Set before the session begins; a failed start clears it through endAtOnce, a finished drag
  // through the ended callback.
  setDragInProgress(true);
  COCOA::QZCocoaView* view = record.view;
  NSDraggingSession* session = view->beginDraggingSessionWithItems_event_source(items, record.event, view);
  // takeDraggingItems handed over one reference per item; they are dropped here before the session
  // is tested, so the failure path leaks none.
  for (NSDraggingItem* item : items) item->release();
  if (!session) {
    COCOA::endAtOnce();
    return;
  }
  session->setDraggingFormation(NSDraggingFormationNone);
}

} // namespace QZ::UIA
