// The skin's style sheet parses without a single message, names only
// pictures and fonts that the skin supplies, and binds every style name the
// wizard sets.

#include <vwk/StyleParser2.h>
#include <vwk/StyleSheetErrorsLogSource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using QZ::VWK::StyleParser2;
using QZ::VWK::StyleSheetErrorsLogSource;

// Reads the sheet in binary, so its bytes reach the parser unchanged. A file that cannot be opened
// gives an empty string, not an error; callers must fail on that themselves.
std::string sheetText() {
  std::ifstream in(fs::path(QZ_SKIN_SOURCE_DIR) / "stylesheets" / "FirmwareUpdaterStyles.txt", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SkinSheet, ParsesWithoutAMessage) {
  const std::string text = sheetText();
  ASSERT_FALSE(text.empty());
  std::vector<std::string> messages;
  // The sink list is static and this sink holds a reference to the local vector, so it must be
  // popped before the test returns; an ASSERT between push and pop could leave it dangling.
  StyleSheetErrorsLogSource::m_logSinks.push_back([&](std::string m) { messages.push_back(std::move(m)); });
  StyleParser2 parser;
  const bool parsed = parser.processString(text);
  StyleSheetErrorsLogSource::m_logSinks.pop_back();
  EXPECT_TRUE(parsed);
  // Errors come grouped by file, then by line; ADD_FAILURE does not stop the test, so one run
  // reports them all.
  for (const auto& [file, lines] : parser.getErrors())
    for (const auto& [line, message] : lines) ADD_FAILURE() << file << ":" << line << ": " << message;
  for (const std::string& m : messages) ADD_FAILURE() << m;
  EXPECT_GT(parser.getRules().size(), 40u);
}

// Every url("...") is a picture of pictures/ or one of the bundle's fonts.
TEST(SkinSheet, EveryNamedFileExists) {
  const std::string text = sheetText();
  int count = 0;
  const std::string open = "url(\"";
  // For url("a.png") found at 0, the name starts at 5, the closing quote is at 10, and the length
  // is 10 - 0 - 5 = 5.
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const std::size_t end = text.find('"', at + open.size());
    ASSERT_NE(end, std::string::npos);
    const std::string name = text.substr(at + open.size(), end - at - open.size());
    ++count;
    // The size check comes first because size() - 4 would wrap around on a shorter name and make
    // compare throw.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ttf") == 0)
      EXPECT_TRUE(fs::exists(fs::path(QZ_DEJAVU_DIR) / name)) << name;
    else
      EXPECT_TRUE(fs::exists(fs::path(QZ_SKIN_SOURCE_DIR) / "pictures" / name)) << name;
  }
  // Without a minimum, a sheet in which the search finds nothing would pass.
  EXPECT_GT(count, 10);
}

TEST(SkinSheet, BindsEveryStyleNameOfTheWizard) {
  const std::string text = sheetText();
  const char* const names[] = {
      "FirmwareUpdaterMainWidget", "FirmwareUpdaterTitlePanel", "FirmwareUpdaterTitlePanelAbout",
      "FirmwareUpdaterBodyPanel", "FirmwareUpdaterFirmwarePanel", "FirmwareUpdaterFirmwarePanelBody",
      "FirmwareUpdaterFirmwarePanelRevisions", "FirmwareUpdaterFirmwarePanelDeviceImage",
      "FirmwareUpdaterNewestFirmwareRevisionValue", "FirmwareUpdaterNewestFirmwareRevisionLabel",
      "FirmwareUpdaterInstalledFirmwareRevisionValue", "FirmwareUpdaterInstalledFirmwareRevisionLabel",
      "FirmwareUpdaterSerialNumberValue", "FirmwareUpdaterSerialNumberLabel", "Panel"};
  // The leading dot keeps "Panel" from being satisfied by the tail of
  // ".FirmwareUpdaterTitlePanel".
  for (const char* n : names) EXPECT_NE(text.find(std::string(".") + n), std::string::npos) << n;
}

} // namespace
