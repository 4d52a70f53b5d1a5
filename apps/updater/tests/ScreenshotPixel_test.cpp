// The scripted walk's screenshot pixels on TrueColor displays of every depth
// the X11 driver draws on: each level of each field comes out as the 8-bit
// value it stands for, white as white.

#include "../main/ScreenshotPixel_Updater.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using QZ::DETAIL::channelField;
using QZ::DETAIL::channelLevel;

struct Visual {
  const char* name;
  unsigned long red, green, blue;
};

// Xvfb's visuals: 8-bit TrueColor has red in the low bits.
const Visual kVisuals[] = {
    {"8-bit", 0x07, 0x38, 0xC0},           {"15-bit", 0x7C00, 0x03E0, 0x001F},
    {"16-bit", 0xF800, 0x07E0, 0x001F},    {"24-bit", 0xFF0000, 0x00FF00, 0x0000FF},
    {"30-bit", 0x3FF00000, 0x000FFC00, 0x000003FF},
};

TEST(ScreenshotPixel, EachLevelOfEachFieldIsTheValueItStandsFor) {
  for (const Visual& v : kVisuals) {
    SCOPED_TRACE(v.name);
    const unsigned long masks[3] = {v.red, v.green, v.blue};
    for (int c = 0; c < 3; ++c) {
      const auto field = channelField(masks[c]);
      ASSERT_GT(field.top, 0u);
      for (unsigned long level = 0; level <= field.top; ++level) {
        // The pixel holds this level in this field and the top level in the
        // others: they must not leak into this one.
        unsigned long pixel = level << field.shift;
        for (int o = 0; o < 3; ++o)
          if (o != c) pixel |= masks[o];
        const long wanted = std::lround(static_cast<double>(level) * 255 / static_cast<double>(field.top));
        ASSERT_EQ(channelLevel(pixel, field), wanted) << "channel " << c << " level " << level;
      }
    }
    const unsigned long white = v.red | v.green | v.blue;
    EXPECT_EQ(channelLevel(white, channelField(v.red)), 255);
    EXPECT_EQ(channelLevel(white, channelField(v.green)), 255);
    EXPECT_EQ(channelLevel(white, channelField(v.blue)), 255);
  }
}

} // namespace
