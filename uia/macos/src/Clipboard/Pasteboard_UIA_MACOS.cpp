/*
 * Carries clipboard formats between the framework and the native pasteboards. A format's name
 * gives its native type, and the type's flavour decides which object classes are read back.
 * Writing asks the format for its byte items and either puts them on the general pasteboard at
 * once or wraps each in a writer inside a dragging item, which the caller then takes. Reading
 * checks that the type is present, then feeds the bytes of each object to the format.
 */
#include "macos/src/Clipboard/Pasteboard_UIA_MACOS.h"

#include "foundation/NSObject.h"

#include <algorithm>

namespace QZ::UIA {

using namespace appkit;

namespace COCOA {

std::string nativeTypeFor(const ClipBoardFormatHandle& h) {
  if (h.getName() == ClipBoardFormatHandle::s_TextFormatName) return kUTTypeUTF16PlainText;
  if (h.getName() == ClipBoardFormatHandle::s_FileListFormatName) return kUTTypeFileURL;
  return h.getName();
}

int flavorFromFormatType(const std::string& type) {
  if (type == kUTTypeUTF16PlainText) return eFlavorText;
  if (type == kUTTypeFileURL) return eFlavorFileURL;
  // Own formats are recognised by their prefix alone. Anything else is eFlavorOther, which can
  // still be written to the clipboard but is refused for dragging and by getFormat.
  if (type.rfind(ClipBoardFormatHandle::s_StdFormatPrefix, 0) == 0) return eFlavorOwn;
  return eFlavorOther;
}

int flavorFromFormatHandle(const ClipBoardFormatHandle& h) { return flavorFromFormatType(nativeTypeFor(h)); }

// The writer -----------------------------------------------------------------------------

QZCocoaPasteboardItemWriter* QZCocoaPasteboardItemWriter::init() {
  dataString = dataFileURL = dataInternal = nullptr;
  typeInternal.clear();
  return this;
}

void QZCocoaPasteboardItemWriter::dealloc() {
  delete dataString;
  delete dataFileURL;
  delete dataInternal;
  dataString = dataFileURL = dataInternal = nullptr;
  typeInternal.clear();
  NSObject::dealloc();
}

std::vector<std::string> QZCocoaPasteboardItemWriter::writableTypesForPasteboard(NSPasteboard*) {
  std::vector<std::string> types;
  // Offers only the slots that have been filled; the order matters, because a pasteboard takes
  // earlier types as preferred.
  if (dataFileURL) types.push_back(kUTTypeFileURL);
  if (dataString) types.push_back(kUTTypeUTF16PlainText);
  if (dataInternal && !typeInternal.empty()) types.push_back(typeInternal);
  return types;
}

namespace {
// The three plain-text types share one slot, so assigning data under one of them replaces what
// another had stored.
bool isText(const std::string& t) { return t == kUTTypeUTF16PlainText || t == kUTTypeUTF8PlainText || t == kUTTypePlainText; }
// The data arrives by value, so deleting the old slot cannot invalidate it.
void replace(NSData*& slot, NSData data) {
  delete slot;
  slot = new NSData(std::move(data));
}
} // namespace

void QZCocoaPasteboardItemWriter::assignWritableData_forType(NSData data, const std::string& type) {
  if (type == kUTTypeFileURL) replace(dataFileURL, std::move(data));
  else if (isText(type)) replace(dataString, std::move(data));
  else {
    // There is one slot for other types: a second such type replaces both the data and the name of
    // the first.
    replace(dataInternal, std::move(data));
    typeInternal = type;
  }
}

const NSData* QZCocoaPasteboardItemWriter::findWritableData(const std::string& type) const {
  if (type == kUTTypeFileURL) return dataFileURL;
  if (isText(type)) return dataString;
  if (!typeInternal.empty() && type == typeInternal) return dataInternal;
  return nullptr;
}

// The exchange ---------------------------------------------------------------------------

NativeExchangeData::NativeExchangeData(NSPasteboard* pasteboard) : m_pasteboard(foundation::objc_retain(pasteboard)) {}

NativeExchangeData::NativeExchangeData(const ClipBoardFormat& format, bool toClipboard) {
  std::string type = nativeTypeFor(format.getFormatHandle());
  std::vector<std::vector<std::uint8_t>> items;
  ClipBoardFormat::IOContext context{&items};
  if (toClipboard) {
    m_pasteboard = foundation::objc_retain(NSPasteboard::generalPasteboard());
    // Cleared before the format is asked for its data, so a format that yields nothing leaves the
    // clipboard empty.
    m_pasteboard->clearContents();
    bool written = false;
    if (format.writeToContext(context)) {
      foundation::NSAutoreleasePool pool;
      std::vector<NSObject*> objects;
      for (auto& bytes : items) {
        auto* item = new NSPasteboardItem;
        item->setData_forType(std::move(bytes), type);
        objects.push_back(item);
      }
      written = !objects.empty() && m_pasteboard->writeObjects(objects);
      // Drops the references from creation, whether or not the write succeeded.
      for (NSObject* o : objects) o->release();
    }
    // A null pasteboard marks the failed write and keeps the destructor from releasing it a second
    // time.
    if (!written) {
      m_pasteboard->release();
      m_pasteboard = nullptr;
    }
    return;
  }
  // Dragging items: one list per flavour, item i of each in writer i.
  int flavor = flavorFromFormatType(type);
  // Leaves m_items empty when there is nothing to drag; startNativeDrag tests this through
  // hasDraggingItems.
  if (flavor == eFlavorOther || !format.writeToContext(context) || items.empty()) return;
  for (auto& bytes : items) {
    auto* writer = (new QZCocoaPasteboardItemWriter)->init();
    writer->assignWritableData_forType(std::move(bytes), type);
    auto* item = (new NSDraggingItem)->initWithPasteboardWriter(writer);
    // The dragging item holds the writer from here on.
    writer->release();
    // A provisional frame; startNativeDrag replaces it once the size of the drag picture is known.
    item->setDraggingFrame(NSMakeRect(0, 0, 16, 8));
    m_items.push_back(item);
  }
}

NativeExchangeData::~NativeExchangeData() {
  foundation::objc_release(m_pasteboard);
  for (NSDraggingItem* i : m_items) i->release();
}

std::vector<NSDraggingItem*> NativeExchangeData::takeDraggingItems() {
  std::vector<NSDraggingItem*> out;
  // The swap empties m_items, so the destructor no longer releases these items and the caller must
  // release each one.
  out.swap(m_items);
  return out;
}

bool NativeExchangeData::containsFormat(const ClipBoardFormatHandle& h) const {
  if (!m_pasteboard) return false;
  std::string type = nativeTypeFor(h);
  // Text counts as present under any of the three plain-text types, not just the UTF-16 one the
  // framework writes.
  if (flavorFromFormatType(type) == eFlavorText)
    return m_pasteboard->canReadItemWithDataConformingToTypes({kUTTypeUTF16PlainText, kUTTypeUTF8PlainText, kUTTypePlainText});
  return m_pasteboard->canReadItemWithDataConformingToTypes({type});
}

bool NativeExchangeData::getFormat(ClipBoardFormat& f) const {
  if (!m_pasteboard || !containsFormat(f.getFormatHandle())) return false;
  std::string type = nativeTypeFor(f.getFormatHandle());
  int flavor = flavorFromFormatType(type);
  // The specific class comes first and the plain pasteboard item second, as a fallback that
  // supplies the raw bytes of the type.
  std::vector<NSPasteboardReadingClass> classes;
  switch (flavor) {
  case eFlavorText: classes = {NSPasteboardReadingClass::NSString, NSPasteboardReadingClass::NSPasteboardItem}; break;
  case eFlavorFileURL: classes = {NSPasteboardReadingClass::NSURL, NSPasteboardReadingClass::NSPasteboardItem}; break;
  case eFlavorOwn: classes = {NSPasteboardReadingClass::NSPasteboardItem}; break;
  default: return false;
  }
  foundation::NSAutoreleasePool pool;
  std::vector<NSObject*> objects = m_pasteboard->readObjectsForClasses_options(classes, nullptr);
  f.reserveItems(objects.size());
  bool any = false;
  for (NSObject* o : objects) {
    bool added = false;
    if (auto* s = dynamic_cast<NSString*>(o); s && flavor == eFlavorText) {
      const std::u16string& u = s->units();
      // Units are 16 bits wide and the format takes a byte count: three units are passed as 6
      // bytes. An empty string is not added.
      if (!u.empty()) added = f.addItemFromDataBytes(u.data(), u.size() * 2);
    } else if (auto* url = dynamic_cast<foundation::NSURL*>(o); url && flavor == eFlavorFileURL) {
      const std::string& text = url->absoluteText();
      added = f.addItemFromDataBytes(text.data(), text.size());
    } else if (auto* item = dynamic_cast<NSPasteboardItem*>(o)) {
      if (const NSData* d = item->dataForType(type)) added = f.addItemFromDataBytes(d->data(), d->size());
    }
    any = any || added;
    // A single-item format stops at the first object it accepts, not the first one read: if object
    // 0 is empty and object 1 is accepted, object 1 is used.
    if (added && !f.supportsMultipleItems()) break;
  }
  return any;
}

} // namespace COCOA

// The general pasteboard -------------------------------------------------------------------

void ClipBoard::setFormat(const ClipBoardFormat& format) { COCOA::NativeExchangeData writer(format, true); }

bool ClipBoard::getFormat(ClipBoardFormat& format) {
  foundation::NSAutoreleasePool pool;
  COCOA::NativeExchangeData reader(NSPasteboard::generalPasteboard());
  return reader.getFormat(format);
}

} // namespace QZ::UIA
