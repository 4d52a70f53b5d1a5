/*
 * Checks the text form of a default UUID, then draws random ones and checks their layout, their
 * version and variant bits, and that no two are equal.
 */
#include "gp/UUID.h"

#include <gtest/gtest.h>

#include <set>

using QZ::GP::UUID;

TEST(UUID, DefaultIsNil) {
  EXPECT_EQ(UUID().toString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUID, RandomValuesAreVersion4VariantRFC4122AndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    UUID u;
    ASSERT_TRUE(u.generateRandom());
    std::string s = u.toString();
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(s[8], '-');
    EXPECT_EQ(s[13], '-');
    EXPECT_EQ(s[18], '-');
    EXPECT_EQ(s[23], '-');
    EXPECT_EQ(s[14], '4') << s;
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef-"), std::string::npos) << s;
    // The version is the high half of byte 6, the variant the top two bits of byte 8.
    EXPECT_EQ(u.bytes()[6] >> 4, 4);
    EXPECT_EQ(u.bytes()[8] >> 6, 2);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 64u);
}
