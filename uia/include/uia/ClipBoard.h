#pragma once
// Clipboard formats: typed values that convert themselves to and from the raw
// items of the platform's pasteboards. Three kinds: UTF-16 text, a list of
// files, and an internal format that carries a pointer to an in-process object
// during a drag started by this process.

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QZ::UIA {

class DragDropData;
class WindowBase;

// A format identifier; the platform maps it to its native pasteboard type.
// Each format's handle is made once, on first use, and shared.
class ClipBoardFormatHandle {
public:
  static constexpr const char* s_StdFormatPrefix = "orrery-labs.";
  static constexpr const char* s_TextFormatName = "orrery-labs.unicodetext";
  static constexpr const char* s_FileListFormatName = "orrery-labs.filelist";

  explicit ClipBoardFormatHandle(std::string name) : m_name(std::move(name)) {}
  const std::string& getName() const { return m_name; }
  bool operator==(const ClipBoardFormatHandle& other) const { return m_name == other.m_name; }

private:
  std::string m_name;
};

class ClipBoardFormat {
public:
  // The items a format writes, in order (one byte block per native item).
  struct IOContext {
    std::vector<std::vector<std::uint8_t>>* items = nullptr;
  };

  explicit ClipBoardFormat(const ClipBoardFormatHandle& handle) : m_handle(&handle) {}
  virtual ~ClipBoardFormat() = default;

  virtual bool readFromContext(IOContext& context) = 0;
  virtual bool writeToContext(IOContext& context) const = 0;
  virtual bool canAddItemsFromDataBytes() const = 0;
  virtual bool addItemFromDataBytes(const void* bytes, std::size_t size) = 0;
  virtual bool supportsMultipleItems() const { return false; }
  virtual void reserveItems(std::size_t) {}

  const ClipBoardFormatHandle& getFormatHandle() const { return *m_handle; }

private:
  const ClipBoardFormatHandle* m_handle;
};

// A format held in one raw item.
class RawDataClipBoardFormat : public ClipBoardFormat {
public:
  using ClipBoardFormat::ClipBoardFormat;

  bool readFromContext(IOContext&) override { return true; } // items arrive through addItemFromDataBytes
  // Appends one item of getRawDataSize() bytes filled by writeRawData.
  bool writeToContext(IOContext& context) const override;
  bool canAddItemsFromDataBytes() const override { return true; }
  bool addItemFromDataBytes(const void* bytes, std::size_t size) override { return readRawData(bytes, size); }

  virtual bool readRawData(const void* bytes, std::size_t size) = 0;
  virtual void writeRawData(void* destination) const = 0;
  virtual std::size_t getRawDataSize() const = 0;
};

class TextClipBoardFormat : public RawDataClipBoardFormat {
public:
  TextClipBoardFormat() : RawDataClipBoardFormat(FormatHandle()) {}
  static const ClipBoardFormatHandle& FormatHandle();

  void setValue(const std::string& utf8);
  std::string getValue() const; // valid UTF-8
  const std::u16string& getUnits() const { return m_text; }

  // The UTF-16 units up to size / 2 or the first zero unit. Line ends become
  // line feeds (CR LF and a lone CR alike), the line end of the framework's
  // text code; a leading byte-order mark is dropped.
  bool readRawData(const void* bytes, std::size_t size) override;
  void writeRawData(void* destination) const override;
  std::size_t getRawDataSize() const override { return m_text.size() * 2; }

private:
  void fixupReadData();
  std::u16string m_text;
};

// A pointer to an in-process drag payload and its source window, as two
// pointers in one 16-byte item. Pointers read from an item are accepted only
// when they are those of the drag this process started and still runs
// (DragDropManager); anything else is refused and never followed.
class InternalClipBoardFormat : public RawDataClipBoardFormat {
public:
  InternalClipBoardFormat(DragDropData* data = nullptr, WindowBase* source = nullptr)
      : RawDataClipBoardFormat(FormatHandle()), m_data(data), m_source(source) {}
  // "orrery-labs.application.internalclipboardformat." and a random UUID,
  // made once per process.
  static const ClipBoardFormatHandle& FormatHandle();

  DragDropData* getData() const { return m_data; }
  WindowBase* getSourceWindow() const { return m_source; }

  bool readRawData(const void* bytes, std::size_t size) override;
  void writeRawData(void* destination) const override;
  std::size_t getRawDataSize() const override { return kRawSize; }

  static constexpr std::size_t kRawSize = 2 * sizeof(void*);

private:
  DragDropData* m_data;
  WindowBase* m_source;
};

// File lists: one file URL per item; the conversions are the platform's.
class FileListClipBoardFormat : public ClipBoardFormat {
public:
  FileListClipBoardFormat() : ClipBoardFormat(FormatHandle()) {}
  static const ClipBoardFormatHandle& FormatHandle();

  bool readFromContext(IOContext&) override { return false; }
  bool writeToContext(IOContext& context) const override;
  bool canAddItemsFromDataBytes() const override { return true; }
  bool addItemFromDataBytes(const void* bytes, std::size_t size) override;
  bool supportsMultipleItems() const override { return true; }
  void reserveItems(std::size_t n) override { m_items.reserve(n); }

  std::vector<boost::filesystem::path> m_items;
};

// The native exchange (a pasteboard) a drag or the clipboard reads from. The
// platform supplies it; by default it holds nothing.
class ExchangeData {
public:
  virtual ~ExchangeData() = default;
  virtual bool containsFormat(const ClipBoardFormatHandle&) const { return false; }
  // Fills the format from the exchange's items; false when it has none of it.
  virtual bool getFormat(ClipBoardFormat&) const { return false; }
  virtual void* getOSHandle() const { return nullptr; }
};

// The general pasteboard (platform).
class ClipBoard {
public:
  // Replaces the pasteboard's contents with the format's items; the result
  // is not reported.
  static void setFormat(const ClipBoardFormat& format);
  // Fills the format from the pasteboard; false when it holds none of it.
  static bool getFormat(ClipBoardFormat& format);
};

} // namespace QZ::UIA
