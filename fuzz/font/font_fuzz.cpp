// A font loaded from memory, then measured and rendered. The first two bytes
// choose the pixel size and the flags (underline, hinting); the rest is the
// font file. Each input gets an engine of its own, because an engine keeps
// every font's bytes for its whole life.

#include "FuzzSupport.h"

#include <uia/Font.h>
#include <uia/Picture.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using QZ::UIA::Font;
  if (size < 2) return 0;
  QZ::UIA::FontEngine engine;
  Font::CreateData create;
  create.name = "fuzz";
  create.pixelSize = 1 + data[0] % 48;
  create.flags = data[1] & (Font::CreateData::eUnderline | Font::CreateData::eHinting);
  create.engine = engine.handle();
  qzfuzz::InputStream in(data + 2, size - 2);
  Font font(in.stream, create);

  static const std::string text = "Ag?\xC3\xA9 e\xCC\x81\n\xE2\x82\xAC\xF0\x9F\x98\x80\x01\n\nx";
  (void)font.getStringWidth(text.c_str());
  (void)font.getStringWidthMultiline(text);
  for (int x : {0, 1, 5, 40, 1000})
    for (auto r : {Font::eRoundNearest, Font::eRoundCharUnder, Font::eRoundAfter})
      (void)font.getCharPos(text.c_str(), x, r);
  (void)font.getHorizontalAlignmentOffset(text.c_str(), Font::eAlignRight, 50);
  QZ::UIA::Picture picture;
  if (!picture.setSize(48, 40)) return 0;
  picture.clear(0xFF000000u);
  font.renderTextMultiline(picture, QZ::GP::Rect{-3, -2, 45, 38}, text, 0xFFFFFFFFu, Font::eAlignCenter, 0);
  font.setBackingScaleFactor(2.0f);
  font.renderTextMultiline(picture, QZ::GP::Rect{0, 0, 48, 40}, text, 0x80FF0000u, Font::eAlignRight, 0);
  return 0;
}
