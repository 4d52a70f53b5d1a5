// The FreeType engine, the shared faces of the registered fonts and their
// glyph render caches.

#include <uia/Font.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H

#include <cmath>

namespace QZ::UIA {

namespace DETAIL {

// The library handle, closed when the engine and every face are gone.
class FTLibrary {
public:
  FTLibrary() {
    // A failed start leaves null, which the constructor of FreeType turns into having no library
    // at all.
    if (FT_Init_FreeType(&m_library) != 0) m_library = nullptr;
  }
  ~FTLibrary() {
    if (m_library) FT_Done_FreeType(m_library);
  }
  FT_Library get() const { return m_library; }

private:
  FT_Library m_library = nullptr;
};

// The advance is in 1/64 pixel. In the default rounding mode halves go to the even number: 672 is
// 10.5 and gives 10, 736 is 11.5 and gives 12.
int FTCharBitmap::roundedAdvance() const { return static_cast<int>(std::lrint(advance / 64.0)); }

// Takes over the face. The library and the font bytes are held as well, because a memory face
// reads from the caller's buffer for as long as it exists.
FTRenderCache::FTRenderCache(std::shared_ptr<FTLibrary> library, FTFontBytes bytes, FT_FaceRec_* face,
                             std::pair<int, bool> sizeHinting)
    : m_library(std::move(library)), m_bytes(std::move(bytes)), m_face(face), m_sizeHinting(sizeHinting) {
  if (face->units_per_EM != 0) {
    // Pixels per design unit: size 16 with 2048 units gives 1/128, so a yMax of 1900 becomes an
    // ascent of 15.
    const double s = double(sizeHinting.first) / face->units_per_EM;
    m_lineHeight = static_cast<int>(std::lround((face->bbox.yMax - face->bbox.yMin) * s));
    m_ascent = static_cast<int>(std::lround(face->bbox.yMax * s));
    m_underlinePosition = static_cast<int>(std::lround(face->underline_position * s));
    // Rounded up, so a thin but positive thickness still gives one pixel.
    m_underlineThickness = static_cast<int>(std::ceil(face->underline_thickness * s));
  } else {
    // A bitmap font has no design units: its strike's metrics instead.
    m_lineHeight = static_cast<int>(std::lround((face->size->metrics.ascender - face->size->metrics.descender) / 64.0));
    m_ascent = static_cast<int>(std::lround(face->size->metrics.ascender / 64.0));
    m_underlinePosition = -1;
    m_underlineThickness = 1;
  }
  // Makes room for the underline when it would start at or below the line's end: ascent 15,
  // position -4 and height 19 give height 20.
  if (m_ascent - m_underlinePosition >= m_lineHeight) m_lineHeight += 1;
}

// Runs before the members are released, so the face is closed while its bytes and library still
// exist.
FTRenderCache::~FTRenderCache() { FT_Done_Face(m_face); }

// Falls back to a question mark when the character can't be loaded, and to null when that fails
// too. The substitute is not stored under c, so such a character is looked up in the face each
// time.
const FTCharBitmap* FTRenderCache::getCharBitmap(char32_t c) {
  auto it = m_glyphs.find(c);
  if (it != m_glyphs.end()) return &it->second;
  if (const FTCharBitmap* g = loadGlyph(c)) return g;
  if (c == U'?') return nullptr;
  it = m_glyphs.find(U'?');
  if (it != m_glyphs.end()) return &it->second;
  return loadGlyph(U'?');
}

const FTCharBitmap* FTRenderCache::loadGlyph(char32_t c) {
  // With hinting the font's own instructions are used but not the automatic hinter; without it the
  // outline stays unhinted.
  const FT_Int32 flags = FT_LOAD_RENDER | (m_sizeHinting.second ? FT_LOAD_NO_AUTOHINT : FT_LOAD_NO_HINTING);
  // A code point without a glyph maps to glyph 0, the face's missing-glyph
  // box, which FreeType loads without complaint: it counts as not loadable.
  const FT_UInt index = FT_Get_Char_Index(m_face, c);
  if (index == 0 || FT_Load_Glyph(m_face, index, flags) != 0) return nullptr;
  // The slot belongs to the face and is overwritten by the next load, hence the copy into g.
  const FT_GlyphSlot slot = m_face->glyph;
  FTCharBitmap g;
  g.advance = static_cast<int>(slot->advance.x);
  g.top = slot->bitmap_top;
  g.left = slot->bitmap_left;
  const FT_Bitmap& bm = slot->bitmap;
  // Coverage is kept as one byte per pixel whatever the glyph's pixel mode
  // (embedded bitmaps may come with one bit per pixel).
  const unsigned width = bm.width, rows = bm.rows;
  const unsigned stride = static_cast<unsigned>(bm.pitch < 0 ? -bm.pitch : bm.pitch);
  // A negative pitch means the bottom row comes first in memory: of 3 rows, row 0 then starts two
  // strides in.
  auto rowOf = [&](const FT_Bitmap& b, unsigned r) {
    const unsigned st = static_cast<unsigned>(b.pitch < 0 ? -b.pitch : b.pitch);
    return b.buffer + static_cast<std::size_t>(b.pitch < 0 ? b.rows - 1 - r : r) * st;
  };
  if (width > 0 && rows > 0 && bm.buffer) {
    switch (bm.pixel_mode) {
    case FT_PIXEL_MODE_GRAY: {
      // Other gray ranges are stretched to 0..255: with 5 levels, value 2 becomes 2 * 255 / 4 =
      // 127.
      const unsigned grays = bm.num_grays > 1 ? bm.num_grays : 256;
      // Rows too short for the width are not read; the glyph then keeps its advance but no
      // coverage.
      if (stride < width) break;
      g.coverage.resize(static_cast<std::size_t>(width) * rows);
      for (unsigned r = 0; r < rows; ++r) {
        const unsigned char* src = rowOf(bm, r);
        for (unsigned i = 0; i < width; ++i)
          g.coverage[r * width + i] =
              static_cast<std::uint8_t>(grays == 256 ? src[i] : std::min(255u, src[i] * 255u / (grays - 1)));
      }
      break;
    }
    case FT_PIXEL_MODE_MONO: {
      if (stride * 8 < width) break;
      g.coverage.resize(static_cast<std::size_t>(width) * rows);
      for (unsigned r = 0; r < rows; ++r) {
        const unsigned char* src = rowOf(bm, r);
        // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted right by 5.
        for (unsigned i = 0; i < width; ++i) g.coverage[r * width + i] = (src[i >> 3] >> (7 - (i & 7))) & 1 ? 255 : 0;
      }
      break;
    }
    case FT_PIXEL_MODE_GRAY2:
    case FT_PIXEL_MODE_GRAY4: {
      FT_Bitmap converted;
      FT_Bitmap_Init(&converted);
      // Conversion unpacks to one byte per pixel but keeps the small values, so they are scaled
      // here: with 4 levels, 2 becomes 170.
      if (FT_Bitmap_Convert(m_library->get(), &bm, &converted, 1) == 0 && converted.width == width &&
          converted.rows == rows) {
        const unsigned grays = converted.num_grays > 1 ? converted.num_grays : 256;
        g.coverage.resize(static_cast<std::size_t>(width) * rows);
        for (unsigned r = 0; r < rows; ++r) {
          const unsigned char* src = rowOf(converted, r);
          for (unsigned i = 0; i < width; ++i)
            g.coverage[r * width + i] = static_cast<std::uint8_t>(std::min(255u, src[i] * 255u / (grays - 1)));
        }
      }
      // Needed after a failed conversion too, as the target may hold memory by then.
      FT_Bitmap_Done(m_library->get(), &converted);
      break;
    }
    default:
      // Colour or subpixel bitmaps are not drawn; the advance still counts.
      break;
    }
  }
  // The size is set only when coverage holds width * rows bytes, which is what renderChar indexes
  // by.
  if (!g.coverage.empty()) {
    g.width = width;
    g.rows = rows;
    g.pitch = static_cast<int>(width);
  }
  return &m_glyphs.emplace(c, std::move(g)).first->second;
}

FreeType::FreeType() : m_library(std::make_shared<FTLibrary>()) {
  if (!m_library->get()) m_library.reset();
}

FreeType::~FreeType() = default;

void FreeType::addFont(const FontKey& key, const std::vector<std::uint8_t>& bytes) {
  FTFontData data;
  // One shared copy of the bytes serves every face of this font, and a render cache can hold it
  // beyond the engine's life.
  data.bytes = std::make_shared<const std::vector<std::uint8_t>>(bytes);
  m_fonts.emplace(key, std::move(data));
}

// Bytes matter only for a key not registered yet; for a known key they are ignored and may be
// null.
std::shared_ptr<FTRenderCache> FreeType::createRenderCache(const FontKey& key, std::pair<int, bool> sizeHinting,
                                                           const std::vector<std::uint8_t>* bytes) {
  if (!m_library) return nullptr;
  auto it = m_fonts.find(key);
  if (it == m_fonts.end()) {
    if (!bytes || bytes->empty()) return nullptr;
    addFont(key, *bytes);
    it = m_fonts.find(key);
  }
  return generateFontFace(it->second, sizeHinting);
}

std::shared_ptr<FTRenderCache> FreeType::generateFontFace(FTFontData& font, std::pair<int, bool> sizeHinting) {
  auto face = font.faces.find(sizeHinting);
  if (face != font.faces.end()) {
    // Only weak references are kept here: fonts of the same size and hinting share a face while
    // one of them lives, and an expired entry is replaced.
    if (auto live = face->second.lock()) return live;
    font.faces.erase(face);
  }
  if (sizeHinting.first <= 0) return nullptr;
  FT_Face ftFace = nullptr;
  if (FT_New_Memory_Face(m_library->get(), font.bytes->data(), static_cast<FT_Long>(font.bytes->size()), 0, &ftFace) != 0)
    return nullptr;
  // A font without a Unicode character map is refused, since glyphs are looked up by code point.
  // Until the cache exists nobody owns the face, so it must be closed here.
  if (FT_Select_Charmap(ftFace, FT_ENCODING_UNICODE) != 0 ||
      FT_Set_Pixel_Sizes(ftFace, 0, static_cast<FT_UInt>(sizeHinting.first)) != 0) {
    FT_Done_Face(ftFace);
    return nullptr;
  }
  auto cache = std::make_shared<FTRenderCache>(m_library, font.bytes, ftFace, sizeHinting);
  font.faces[sizeHinting] = cache;
  return cache;
}

} // namespace DETAIL

FontEngine::FontEngine() : m_pFreeType(std::make_unique<DETAIL::FreeType>()) {}
FontEngine::~FontEngine() = default;

FontEngine& getSystemFontEngine() {
  static FontEngine s_engine;
  return s_engine;
}

} // namespace QZ::UIA
