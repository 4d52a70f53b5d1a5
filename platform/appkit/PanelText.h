#pragma once
// The text of the X11 driver's own panels (the alert face, the menu popup):
// a FreeType face that fontconfig finds, DejaVu Sans first and any sans face
// when DejaVu is missing, measured and drawn into a bitmap context.

#include "coregraphics/CGContext.h"

#include <cstdint>
#include <memory>
#include <string>

namespace appkit::DETAIL {

class PanelFont {
public:
  enum class eWeight { eRegular, eBold };
  explicit PanelFont(eWeight weight);
  ~PanelFont();
  PanelFont(const PanelFont&) = delete;
  PanelFont& operator=(const PanelFont&) = delete;

  // Whether a face could be loaded; the file and family it came from.
  bool isLoaded() const;
  const std::string& file() const { return m_file; }
  std::string family() const;

  // The advance of the text at the pixel size.
  double advance(int px, const std::u32string& text) const;
  // Draws the text with its baseline at (x, y) of the current view (flipped
  // coordinates), inside the context's clip, in the colour.
  void draw(coregraphics::CGContextRef c, int px, double x, double y, const std::u32string& text, std::uint8_t r,
            std::uint8_t g, std::uint8_t b) const;

private:
  struct Face;
  std::unique_ptr<Face> m_face;
  std::string m_file;
};

// The font file fontconfig gives for a family and weight, with the families
// it falls back to; empty when it gives none (for the panels and tests).
std::string findPanelFontFile(const std::string& family, PanelFont::eWeight weight);

} // namespace appkit::DETAIL
