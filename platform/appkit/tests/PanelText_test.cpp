// The X11 panels' text: UTF-8 read as code points with each ill-formed byte
// shown as U+FFFD, and a face from fontconfig that still draws when DejaVu is
// missing.

#include "appkit/PanelText.h"
#include "coregraphics/CGColorSpace.h"
#include "coregraphics/CGImage.h"
#include "corefoundation/CFString.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace appkit::TEST {
namespace {

using appkit::DETAIL::PanelFont;

TEST(PanelText, Utf8IsReadAsCodePointsAndEachBadByteShows) {
  struct Case {
    const char* utf8;
    std::u32string points;
  };
  const Case cases[] = {
      {"Quit", U"Quit"},
      {"caf\xC3\xA9", U"caf\u00E9"},
      {"\xE2\x82\xAC", U"\u20AC"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"a\xC3", U"a\uFFFD"},                      // cut short
      {"\xC0\xAF", U"\uFFFD\uFFFD"},               // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},     // a surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
      {"\xFF" "b", U"\uFFFDb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(corefoundation::DETAIL::decodeUtf8(c.utf8), c.points);
  }
}

// Dark pixels a text leaves on white.
int inkOf(const PanelFont& font, const std::u32string& text) {
  constexpr int kW = 120, kH = 30;
  std::vector<std::uint8_t> pixels(kW * kH * 4, 255);
  coregraphics::CGColorSpaceRef space = coregraphics::CGColorSpaceCreateDeviceRGB();
  coregraphics::CGContextRef c = coregraphics::CGBitmapContextCreate(
      pixels.data(), kW, kH, 8, kW * 4, space,
      coregraphics::kCGImageAlphaPremultipliedFirst | coregraphics::kCGBitmapByteOrder32Little);
  font.draw(c, 13, 4, 20, text, 0, 0, 0);
  coregraphics::CGContextRelease(c);
  coregraphics::CGColorSpaceRelease(space);
  int ink = 0;
  for (std::size_t i = 0; i < pixels.size(); i += 4) ink += pixels[i] < 128;
  return ink;
}

TEST(PanelText, DejaVuIsTheFirstChoice) {
  PanelFont font(PanelFont::eWeight::eRegular);
  ASSERT_TRUE(font.isLoaded());
  EXPECT_EQ(font.family(), "DejaVu Sans");
  EXPECT_GT(inkOf(font, U"Quit"), 20);
  PanelFont bold(PanelFont::eWeight::eBold);
  EXPECT_NE(bold.file(), font.file());
}

// The check runs in a child whose configuration knows only fonts other than
// DejaVu.
TEST(PanelText, WithoutDejaVuAnotherSansFaceDraws) {
  char dir[] = "/tmp/qz-fonts-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string conf = std::string(dir) + "/fonts.conf";
  {
    std::ofstream out(conf);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        << "  <dir>/usr/share/fonts/opentype/urw-base35</dir>\n  <dir>/usr/share/fonts/type1/urw-base35</dir>\n"
        << "  <cachedir>" << dir << "/cache</cachedir>\n"
        << "  <alias><family>sans-serif</family><prefer><family>Nimbus Sans</family></prefer></alias>\n"
        << "</fontconfig>\n";
  }
  pid_t child = fork();
  if (child == 0) {
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    // A configuration loaded before the fork is dropped for this one.
    if (!FcInitReinitialize()) _exit(4);
    PanelFont font(PanelFont::eWeight::eRegular);
    if (!font.isLoaded()) _exit(1);
    if (font.family().find("DejaVu") != std::string::npos) _exit(2);
    if (inkOf(font, U"Quit") <= 20) _exit(3);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::system((std::string("rm -rf ") + dir).c_str());
}

} // namespace
} // namespace appkit::TEST
