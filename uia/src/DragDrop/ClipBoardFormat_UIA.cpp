/*
 * Turns clipboard and drag payloads into raw bytes and back. writeToContext appends an item of the
 * format's size and lets writeRawData fill it; readRawData rebuilds the value from such bytes.
 * Text travels as UTF-16 units and is normalised on reading, while the internal format carries
 * just two pointers, which mean something only inside this process.
 */
#include <uia/ClipBoard.h>
#include <uia/DragDrop.h>

#include <gp/StringUtil.h>
#include <gp/UUID.h>

#include <cstring>

namespace QZ::UIA {

bool RawDataClipBoardFormat::writeToContext(IOContext& context) const {
  if (!context.items) return false;
  context.items->emplace_back(getRawDataSize());
  if (!context.items->back().empty()) writeRawData(context.items->back().data());
  return true;
}

const ClipBoardFormatHandle& TextClipBoardFormat::FormatHandle() {
  static const ClipBoardFormatHandle handle(ClipBoardFormatHandle::s_TextFormatName);
  return handle;
}

void TextClipBoardFormat::setValue(const std::string& utf8) {
  m_text = GP::details::utf_to_utf<char16_t, char>::apply(utf8);
}

std::string TextClipBoardFormat::getValue() const { return GP::StringUtil::fromUTF_filter(m_text); }

bool TextClipBoardFormat::readRawData(const void* bytes, std::size_t size) {
  m_text.clear();
  // An odd trailing byte is dropped: 7 bytes give 3 units. Null bytes give empty text, and the
  // read still succeeds.
  const std::size_t units = bytes ? size / 2 : 0;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u;
    std::memcpy(&u, p + 2 * i, 2); // items need not be aligned
    if (u == 0) break;
    m_text.push_back(u);
  }
  fixupReadData();
  return true;
}

void TextClipBoardFormat::fixupReadData() {
  std::u16string fixed;
  fixed.reserve(m_text.size());
  // A leading byte order mark is skipped. For example, the five units a, CR, LF, CR, b come out as
  // the four units a, LF, LF, b.
  std::size_t i = (!m_text.empty() && m_text[0] == 0xFEFF) ? 1 : 0;
  for (; i < m_text.size(); ++i) {
    char16_t u = m_text[i];
    if (u == u'\r') {
      // The framework's text code breaks lines at line feeds and drops
      // carriage returns: CR LF and a lone CR both become one LF.
      if (i + 1 < m_text.size() && m_text[i + 1] == u'\n') ++i;
      u = u'\n';
    }
    fixed.push_back(u);
  }
  m_text.swap(fixed);
}

void TextClipBoardFormat::writeRawData(void* destination) const {
  // Zeroing first leaves whatever lies beyond the text as zeros, which readRawData takes as the
  // end.
  std::memset(destination, 0, getRawDataSize());
  std::memcpy(destination, m_text.data(), m_text.size() * 2);
}

const ClipBoardFormatHandle& InternalClipBoardFormat::FormatHandle() {
  // The random id is drawn once per process, so the name stays constant here yet differs from that
  // of another running instance.
  static const ClipBoardFormatHandle handle = [] {
    GP::UUID id;
    id.generateRandom();
    return ClipBoardFormatHandle(std::string(ClipBoardFormatHandle::s_StdFormatPrefix) +
                                 "application.internalclipboardformat." + id.toString());
  }();
  return handle;
}

bool InternalClipBoardFormat::readRawData(const void* bytes, std::size_t size) {
  // Cleared before the checks, so a refused item leaves no pointers from an earlier read behind.
  m_data = nullptr;
  m_source = nullptr;
  if (!bytes || size != kRawSize) return false;
  DragDropData* data = nullptr;
  WindowBase* source = nullptr;
  std::memcpy(&data, bytes, sizeof data);
  std::memcpy(&source, static_cast<const unsigned char*>(bytes) + sizeof data, sizeof source);
  // Compared, never followed: an item that does not name this process's own
  // running drag is refused.
  if (!DragDropManager::isOwnInternalDrag(data, source)) return false;
  m_data = data;
  m_source = source;
  return true;
}

void InternalClipBoardFormat::writeRawData(void* destination) const {
  std::memcpy(destination, &m_data, sizeof m_data);
  std::memcpy(static_cast<unsigned char*>(destination) + sizeof m_data, &m_source, sizeof m_source);
}

const ClipBoardFormatHandle& FileListClipBoardFormat::FormatHandle() {
  static const ClipBoardFormatHandle handle(ClipBoardFormatHandle::s_FileListFormatName);
  return handle;
}

} // namespace QZ::UIA
