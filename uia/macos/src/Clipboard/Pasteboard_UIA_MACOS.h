#pragma once
// The framework's clipboard formats on the native pasteboards: format names
// to pasteboard types, the exchange over a pasteboard or a set of dragging
// items, and the writer that carries one dragged item.

#include <uia/ClipBoard.h>

#include "appkit/NSPasteboard.h"

#include <string>
#include <vector>

namespace QZ::UIA::COCOA {

// The native type of a format: the UTF-16 plain-text type for the text
// format, the file-URL type for file lists, the name itself otherwise.
std::string nativeTypeFor(const ClipBoardFormatHandle& handle);

enum eFlavor { eFlavorOther = 0, eFlavorText = 1, eFlavorFileURL = 2, eFlavorOwn = 3 };
int flavorFromFormatType(const std::string& type);
int flavorFromFormatHandle(const ClipBoardFormatHandle& handle);

class NativeExchangeData : public ExchangeData {
public:
  // A reader over the pasteboard.
  explicit NativeExchangeData(appkit::NSPasteboard* pasteboard);
  // A writer: to the general pasteboard (true) or into dragging items.
  NativeExchangeData(const ClipBoardFormat& format, bool toClipboard);
  ~NativeExchangeData() override;
  NativeExchangeData(const NativeExchangeData&) = delete;
  NativeExchangeData& operator=(const NativeExchangeData&) = delete;

  bool containsFormat(const ClipBoardFormatHandle& handle) const override;
  bool getFormat(ClipBoardFormat& format) const override;
  void* getOSHandle() const override { return m_pasteboard; }

  appkit::NSPasteboard* pasteboard() const { return m_pasteboard; }
  // The dragging items, handed over to the caller (retained each).
  std::vector<appkit::NSDraggingItem*> takeDraggingItems();
  bool hasDraggingItems() const { return !m_items.empty(); }

private:
  appkit::NSPasteboard* m_pasteboard = nullptr;     // retained
  std::vector<appkit::NSDraggingItem*> m_items;     // retained
};

// One dragged item in up to three representations.
class QZCocoaPasteboardItemWriter : public foundation::NSObject, public appkit::NSPasteboardWriting {
public:
  QZCocoaPasteboardItemWriter* init();
  void dealloc() override;
  std::vector<std::string> writableTypesForPasteboard(appkit::NSPasteboard*) override;
  const appkit::NSData* pasteboardPropertyListForType(const std::string& type) override { return findWritableData(type); }
  // Takes the data for the type.
  void assignWritableData_forType(appkit::NSData data, const std::string& type);
  const appkit::NSData* findWritableData(const std::string& type) const;

  // Instance variables.
  appkit::NSData* dataString = nullptr;   // owned
  appkit::NSData* dataFileURL = nullptr;  // owned
  appkit::NSData* dataInternal = nullptr; // owned
  std::string typeInternal;
};

} // namespace QZ::UIA::COCOA
