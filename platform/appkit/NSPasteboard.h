#pragma once
// AppKit stand-in: pasteboards (an in-process store; no X11 selection
// bridge) and the drag session that moves a dragging pasteboard between
// views of this process (no X drag protocol).
//
// Types are uniform type identifiers; conformance follows the system's
// tree as far as this program needs it: UTF-8 and UTF-16 plain text conform
// to plain text, plain text to text, a file URL to a URL, everything to data.

#include "appkit/NSEvent.h"

#include <foundation/NSURL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace appkit {

class NSImage;
class NSPasteboard;
class NSView;

inline constexpr const char* kUTTypeUTF16PlainText = "public.utf16-plain-text";
inline constexpr const char* kUTTypeUTF8PlainText = "public.utf8-plain-text";
inline constexpr const char* kUTTypePlainText = "public.plain-text";
inline constexpr const char* kUTTypeText = "public.text";
inline constexpr const char* kUTTypeFileURL = "public.file-url";
inline constexpr const char* kUTTypeURL = "public.url";
inline constexpr const char* kUTTypeData = "public.data";
inline constexpr const char* NSPasteboardNameGeneral = "Apple CFPasteboard general";
inline constexpr const char* NSPasteboardNameDrag = "Apple CFPasteboard drag";

bool UTTypeConformsTo(const std::string& type, const std::string& conformsTo);

using NSData = std::vector<std::uint8_t>;

// What a pasteboard can take: the types offered and the data of each.
class NSPasteboardWriting {
public:
  virtual ~NSPasteboardWriting() = default;
  virtual std::vector<std::string> writableTypesForPasteboard(NSPasteboard* pasteboard) = 0;
  // Null when the type has no data.
  virtual const NSData* pasteboardPropertyListForType(const std::string& type) = 0;
};

class NSPasteboardItem : public NSObject, public NSPasteboardWriting {
public:
  BOOL setData_forType(NSData data, const std::string& type);
  // Null when the item holds no data of the type.
  const NSData* dataForType(const std::string& type) const;
  std::vector<std::string> types() const;
  std::vector<std::string> writableTypesForPasteboard(NSPasteboard*) override { return types(); }
  const NSData* pasteboardPropertyListForType(const std::string& type) override { return dataForType(type); }

private:
  std::vector<std::pair<std::string, NSData>> m_data;
};

// The classes readObjectsForClasses:options: can make.
enum class NSPasteboardReadingClass { NSString, NSURL, NSPasteboardItem };

class NSPasteboard : public NSObject {
public:
  static NSPasteboard* generalPasteboard();
  static NSPasteboard* pasteboardWithName(const std::string& name);
  // Empties the pasteboard; answers the new change count.
  NSInteger clearContents();
  NSInteger changeCount() const { return m_changeCount; }
  // Each object (an NSPasteboardWriting) becomes one item; NO when none did.
  BOOL writeObjects(const std::vector<NSObject*>& objects);
  BOOL canReadItemWithDataConformingToTypes(const std::vector<std::string>& types) const;
  // One object per item, of the first class in the list the item can give;
  // autoreleased (NSString, foundation::NSURL or NSPasteboardItem).
  std::vector<NSObject*> readObjectsForClasses_options(const std::vector<NSPasteboardReadingClass>& classes,
                                                       const void* options) const;
  const std::vector<NSPasteboardItem*>& pasteboardItems() const { return m_items; }
  void dealloc() override;

private:
  std::vector<NSPasteboardItem*> m_items; // retained
  NSInteger m_changeCount = 0;
};

// Dragging --------------------------------------------------------------------------------

using NSDragOperation = NSUInteger;
enum : NSDragOperation {
  NSDragOperationNone = 0,
  NSDragOperationCopy = 1,
  NSDragOperationLink = 2,
  NSDragOperationGeneric = 4,
  NSDragOperationPrivate = 8,
  NSDragOperationMove = 16,
  NSDragOperationDelete = 32,
};
using NSDraggingContext = NSInteger;
inline constexpr NSDraggingContext NSDraggingContextOutsideApplication = 0;
inline constexpr NSDraggingContext NSDraggingContextWithinApplication = 1;
using NSDraggingFormation = NSInteger;
inline constexpr NSDraggingFormation NSDraggingFormationDefault = 0;
inline constexpr NSDraggingFormation NSDraggingFormationNone = 1;
inline constexpr const char* NSDraggingImageComponentIconKey = "icon";

class NSDraggingImageComponent : public NSObject {
public:
  NSDraggingImageComponent* initWithKey(const std::string& key);
  const std::string& key() const { return m_key; }
  NSRect frame() const { return m_frame; }
  void setFrame(NSRect frame) { m_frame = frame; }
  NSImage* contents() const { return m_contents; }
  void setContents(NSImage* image);
  void dealloc() override;

private:
  std::string m_key;
  NSRect m_frame;
  NSImage* m_contents = nullptr; // retained
};

class NSDraggingItem : public NSObject {
public:
  // The writer is retained (an NSObject that is an NSPasteboardWriting).
  NSDraggingItem* initWithPasteboardWriter(NSObject* writer);
  NSObject* item() const { return m_writer; }
  NSRect draggingFrame() const { return m_frame; }
  void setDraggingFrame(NSRect frame) { m_frame = frame; }
  using ImageComponentsProvider = std::function<std::vector<NSDraggingImageComponent*>()>;
  void setImageComponentsProvider(ImageComponentsProvider provider) { m_provider = std::move(provider); }
  std::vector<NSDraggingImageComponent*> imageComponents() const { return m_provider ? m_provider() : std::vector<NSDraggingImageComponent*>{}; }
  void dealloc() override;

private:
  NSObject* m_writer = nullptr;
  NSRect m_frame;
  ImageComponentsProvider m_provider;
};

class NSDraggingSession;

class NSDraggingSource {
public:
  virtual ~NSDraggingSource() = default;
  virtual NSDragOperation draggingSession_sourceOperationMaskForDraggingContext(NSDraggingSession*,
                                                                               NSDraggingContext) = 0;
  virtual void draggingSession_endedAtPoint_operation(NSDraggingSession*, NSPoint, NSDragOperation) {}
  virtual BOOL ignoreModifierKeysForDraggingSession(NSDraggingSession*) { return NO; }
};

// What a destination learns of the drag over it.
class NSDraggingInfo {
public:
  virtual ~NSDraggingInfo() = default;
  virtual NSPoint draggingLocation() const = 0; // in the destination's window
  virtual NSDragOperation draggingSourceOperationMask() const = 0;
  virtual NSPasteboard* draggingPasteboard() const = 0;
  virtual NSWindow* draggingDestinationWindow() const = 0;
};

class NSDraggingDestination {
public:
  virtual ~NSDraggingDestination() = default;
  virtual NSDragOperation draggingEntered(NSDraggingInfo*) { return NSDragOperationNone; }
  virtual NSDragOperation draggingUpdated(NSDraggingInfo*) { return NSDragOperationNone; }
  virtual void draggingExited(NSDraggingInfo*) {}
  virtual BOOL performDragOperation(NSDraggingInfo*) { return NO; }
};

// The drag started by beginDraggingSessionWithItems:event:source: (NSView).
// It follows the mouse (its drags and release go to the session, not to the
// views): the destination is the deepest view under the pointer, in any
// window of this process, that registered dragged types and is an
// NSDraggingDestination. The release drops on it and ends the session.
class NSDraggingSession : public NSObject {
public:
  NSDraggingFormation draggingFormation() const { return m_formation; }
  void setDraggingFormation(NSDraggingFormation f) { m_formation = f; }
  NSPasteboard* draggingPasteboard() const { return m_pasteboard; }
  const std::vector<NSDraggingItem*>& items() const { return m_items; }
  NSDraggingSource* source() const { return m_source; }

  // The session that runs now, null when none.
  static NSDraggingSession* DETAIL_current();
  static NSDraggingSession* DETAIL_begin(NSView* view, const std::vector<NSDraggingItem*>& items, NSEvent* event,
                                         NSDraggingSource* source);
  // The mouse at a screen point (Cocoa coordinates): over a destination, or
  // released there.
  void DETAIL_moved(NSPoint screenPoint);
  void DETAIL_released(NSPoint screenPoint);
  void dealloc() override;

private:
  class Info;
  void leave();
  void end(NSPoint screenPoint, NSDragOperation operation);
  std::vector<NSDraggingItem*> m_items; // retained
  NSPasteboard* m_pasteboard = nullptr;  // retained
  NSDraggingSource* m_source = nullptr;
  NSObject* m_sourceObject = nullptr; // the source's view, retained while the session runs
  NSObject* m_monitor = nullptr;
  NSView* m_destination = nullptr; // retained
  NSWindow* m_destinationWindow = nullptr;
  NSPoint m_location;
  NSDragOperation m_operation = NSDragOperationNone;
  NSDraggingFormation m_formation = NSDraggingFormationDefault;
};

} // namespace appkit
