/*
 * Pins the sizes of the two embedded images, then reads their bytes to catch duplicated or
 * constant content.
 */
#include <firmware/Firmware.h>

#include <gtest/gtest.h>

#include <cstring>

TEST(FirmwareImages, HaveTheDeviceSizes) {
  EXPECT_EQ(sizeof(QZ::FW::BrevikArc), 373824u);
  EXPECT_EQ(sizeof(QZ::FW::BrevikArcPIC), 16384u);
  // These macros must match the header's array bounds, so changing either alone fails here.
  EXPECT_EQ(QZ_FW_MAIN_SIZE, 373824);
  EXPECT_EQ(QZ_FW_PIC_SIZE, 16384);
}

TEST(FirmwareImages, AreDistinctAndNotBlank) {
  // Whatever the build embeds, the two images differ and neither is all one byte.
  EXPECT_NE(std::memcmp(QZ::FW::BrevikArc, QZ::FW::BrevikArcPIC, sizeof(QZ::FW::BrevikArcPIC)), 0);
  auto uniform = [](const unsigned char* p, std::size_t n) {
    // Byte 0 is the reference, so 00 00 01 returns false at i = 2.
    for (std::size_t i = 1; i < n; ++i)
      if (p[i] != p[0]) return false;
    return true;
  };
  EXPECT_FALSE(uniform(QZ::FW::BrevikArc, sizeof(QZ::FW::BrevikArc)));
  EXPECT_FALSE(uniform(QZ::FW::BrevikArcPIC, sizeof(QZ::FW::BrevikArcPIC)));
}
