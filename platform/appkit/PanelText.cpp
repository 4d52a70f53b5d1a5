/*
 * Finds a sans face through fontconfig, loads it with FreeType, and measures and draws single
 * lines of text with it. The constructor tries the families in order and keeps the first file that
 * opens; without one, advance() gives 0 and draw() does nothing. Both step through the text by the
 * same glyph advances, so a measured width fits what is drawn at the same pixel size. draw()
 * blends straight into the bitmap's bytes, applying the context's transform and clip box itself.
 */
#include "appkit/PanelText.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>

namespace appkit::DETAIL {

namespace cg = coregraphics;

namespace {
// The first choice; fontconfig's own aliases give another sans face when it
// is missing.
const char* const kFamilies[] = {"DejaVu Sans", "sans-serif"};
} // namespace

struct PanelFont::Face {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  // The face goes before its library: FT_Done_FreeType frees the faces still open in it, and a
  // later FT_Done_Face would touch freed memory.
  ~Face() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

// fontconfig's configuration, loaded at the first search and freed when the
// process ends.
struct FontConfig {
  bool loaded = FcInit();
  ~FontConfig() {
    if (loaded) FcFini();
  }
};

// Fontconfig answers with the nearest match, so a family that is not installed usually still
// yields some file; an empty string means no match or no configuration.
std::string findPanelFontFile(const std::string& family, PanelFont::eWeight weight) {
  static const FontConfig config;
  if (!config.loaded) return {};
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, weight == PanelFont::eWeight::eBold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string file;
  FcChar8* path = nullptr;
  if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
    file = reinterpret_cast<const char*>(path);
  // path points into match, so the name had to be copied to file before this.
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return file;
}

PanelFont::PanelFont(eWeight weight) : m_face(std::make_unique<Face>()) {
  if (FT_Init_FreeType(&m_face->lib)) return;
  for (const char* family : kFamilies) {
    const std::string file = findPanelFontFile(family, weight);
    if (!file.empty() && FT_New_Face(m_face->lib, file.c_str(), 0, &m_face->face) == 0) {
      m_file = file;
      return;
    }
    m_face->face = nullptr;
  }
}

PanelFont::~PanelFont() = default;

bool PanelFont::isLoaded() const { return m_face->face != nullptr; }

std::string PanelFont::family() const {
  return isLoaded() && m_face->face->family_name ? m_face->face->family_name : "";
}

double PanelFont::advance(int px, const std::u32string& text) const {
  FT_Face f = m_face->face;
  if (!f) return 0;
  FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(px));
  double w = 0;
  // Advances are in 64ths of a pixel: 448 adds 7. A character that fails to load adds nothing,
  // just as draw() skips it without moving on.
  for (char32_t c : text)
    if (!FT_Load_Char(f, c, FT_LOAD_DEFAULT)) w += f->glyph->advance.x / 64.0;
  return w;
}

void PanelFont::draw(cg::CGContextRef c, int px, double x, double y, const std::u32string& text, std::uint8_t r,
                     std::uint8_t g, std::uint8_t b) const {
  FT_Face f = m_face->face;
  if (!f) return;
  FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(px));
  cg::CGAffineTransform m = cg::CGContextGetCTM(c);
  std::uint8_t* data = cg::CGBitmapContextGetData(c);
  long W = static_cast<long>(cg::CGBitmapContextGetWidth(c)), H = static_cast<long>(cg::CGBitmapContextGetHeight(c));
  std::size_t bpr = cg::CGBitmapContextGetBytesPerRow(c);
  // The clip box comes in user space and is taken to device space, where the pixels are tested;
  // under a rotation this is the box around the turned clip.
  cg::CGRect clip = cg::CGRectApplyAffineTransform(cg::CGContextGetClipBoundingBox(c), m);
  for (char32_t ch : text) {
    if (FT_Load_Char(f, ch, FT_LOAD_RENDER)) continue;
    FT_GlyphSlot glyph = f->glyph;
    for (unsigned row = 0; row < glyph->bitmap.rows; ++row) {
      for (unsigned col = 0; col < glyph->bitmap.width; ++col) {
        unsigned cov = glyph->bitmap.buffer[row * static_cast<unsigned>(glyph->bitmap.pitch) + col];
        if (!cov) continue;
        // The centre of the glyph's pixel, with y the baseline and rows running towards larger y.
        // For x 10, y 20, bitmap_left 1 and bitmap_top 9, the first pixel is at (11.5, 11.5).
        double ux = x + glyph->bitmap_left + col + 0.5, uy = y - glyph->bitmap_top + row + 0.5;
        cg::CGPoint d = cg::CGPointApplyAffineTransform({ux, uy}, m);
        if (!cg::CGRectContainsPoint(clip, d)) continue;
        long dx = static_cast<long>(std::floor(d.x)), dy = static_cast<long>(std::floor(d.y));
        if (dx < 0 || dy < 0 || dx >= W || dy >= H) continue;
        // Device y runs upward while the bitmap's first row is the top one: with H 100, dy 0 falls
        // in row 99.
        std::uint8_t* p = data + static_cast<std::size_t>(H - 1 - dy) * bpr + static_cast<std::size_t>(dx) * 4;
        auto mix = [cov](std::uint8_t dst, std::uint8_t src) {
          // Adding 127 rounds to the nearest value: 255 over 0 at coverage 128 gives 32767 / 255,
          // so 128. Full coverage gives src exactly.
          return static_cast<std::uint8_t>((src * cov + dst * (255 - cov) + 127) / 255);
        };
        p[0] = mix(p[0], b), p[1] = mix(p[1], g), p[2] = mix(p[2], r), p[3] = 255;
      }
    }
    // The fraction is kept in x, so rounding does not add up along the line.
    x += glyph->advance.x / 64.0;
  }
}

} // namespace appkit::DETAIL
