/*
 * Reads stylesheet text from a file, a stream or a string and runs the grammar over it, passing
 * the parser itself along to gather rules, constants and error messages. Files and streams go
 * through processStream, where checkBOM sets the encoding that processBuffer relies on; strings go
 * straight to runGrammar. An import takes the file or stream path again on the same object, so its
 * results join those of the importer, while the current path and encoding are put back afterwards.
 */
#include "vwk/StyleParser2.h"

#include "gp/Stream.h"
#include "vwk/StyleSheet.h"
#include "vwk/StyleSheetErrorsLogSource.h"

#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>
#include <fmt/format.h>

#include <map>

namespace QZ::VWK {

namespace {

// The text needs exactly one directive, because boost::format throws when it is fed more arguments
// than it expects. Callers that mention a name append it after formatting, so a percent sign in it
// is not read as a directive.
std::string formatLine(const char* text, unsigned line) {
  boost::format format(text);
  format % line;
  return format.str();
}

// Only regular files are read: a FIFO or a device would block the thread.
bool isRegularFile(const boost::filesystem::path& path) {
  boost::system::error_code ec;
  return boost::filesystem::is_regular_file(path, ec) && !ec;
}

// "." dropped and ".." taken back where a part precedes it, without asking
// the file system: "./a.txt", ".//a.txt" and "b/../a.txt" are all "a.txt".
boost::filesystem::path normalName(const boost::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    // A leading ".." has nothing to take back and is kept: "../../a.txt" stays as it is, while
    // "b/../../a.txt" becomes "../a.txt".
    if (text == ".." && !parts.empty() && parts.back() != "..")
      parts.pop_back();
    else
      parts.push_back(text);
  }
  boost::filesystem::path out;
  for (const auto& part : parts) out /= part;
  return out;
}

} // namespace

std::size_t StyleParser2::getEncodingOffset(eEncoding encoding) {
  static const std::map<eEncoding, std::size_t> s_collEncodingOffsets = {
      {eNone, 0}, {eUTF8, 3}, {eUTF16BE, 2}, {eUTF16LE, 2}, {eUTF32BE, 4}, {eUTF32LE, 4},
  };
  auto it = s_collEncodingOffsets.find(encoding);
  return it == s_collEncodingOffsets.end() ? 0 : it->second;
}

bool StyleParser2::processFile(const boost::filesystem::path& path) {
  if (!isRegularFile(path)) return false;
  GP::FileStream stream;
  if (!stream.open(path, GP::IStorage::eRead)) return false;
  m_path = path;
  return processStream(stream, path.filename().string());
}

bool StyleParser2::processStream(GP::Stream& stream, const std::string& name) {
  GP::IStorage* storage = stream.getStorage();
  if (!storage || !storage->isOpen()) return false;
  // Seeking to the end gives the length for one single read, so the rewind has to come before it.
  // A short read fails the call; an empty stream goes on as an empty buffer.
  if (!storage->seek64(0, GP::IStorage::eSeekEnd)) return false;
  const long long length = storage->getPos64();
  if (length < 0 || !storage->seek64(0, GP::IStorage::eSeekSet)) return false;
  std::string buffer(static_cast<std::size_t>(length), '\0');
  if (length > 0 && storage->read(buffer.data(), buffer.size()) != buffer.size()) return false;
  checkBOM(buffer);
  return processBuffer(buffer, name);
}

void StyleParser2::checkBOM(const std::string& buffer) {
  m_eEncoding = eNone;
  if (buffer.size() < 4) return;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(buffer[i]); };
  // FF FE opens both little-endian marks, so the next two bytes decide: FF FE 00 00 is eUTF32LE,
  // FF FE 41 00 is eUTF16LE.
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF)
    m_eEncoding = eUTF8;
  else if (b(0) == 0xFE && b(1) == 0xFF)
    m_eEncoding = eUTF16BE;
  else if (b(0) == 0xFF && b(1) == 0xFE)
    m_eEncoding = (b(2) == 0 && b(3) == 0) ? eUTF32LE : eUTF16LE;
  else if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF)
    m_eEncoding = eUTF32BE;
}

bool StyleParser2::processBuffer(const std::string& buffer, const std::string& name) {
  // The comparison depends on the order of the enum: eNone and eUTF8 must stay below eUTF16BE, and
  // the other wide encodings above it.
  if (m_eEncoding >= eUTF16BE) {
    addErrorMessage(m_path.string(), 0, "Unsupported buffer encoding");
    return false;
  }
  const std::size_t offset = std::min(getEncodingOffset(m_eEncoding), buffer.size());
  return runGrammar(buffer.data() + offset, buffer.data() + buffer.size(), name);
}

bool StyleParser2::processString(const std::string& text) {
  return runGrammar(text.data(), text.data() + text.size(), "(StyleParser2::processString)");
}

bool StyleParser2::processString(const GP::CharSequence<char>& text) {
  const auto view = text.view();
  return processString(std::string(view.substr(0, view.find('\0'))));
}

bool StyleParser2::runGrammar(const char* begin, const char* end, const std::string& name) {
  const char* position = begin;
  const bool matched = DETAIL::runStyleGrammar(*this, name, position, end);
  // A match that stops short of the end counts as failure. Rules added before that point are not
  // taken back, so callers must check the result before using them.
  return matched && position == end;
}

void StyleParser2::addRule(const tRule& rule) { m_collRules.push_back(rule); }
void StyleParser2::addRule(tRule&& rule) { m_collRules.push_back(std::move(rule)); }

void StyleParser2::addConstant(unsigned line, const tConstant& constant) {
  if (m_mapConstants.emplace(constant.name, constant.value).second) return;
  addErrorMessage(m_path.string(), line, formatLine("PARSER ERROR at line %d: constant already defined", line));
}

StyleParser2::tPropertyValue StyleParser2::getConstValue(const std::string& name, unsigned line) {
  auto it = m_mapConstants.find(name);
  if (it != m_mapConstants.end()) return it->second;
  addErrorMessage(m_path.string(), line,
                  formatLine("PARSER ERROR at line %d: use of undefined constant ", line) + name);
  return tPropertyValue{0, Property::eNone};
}

void StyleParser2::addErrorMessage(unsigned line, const std::string& text) {
  addErrorMessage(m_path.string(), line, text);
}

void StyleParser2::addErrorMessage(const std::string& file, unsigned line, const std::string& text) {
  m_mapErrors[file].emplace(line, text);
  StyleSheetErrorsLogSource::send(fmt::format("Stylesheet error: {0}:{1} - {2}", file, line, text));
}

// Gives the key under which an import is remembered. With an owning sheet, a relative name is a
// resource name and is cleaned as text alone; without one it is taken beside the importing file,
// so "lib/b.txt" imported from "ui/a.txt" leads to "ui/lib/b.txt".
std::string StyleParser2::canonicalImportName(const std::string& name) const {
  namespace fs = boost::filesystem;
  const fs::path path(name);
  boost::system::error_code ec;
  if (path.has_root_directory()) {
    fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal().string() : canonical.string();
  }
  if (m_pStyleSheet) return normalName(path).string();
  fs::path joined = m_path.parent_path() / path;
  fs::path canonical = fs::weakly_canonical(joined, ec);
  return ec ? joined.lexically_normal().string() : canonical.string();
}

void StyleParser2::processImport(unsigned line, const std::string& name) {
  namespace fs = boost::filesystem;
  const fs::path savedPath = m_path;
  const eEncoding savedEncoding = m_eEncoding;
  const std::string savedFile = savedPath.string();

  // One sheet reached through different spellings is still one sheet.
  const std::string canonical = canonicalImportName(name);
  // The name is entered before the nested parse, so a sheet that imports itself, directly or
  // through others, is stopped here. A successful import stays in the set, so importing it a
  // second time is refused too.
  if (!m_setImports.insert(canonical).second) {
    addErrorMessage(savedFile, line,
                    formatLine("PARSER ERROR at line %d: recursive import of stylesheet ", line) + name);
    return;
  }

  // Absolute paths and paths beside the importer are files; other names are
  // resources of the owning sheet. A nesting deeper than the limit is refused.
  bool ok = false;
  const std::string tried = canonical;
  if (m_uImportDepth < s_uMaxImportDepth) {
    ++m_uImportDepth;
    m_path = canonical;
    if (!fs::path(name).has_root_directory() && m_pStyleSheet) {
      if (auto stream = m_pStyleSheet->openStyleSheetResource(canonical)) ok = processStream(*stream, canonical);
    } else {
      ok = processFile(m_path);
    }
    --m_uImportDepth;
  }
  if (!ok) {
    addErrorMessage(savedFile, line, formatLine("PARSER ERROR at line %d: Failed to import stylesheet ", line) + tried);
    // A failed import is forgotten, so a later import of the same name is tried again.
    m_setImports.erase(canonical);
  }
  // The nested parse has changed both values; the rest of the importing sheet needs its own path
  // for messages and relative names.
  m_path = savedPath;
  m_eEncoding = savedEncoding;
}

} // namespace QZ::VWK
