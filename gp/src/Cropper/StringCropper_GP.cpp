/*
 * Shortens a UTF-8 text to a width given in the unit of the caller's measure function. cropString
 * copies the text, bundles the width and both callbacks in a Context and hands them to the method
 * of the mode. The fit callback gives a first estimate of a cut; where a marker is joined on, the
 * whole result is measured again and corrected by code points. Some methods fall back on others:
 * path on prepend, middle on append, and abbreviating on shrinking words. Folder aliases for paths
 * sit in a shared map that is filled at first use.
 */
#include "gp/StringCropper.h"

#include "gp/FileSystem.h"
#include "gp/StringUtil.h"
#include "src/Text/Utf_GP.h"

#include <boost/tokenizer.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <vector>

namespace QZ::GP {

namespace utf = DETAIL::utf;

// Refers to the caller's callbacks without copying them, so it must not outlive the cropString
// call.
struct StringCropper::Context {
  int width;
  const MeasureFunction& measure;
  const FitFunction& fit;

  int widthOf(const std::string& s) const { return measure(s.c_str()); }
  bool fits(const std::string& s) const { return widthOf(s) <= width; }
  // Bytes of s that fit w, kept inside s.
  std::size_t fitBytes(const std::string& s, int w) const {
    int n = fit(s.c_str(), w);
    return n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), s.size());
  }
};

namespace {

const char* const s_DoubleVocals[] = {"ei", "ie", "ou", "ue"};
const char s_Vocals[] = "eaiou";

bool isAsciiAlnum(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

void removeAll(std::string& s, char c) { s.erase(std::remove(s.begin(), s.end(), c), s.end()); }

// Works on bytes, so non-ASCII letters go too: "Café 1" becomes "Caf1". What remains can be cut at
// any byte.
void keepAlnum(std::string& s) {
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return !isAsciiAlnum(c); }), s.end());
}

// "Mississippi" becomes "Misisipi", and digits are treated alike: "2000" becomes "20". It compares
// bytes, which is why it runs after keepAlnum.
void collapseRuns(std::string& s) { s.erase(std::unique(s.begin(), s.end()), s.end()); }

// Removes every occurrence of c except one at index 0.
void removeExceptFirst(std::string& s, char c) {
  if (s.empty()) return;
  s.erase(std::remove(s.begin() + 1, s.end(), c), s.end());
}

std::size_t codePoints(const std::string& s) { return utf::countCodePoints(s.data(), s.size()); }

// Byte offset after the first n code points of s.
std::size_t offsetOfCodePoint(const std::string& s, std::size_t n) {
  std::size_t pos = 0;
  for (; n > 0 && pos < s.size(); --n) pos = utf::nextPos(s.data(), s.size(), pos);
  return pos;
}

void dropLastCodePoint(std::string& s) {
  if (!s.empty()) s.erase(utf::prevPos(s.data(), s.size()));
}

void dropFirstCodePoint(std::string& s) {
  if (!s.empty()) s.erase(0, utf::nextPos(s.data(), s.size(), 0));
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string joined;
  for (const auto& w : words) joined += w;
  return joined;
}

} // namespace

StringCropper::StringCropper() : m_mode(eCropCopy) {}

StringCropper::StringCropper(eCropMode mode, const CharSequence<char>& marker) : m_mode(mode), m_marker(marker.str()) {}

void StringCropper::addAbbreviation(const std::string& text, const std::string& replacement) {
  m_abbreviations[text] = replacement;
}

std::string StringCropper::cropString(const CharSequence<char>& text, int width, const MeasureFunction& measure,
                                      const FitFunction& fit) const {
  if (text.empty()) return std::string();
  // A copy, so that the functions always get a text that ends at its length.
  const std::string s = text.str();
  Context c{width, measure, fit};
  switch (m_mode) {
  case eCropAppend: return c.fits(s) ? s : cropStringAppend(s, c);
  case eCropPrepend: return c.fits(s) ? s : cropStringPrepend(s, c);
  case eCropPath: return cropStringPath(s, c, false);
  case eCropPathAlias: return cropStringPath(s, c, true);
  case eCropShrink: return cropStringShrink(s, c);
  case eCropShrinkWords:
  case eCropAbbreviate:
  case eCropMiddleChars: {
    // These modes treat a negative width as 0.
    Context clamped{std::max(width, 0), measure, fit};
    if (clamped.fits(s)) return s;
    if (m_mode == eCropShrinkWords) return cropStringShrink2(s, clamped);
    if (m_mode == eCropAbbreviate) return cropStringShrink3(s, clamped);
    return cropStringMiddle2(s, clamped);
  }
  case eCropMiddle: return c.fits(s) ? s : cropStringMiddle(s, c);
  // eCropCopy, the default constructor's mode, ends here: the text comes back whole, whatever the
  // width.
  default: return s;
  }
}

// Keeps the start of the text. With width 100 and a marker of 10, the first cut is what fits 90.
// The joined text can be wider or narrower than the sum of its parts, so the cut then moves
// forward while the whole fits, or back until it does.
std::string StringCropper::cropStringAppend(const std::string& text, const Context& c) const {
  int m = c.widthOf(m_marker);
  // A marker wider than the width is left out, and the text gets the full width.
  if (m > c.width) m = 0;
  std::size_t n = c.fitBytes(text, c.width - m);
  if (m == 0) return text.substr(0, n);

  if (c.fits(text.substr(0, n) + m_marker)) {
    while (n < text.size()) {
      std::size_t longer = utf::nextPos(text.data(), text.size(), n);
      if (!c.fits(text.substr(0, longer) + m_marker)) break;
      n = longer;
    }
    return text.substr(0, n) + m_marker;
  }
  while (n > 0) {
    n = utf::prevPos(text.data(), n);
    if (n == 0) break;
    if (c.fits(text.substr(0, n) + m_marker)) return text.substr(0, n) + m_marker;
  }
  // No character fits beside the marker, but the marker alone does, as checked at the top.
  return m_marker;
}

std::string StringCropper::cropStringPrepend(const std::string& text, const Context& c) const {
  const int b = c.widthOf(text);
  int m = c.widthOf(m_marker);
  if (m > c.width) m = 0;
  // With a text of 150, width 100 and marker 10, this cuts 40 and leaves 110; the loop below then
  // drops about 20 more to make room for the marker.
  const std::size_t cut = c.fitBytes(text, std::max(0, b - c.width - m));
  const std::string& marker = m == 0 ? std::string() : m_marker;
  // The estimate leaves the rest at least as wide as the width; drop leading
  // characters until it fits (also without a marker, so that the result does
  // fit whenever some suffix does).
  std::string suffix = text.substr(cut);
  while (!suffix.empty() && !c.fits(marker + suffix)) dropFirstCodePoint(suffix);
  return marker + suffix;
}

// Replaces folders in the middle of a path with the marker and keeps the last part whole. It
// starts from the shortest form and adds folders back, by turns at the end and the start. With
// marker "..", "Disk/a/b/c/song.mp3" gives "Disk/../song.mp3", then "Disk/../c/song.mp3", then
// "Disk/a/../c/song.mp3". If even the shortest form is too wide, the start of the path is cropped
// instead.
std::string StringCropper::cropStringPath(const std::string& text, const Context& c, bool aliases) const {
  std::string s = text;
  if (aliases) {
    DETAIL::initFileNameAliasMap();
    // The first matching folder in map order wins, and only that one is replaced.
    for (const auto& [folder, alias] : DETAIL::s_mapSymbolicFolders) {
      if (folder.empty() || folder.size() > text.size()) continue;
      // The folder must be a whole leading part of the path.
      if (text.compare(0, folder.size(), folder) == 0 && (text.size() == folder.size() || text[folder.size()] == '/')) {
        s = alias + text.substr(folder.size());
        break;
      }
    }
  }
  if (c.fits(s)) return s;
  if (c.widthOf(m_marker) > c.width) return cropStringPrepend(s, c);

  std::size_t f = s.find('/');
  std::size_t l = s.rfind('/');
  // A slash at the very end does not separate a last part: for "a/b/c/" the slash before "c" is
  // taken, so the tail is "/c/". A lone "/" has no separator left.
  if (l != std::string::npos && l + 1 == s.size()) l = l == 0 ? std::string::npos : s.rfind('/', l - 1);
  if (f == std::string::npos || l == std::string::npos || f >= l) return cropStringPrepend(s, c);

  auto build = [&](std::size_t first, std::size_t last) { return s.substr(0, first + 1) + m_marker + s.substr(last); };
  std::string candidate = build(f, l);
  if (!c.fits(candidate)) return cropStringPrepend(s, c);

  std::string best = candidate;
  bool atEnd = true;
  // Growing stops once the candidate comes within 10 units of the width. best is the last
  // candidate known to fit, returned when the next one is too wide.
  while (c.widthOf(candidate) < c.width - 10) {
    best = candidate;
    if (atEnd) l = s.rfind('/', l - 1); // l > f, so a "/" is found at f or later
    else f = s.find('/', f + 1);        // found at l or earlier
    atEnd = !atEnd;
    // Once the cuts meet, there is nothing between them for the marker to replace.
    if (f == l) return best;
    candidate = build(f, l);
    if (!c.fits(candidate)) return best;
  }
  return candidate;
}

// Removes ever more of the text and returns after the first step that fits. If needed, "Hello
// World" goes through "HelloWorld" and "HeloWorld" to "HloWorld" and "HlWrld", and is cut at the
// end only after that. No marker is added.
std::string StringCropper::cropStringShrink(const std::string& text, const Context& c) const {
  if (c.width < 1) return std::string();
  std::string s = text;
  if (c.fits(s)) return s;
  removeAll(s, ' ');
  if (c.fits(s)) return s;
  keepAlnum(s);
  if (c.fits(s)) return s;
  collapseRuns(s);
  if (c.fits(s)) return s;
  for (const char* pair : s_DoubleVocals) {
    // Starting at index 1 keeps the first character, and the search begins there again after a
    // removal until the pair is gone.
    for (std::size_t pos; (pos = s.find(pair, 1)) != std::string::npos;) s.erase(pos, 2);
    if (c.fits(s)) return s;
  }
  for (const char* v = s_Vocals; *v; ++v) {
    removeExceptFirst(s, *v);
    if (c.fits(s)) return s;
  }
  return s.substr(0, c.fitBytes(s, c.width));
}

// Joins the words without spaces, each with a capital, and shortens them all alike at each stage.
// "the quick, brown fox" gives "TheQuickBrownFox", then "ThQckBrwnFx" without its later vowels,
// and then the words are cut to 5, 4, 3 and at last 2 characters. A plain cut of the joined text
// is the last resort.
std::string StringCropper::cropStringShrink2(const std::string& text, const Context& c) const {
  std::vector<std::string> words;
  boost::char_separator<char> spaces(" ");
  for (const std::string& w : boost::tokenizer<boost::char_separator<char>>(text, spaces)) words.push_back(w);

  for (auto& w : words) {
    keepAlnum(w);
    if (!w.empty()) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
  }
  std::string joined = joinWords(words);
  if (c.fits(joined)) return joined;

  for (auto& w : words) collapseRuns(w);
  joined = joinWords(words);
  if (c.fits(joined)) return joined;

  for (auto& w : words)
    for (const char* v = s_Vocals; *v; ++v) removeExceptFirst(w, *v);
  joined = joinWords(words);
  if (c.fits(joined)) return joined;

  for (std::size_t n = 5; n >= 2; --n) {
    // Words with a digit keep their length here, so that a number is not cut to a different one.
    for (auto& w : words)
      if (std::none_of(w.begin(), w.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) && w.size() > n)
        w.resize(n);
    joined = joinWords(words);
    if (c.fits(joined)) return joined;
  }
  return joined.substr(0, c.fitBytes(joined, c.width));
}

// Replaces one occurrence at a time, ignoring case, and stops as soon as the text fits, so later
// words may stay written out. If the abbreviations are not enough, the shortened text goes on to
// the word shrinking.
std::string StringCropper::cropStringShrink3(const std::string& text, const Context& c) const {
  std::string s = text;
  for (const auto& [key, replacement] : m_abbreviations) {
    if (key.empty()) continue;
    for (std::size_t pos = 0; (pos = StringUtil::findPosOfSubStringNoCase(s, key, pos)) != std::string::npos;) {
      s.replace(pos, key.size(), replacement);
      if (c.fits(s)) return s;
      // Steps over the inserted text; a replacement that contains its own key would otherwise be
      // replaced without end.
      pos += replacement.size();
    }
  }
  return cropStringShrink2(s, c);
}

std::string StringCropper::cropStringMiddle(const std::string& text, const Context& c) const {
  const int b = c.widthOf(text);
  const int m = c.widthOf(m_marker);
  // Append measures the marker too and leaves it out in this case.
  if (m > c.width) return cropStringAppend(text, c);
  const std::size_t headEnd = c.fitBytes(text, (c.width - m) / 2);
  // With a text of 200, width 100 and marker 10, the head gets 45 and the tail starts at 145,
  // which makes 110 in all; the loop below trims the tail to fit. The tail never starts before the
  // head ends, so no character appears twice.
  const std::size_t tailStart = std::max(headEnd, c.fitBytes(text, std::max(0, b - (c.width + m) / 2)));
  const std::string head = text.substr(0, headEnd);
  std::string tail = text.substr(tailStart);
  while (!tail.empty() && !c.fits(head + m_marker + tail)) dropFirstCodePoint(tail);
  return head + m_marker + tail;
}

// Like cropStringMiddle, but it counts code points, can shorten the marker as well, and trims
// spaces beside it.
std::string StringCropper::cropStringMiddle2(const std::string& text, const Context& c) const {
  const int b = c.widthOf(text);
  const std::size_t n = codePoints(text);
  const std::size_t hf = codePoints(text.substr(0, c.fitBytes(text, std::max(1, c.width / 2))));
  const std::size_t tf = codePoints(text.substr(c.fitBytes(text, std::max(1, b - c.width / 2))));
  // Leaves at least four characters, or tf if that is more, to the tail. With n = 20, hf = 6 and
  // tf = 5 the head gets min(6, 15) = 6; with n = 5, hf = 3 and tf = 2 it gets 1. A text of four
  // or fewer has no head.
  const std::size_t headCount = std::min(hf, n > std::max<std::size_t>(4, tf) ? n - std::max<std::size_t>(4, tf) : 0);

  const std::size_t split = offsetOfCodePoint(text, headCount);
  std::string head = text.substr(0, split);
  std::string tail = text.substr(split);
  std::string marker = m_marker;

  // Each round drops one code point, so the loop ends at the latest when all three parts are
  // empty. A head of 6 and a tail of 14 first shrink to 6 and 6, then lose by turns. From a tail
  // of 4 on, the head goes first, so the end of the text lasts longest. The marker shrinks to two,
  // one and no characters as fewer than 8, fewer than 4 and at most 2 characters of text remain.
  while (!c.fits(head + marker + tail) && !(head.empty() && marker.empty() && tail.empty())) {
    const std::size_t h = codePoints(head), t = codePoints(tail), mk = codePoints(marker);
    const std::size_t ht = h + t;
    if ((mk > 2 && ht < 8) || (mk > 1 && ht < 4) || (mk > 0 && ht <= 2))
      dropLastCodePoint(marker);
    else if (h > 0 && (h >= t || t <= 4))
      dropLastCodePoint(head);
    else if (t > 0)
      dropFirstCodePoint(tail);
    else
      dropLastCodePoint(marker);
  }
  while (!head.empty() && head.back() == ' ') head.pop_back();
  std::size_t lead = 0;
  while (lead < tail.size() && tail[lead] == ' ') ++lead;
  tail.erase(0, lead);
  return head + marker + tail;
}

namespace DETAIL {

StringCropper::AbbreviationMap s_mapSymbolicFolders;
bool s_bSymbolicFoldersInitialized = false;

// Maps a folder to its last name in brackets: "/Users/Shared/Music/" is stored as
// "/Users/Shared/Music" with alias "[Music]". The final slash must go because the path cropper
// expects one right after the key. The root has no name left and gets no alias.
void addAlias(const boost::filesystem::path& folder) {
  std::string key = qz::filesystem::to_utf8_string(folder);
  if (!key.empty() && key.back() == '/') key.pop_back();
  const std::size_t slash = key.rfind('/');
  if (slash == std::string::npos) return;
  s_mapSymbolicFolders[key] = fmt::format("[{}]", key.substr(slash + 1));
}

void initFileNameAliasMap() {
  if (s_bSymbolicFoldersInitialized) return;
  // Set before the lookups, so a folder that cannot be found is not asked for again on later
  // calls.
  s_bSymbolicFoldersInitialized = true;
  using Folder = boost::filesystem::path (*)();
  const Folder folders[] = {qz::filesystem::system_data_dir, qz::filesystem::home_dir,
                            qz::filesystem::user_documents_dir, qz::filesystem::user_music_dir,
                            qz::filesystem::user_pictures_dir};
  for (Folder folder : folders) {
    try {
      addAlias(folder());
    } catch (const std::exception&) {
      // The system names no such folder: it gets no alias.
    }
  }
}

} // namespace DETAIL

} // namespace QZ::GP
