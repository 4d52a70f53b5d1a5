#pragma once
// Fonts drawn in software with FreeType: a face at a pixel size (with
// optional hinting and underline) that measures UTF-8 text, maps pixel
// positions to byte offsets and renders text into a Picture. Faces and their
// glyph bitmaps are cached per font, pixel size and hinting mode and shared
// between fonts; a font keeps one render cache per backing scale.

#include <gp/CharSequence.h>
#include <gp/Geometry.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct FT_FaceRec_;
struct FT_LibraryRec_;

namespace QZ::GP {
class Stream;
}

namespace QZ::UIA {

class Picture;

namespace DETAIL {

// One rendered glyph: 8-bit coverage, rows top to bottom.
struct FTCharBitmap {
  int advance = 0;   // horizontal advance, 26.6 fixed point
  int top = 0;       // rows above the baseline
  int left = 0;      // columns from the pen position
  unsigned width = 0;
  unsigned rows = 0;
  int pitch = 0;     // bytes per row
  std::vector<std::uint8_t> coverage;

  // The advance in whole pixels, halves to even.
  int roundedAdvance() const;
};

class FTLibrary;
using FTFontBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A FreeType face at one pixel size and hinting mode, with its metrics and
// the glyphs rendered so far (never evicted).
class FTRenderCache {
public:
  FTRenderCache(std::shared_ptr<FTLibrary> library, FTFontBytes bytes, FT_FaceRec_* face, std::pair<int, bool> sizeHinting);
  ~FTRenderCache();
  FTRenderCache(const FTRenderCache&) = delete;
  FTRenderCache& operator=(const FTRenderCache&) = delete;

  // The glyph of c, else that of '?', else none.
  const FTCharBitmap* getCharBitmap(char32_t c);

  int getPixelSize() const { return m_sizeHinting.first; }
  bool getHinting() const { return m_sizeHinting.second; }
  int getLineHeight() const { return m_lineHeight; }
  int getAscent() const { return m_ascent; }
  int getUnderlinePosition() const { return m_underlinePosition; }
  int getUnderlineThickness() const { return m_underlineThickness; }

private:
  const FTCharBitmap* loadGlyph(char32_t c);

  // The library and the font's bytes stay while the face is open.
  std::shared_ptr<FTLibrary> m_library;
  FTFontBytes m_bytes;
  FT_FaceRec_* m_face;
  std::pair<int, bool> m_sizeHinting;
  int m_lineHeight = 0;
  int m_ascent = 0;
  int m_underlinePosition = 0;
  int m_underlineThickness = 0;
  std::unordered_map<char32_t, FTCharBitmap> m_glyphs;
};

// The FreeType library and the fonts registered with it.
class FreeType {
public:
  // A resource id (used when non-zero) or a name.
  using FontKey = std::variant<unsigned, std::string>;

  FreeType();
  ~FreeType();
  FreeType(const FreeType&) = delete;
  FreeType& operator=(const FreeType&) = delete;

  bool isValid() const { return m_library != nullptr; }
  // The cache for (size, hinting) of the font under key, shared while any
  // font holds it. A key seen for the first time is registered with the
  // bytes; the first registration of a key wins. Empty when the key is
  // unknown and no bytes are given, or the face cannot be opened.
  std::shared_ptr<FTRenderCache> createRenderCache(const FontKey& key, std::pair<int, bool> sizeHinting,
                                                   const std::vector<std::uint8_t>* bytes);
  bool hasFont(const FontKey& key) const { return m_fonts.count(key) != 0; }

private:
  struct SizeHintingHash {
    std::size_t operator()(const std::pair<int, bool>& k) const noexcept {
      return std::hash<long long>()(static_cast<long long>(k.first) * 2 + k.second);
    }
  };
  struct FTFontData {
    FTFontBytes bytes;
    std::unordered_map<std::pair<int, bool>, std::weak_ptr<FTRenderCache>, SizeHintingHash> faces;
  };

  void addFont(const FontKey& key, const std::vector<std::uint8_t>& bytes);
  std::shared_ptr<FTRenderCache> generateFontFace(FTFontData& font, std::pair<int, bool> sizeHinting);

  std::shared_ptr<FTLibrary> m_library;
  std::unordered_map<FontKey, FTFontData> m_fonts;
};

} // namespace DETAIL

// Owns one FreeType library.
class FontEngine {
public:
  FontEngine();
  ~FontEngine();
  FontEngine(const FontEngine&) = delete;
  FontEngine& operator=(const FontEngine&) = delete;

  DETAIL::FreeType* handle() const { return m_pFreeType.get(); }

private:
  std::unique_ptr<DETAIL::FreeType> m_pFreeType;
};

// The process-wide engine, made on first use.
FontEngine& getSystemFontEngine();

class Font {
public:
  struct CreateData {
    enum eFlags : unsigned { eUnderline = 0x4, eHinting = 0x10 };

    std::string name;
    unsigned resourceId = 0; // non-zero: the program resource "TTFd" of this id
    int pixelSize = 12;
    unsigned flags = 0;
    DETAIL::FreeType* engine = nullptr;

    friend bool operator==(const CreateData& a, const CreateData& b) {
      return a.name == b.name && a.resourceId == b.resourceId && a.pixelSize == b.pixelSize && a.flags == b.flags &&
             a.engine == b.engine;
    }
    friend bool operator<(const CreateData& a, const CreateData& b) {
      if (a.resourceId != b.resourceId) return a.resourceId < b.resourceId;
      if (a.name != b.name) return a.name < b.name;
      if (a.pixelSize != b.pixelSize) return a.pixelSize < b.pixelSize;
      if (a.flags != b.flags) return a.flags < b.flags;
      return std::less<DETAIL::FreeType*>()(a.engine, b.engine);
    }
  };

  // Horizontal: 0x1000 left, 0x1 right, otherwise centred. Vertical: 0x100
  // top, 0x10 bottom (wins over top), otherwise centred.
  enum eAlignment : unsigned {
    eAlignCenter = 0,
    eAlignRight = 0x1,
    eAlignBottom = 0x10,
    eAlignTop = 0x100,
    eAlignLeft = 0x1000,
  };
  // getCharPos: the nearest boundary, the character under the position, or
  // the boundary after it.
  enum eRounding : int { eRoundNearest = 0, eRoundCharUnder = 1, eRoundAfter = 2 };

  // The program resource (id, "TTFd"); a font without resource id has no face.
  explicit Font(const CreateData& data);
  // The font data of the stream (any resource id).
  Font(GP::Stream& stream, const CreateData& data);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  bool create(const CreateData& data);
  bool allocateFont(const CreateData& data, const std::vector<std::uint8_t>& bytes);

  // Width in pixels of the first line (up to a line feed, a zero or length bytes).
  int getStringWidth(const char* text, int length = -1) const;
  int getStringWidthMultiline(const std::string& text) const;
  // The byte offset in the first line at pixel position x.
  int getCharPos(const char* text, int x, eRounding rounding) const;
  // The line height at the current scale; 10 without a face.
  int getCharHeight() const;
  int getHorizontalAlignmentOffset(const char* line, eAlignment alignment, int width) const;
  void setBackingScaleFactor(float scale) const;
  float getBackingScaleFactor() const { return m_scale; }

  void renderChar(Picture& picture, int x, int baseline, const DETAIL::FTCharBitmap& glyph, std::uint32_t argb) const;
  void renderTextMultiline(Picture& picture, const GP::Rect& box, const GP::CharSequence<char>& text,
                           std::uint32_t argb, eAlignment alignment, int lineSpacing) const;

  // The render cache of the current scale, or none.
  DETAIL::FTRenderCache* getRenderCache() const;
  const std::string& getName() const { return m_name; }
  unsigned getResourceId() const { return m_resourceId; }
  int getPixelSize() const { return m_pixelSize; }
  bool hasUnderline() const { return m_underline; }
  bool hasHinting() const { return m_hinting; }

private:
  DETAIL::FreeType::FontKey key() const;
  // Walks the first line of text, handing each code point's cache entry (or
  // null), its byte offset and its length to f until f returns false;
  // returns the byte offset where the walk stopped.
  template <class F> std::size_t walkLine(const char* text, F&& f) const;

  DETAIL::FreeType* m_engine = nullptr;
  mutable std::map<float, std::shared_ptr<DETAIL::FTRenderCache>> m_caches;
  unsigned m_resourceId = 0;
  std::string m_name;
  int m_pixelSize = 0;
  mutable float m_scale = 1.0f;
  bool m_underline = false;
  bool m_hinting = false;
};

} // namespace QZ::UIA
