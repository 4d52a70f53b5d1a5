#pragma once
// Shortens UTF-8 text to a width in pixels by one of ten modes. The cropper
// knows nothing of fonts: the caller supplies a measure function (the width
// of a zero-terminated text) and a fit function (how many bytes at the start
// of a zero-terminated text fit a width, on character boundaries).

#include "gp/CharSequence.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace boost::filesystem {
class path;
}

namespace QZ::GP {

class StringCropper {
public:
  enum eCropMode : std::int32_t {
    eCropCopy = 0,         // leave the text as it is
    eCropAppend = 1,       // cut the end, marker after the rest
    eCropPrepend = 2,      // cut the beginning, marker before the rest
    eCropPath = 3,         // first and last parts of a path around the marker
    eCropPathAlias = 4,    // the same after replacing a known folder by its alias
    eCropShrink = 5,       // drop spaces, punctuation, repeated letters, vowels
    eCropShrinkWords = 6,  // the same word by word, words joined
    eCropAbbreviate = 7,   // abbreviations first, then as eCropShrinkWords
    eCropMiddle = 8,       // start and end around the marker
    eCropMiddleChars = 9,  // the same, balanced by characters
  };

  // Longer keys first; keys of equal length in byte order.
  struct AbbreviationCompare {
    bool operator()(const std::string& a, const std::string& b) const {
      return a.size() != b.size() ? a.size() > b.size() : a < b;
    }
  };
  using AbbreviationMap = std::map<std::string, std::string, AbbreviationCompare>;

  using MeasureFunction = std::function<int(const char*)>;
  using FitFunction = std::function<int(const char*, int)>;

  // Mode copy, empty marker, no abbreviations.
  StringCropper();
  StringCropper(eCropMode mode, const CharSequence<char>& marker);

  eCropMode getMode() const { return m_mode; }
  const std::string& getMarker() const { return m_marker; }
  // Replacements that the abbreviating mode tries first (case-insensitive).
  void addAbbreviation(const std::string& text, const std::string& replacement);

  // The text cropped to width; the empty string for an empty text. The result
  // may still be wider than width when nothing narrower can be built.
  std::string cropString(const CharSequence<char>& text, int width, const MeasureFunction& measure,
                         const FitFunction& fit) const;

private:
  struct Context;

  std::string cropStringAppend(const std::string& text, const Context& c) const;
  std::string cropStringPrepend(const std::string& text, const Context& c) const;
  std::string cropStringPath(const std::string& text, const Context& c, bool aliases) const;
  std::string cropStringShrink(const std::string& text, const Context& c) const;
  std::string cropStringShrink2(const std::string& text, const Context& c) const;
  std::string cropStringShrink3(const std::string& text, const Context& c) const;
  std::string cropStringMiddle(const std::string& text, const Context& c) const;
  std::string cropStringMiddle2(const std::string& text, const Context& c) const;

  eCropMode m_mode;
  std::string m_marker;
  AbbreviationMap m_abbreviations;
};

namespace DETAIL {

// Folder paths (without a trailing "/") and their aliases "[name]"; filled
// once, on the first use of the path-alias mode.
extern StringCropper::AbbreviationMap s_mapSymbolicFolders;
extern bool s_bSymbolicFoldersInitialized;

// Fills the alias map once per process with the system data folder, the home
// folder and the user's documents, music and pictures folders; a folder the
// system cannot name is left out.
void initFileNameAliasMap();
// Maps the folder's path, one trailing "/" removed, to "[" + its last
// component + "]"; a path without "/" is not added.
void addAlias(const boost::filesystem::path& folder);

} // namespace DETAIL

} // namespace QZ::GP
