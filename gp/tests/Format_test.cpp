/*
 * Checks the two ways of filling a text through boost::format: BasicFormat takes a text and one
 * value, FormatApply takes a prepared format object and feeds it several. Both accept numbered
 * placeholders, which may repeat, and printf-style ones.
 */
#include "gp/Format.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>

namespace {

using namespace QZ::GP::DETAIL;

TEST(Format, BasicFormatFillsOnePlaceholder) {
  EXPECT_EQ(BasicFormat("Please connect your %1% and click RESCAN.", std::string("Brevik Arc")),
            "Please connect your Brevik Arc and click RESCAN.");
  EXPECT_EQ(BasicFormat("Your %1% failed; power-cycle your %1%.", std::string("X")),
            "Your X failed; power-cycle your X.");
  EXPECT_EQ(BasicFormat("S%u", 11u), "S11");
  EXPECT_EQ(BasicFormat("%x", 255u), "ff");
}

TEST(Format, FormatApplyFeedsTheArgumentsInOrder) {
  boost::format version("%d.%d.%d");
  EXPECT_EQ(FormatApply<char>::apply(version, 0, 1, 10), "0.1.10");
  boost::format about("%1% %2%");
  EXPECT_EQ(FormatApply<char>::apply(about, std::string("Brevik Arc Updater"), std::string("1.0.0")),
            "Brevik Arc Updater 1.0.0");
  // Three arguments fill six places, because a numbered placeholder takes its argument by position
  // however often it appears.
  boost::format failure("Your %1% (error %2%). Disconnect the %1%, quit the %3%, reconnect the %1%.");
  EXPECT_EQ(FormatApply<char>::apply(failure, std::string("Arc"), -2, std::string("Updater")),
            "Your Arc (error -2). Disconnect the Arc, quit the Updater, reconnect the Arc.");
}

TEST(Format, AMismatchedTextIsFormattedAsFarAsItGoes) {
  // A text without the placeholder (as a translation may be) does not throw.
  EXPECT_EQ(BasicFormat("no placeholder", std::string("x")), "no placeholder");
  // A place without an argument becomes empty text, so the literal part " and " still ends with
  // its blank.
  EXPECT_EQ(BasicFormat("%1% and %2%", 5u), "5 and ");
  EXPECT_EQ(BasicFormat("100%", 1u), "100%");
  EXPECT_EQ(BasicFormat(nullptr, 1u), "");
  boost::format fewer("%1% only");
  // Surplus arguments are dropped. By default boost::format throws for too many or too few, so
  // these calls depend on that being switched off.
  EXPECT_EQ(FormatApply<char>::apply(fewer, std::string("a"), 2, std::string("c")), "a only");
  boost::format more("%1% %2% %3%");
  EXPECT_EQ(FormatApply<char>::apply(more, std::string("a"), std::string("b")), "a b ");
}

} // namespace
