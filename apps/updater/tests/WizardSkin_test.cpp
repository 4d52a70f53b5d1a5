// The wizard's skin: a skin folder beside the bundle is announced, one that
// cannot give a usable sheet gives way to the bundle's skin, and each file
// that cannot be used gets one line naming it and the reason.

#include "updater/WizardSkin.h"

#include <vwk/Lib.h>
#include <vwk/ManagerContainer.h>
#include <vwk/StyleSheet.h>
#include <vwk/StyleSheetManager.h>

#include <uia/ResourceFacade.h>

#include <corefoundation/CFBundle.h>
#include <corefoundation/CFURL.h>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace cf = ::corefoundation;
using QZ::VWK::Lib;
using QZ::VWK::ManagerContainer;

const char* const kSheet = "FirmwareUpdaterStyles.txt";

const std::string& dejaVu() {
  static const std::string s_bytes = [] {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return s_bytes;
}

void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p.string(), std::ios::binary) << bytes;
}

std::string sheetFor(const char* who, const char* font = "Sans.ttf") {
  return std::string("@define $font url(\"") + font + "\");\nBar { font-name: $font; owner: " + who + "; }\n";
}

// A bundle App.app with its own skin (sheet and font) in a temporary folder;
// the skin beside it is what each case makes of it.
class WizardSkin : public ::testing::Test {
protected:
  void SetUp() override {
    m_font = dejaVu();
    ASSERT_FALSE(m_font.empty()) << "fonts-dejavu-core is needed";
    QZ::UIA::ResourceMap::get().add("TTFd", 1, dejaVu().data(), dejaVu().size());
    m_root = fs::canonical(fs::temp_directory_path()) / fs::unique_path("wizard-skin-%%%%-%%%%");
    m_bundle = m_root / "App.app";
    fs::create_directories(m_bundle / "Contents" / "MacOS");
    writeFile(bundleSkin() / "stylesheets" / kSheet, sheetFor("bundle"));
    writeFile(bundleSkin() / "fonts" / "Sans.ttf", m_font);
    const std::string& b = m_bundle.native();
    cf::CFURLRef url = cf::CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const cf::UInt8*>(b.data()), static_cast<cf::CFIndex>(b.size()), true);
    m_cfBundle = cf::CFBundleCreate(nullptr, url);
    cf::CFRelease(url);
    ASSERT_NE(m_cfBundle, nullptr);
    ManagerContainer::setBundleForTesting(m_cfBundle, true);
    ::unsetenv("QZ_SKIN_DIR");
  }
  void TearDown() override {
    if (Lib::isInitialized()) Lib::deInit();
    Lib::setSearchSkinDirectory(false);
    ManagerContainer::setBundleForTesting(nullptr, false);
    if (m_cfBundle) cf::CFRelease(m_cfBundle);
    fs::remove_all(m_root);
  }

  fs::path besideSkin() const { return m_root / "skin"; }
  fs::path besideSheet() const { return besideSkin() / "stylesheets" / kSheet; }
  fs::path bundleSkin() const { return m_bundle / "Contents" / "Resources" / "skin"; }

  // Starts the library, loads the skin; the lines said and the owner the
  // sheet in force names.
  void load(bool expectedLoaded = true) {
    Lib::setSearchSkinDirectory(true);
    ASSERT_TRUE(Lib::init());
    std::ostringstream said;
    EXPECT_EQ(QZ::WizardSkin::load(kSheet, said), expectedLoaded);
    std::istringstream lines(said.str());
    m_lines.clear();
    for (std::string line; std::getline(lines, line);) m_lines.push_back(line);
    const auto& rules = QZ::VWK::StyleSheetManager::get().getDefaultSheet().getRules();
    auto it = rules.find(qz::symbol("owner"));
    const std::string* owner = it == rules.end() || it->second.empty() ? nullptr : it->second.front().second.get<std::string>();
    m_owner = owner ? *owner : std::string("<none>");
  }

  std::string m_font;
  fs::path m_root, m_bundle;
  cf::CFBundleRef m_cfBundle = nullptr;
  std::vector<std::string> m_lines;
  std::string m_owner;
};

TEST_F(WizardSkin, TheBundlesOwnSkinSaysNothing) {
  load();
  EXPECT_EQ(m_lines, std::vector<std::string>{});
  EXPECT_EQ(m_owner, "bundle");
}

TEST_F(WizardSkin, ASkinFolderBesideTheBundleIsAnnounced) {
  writeFile(besideSheet(), sheetFor("beside"));
  writeFile(besideSkin() / "fonts" / "Sans.ttf", m_font);
  load();
  EXPECT_EQ(m_lines, (std::vector<std::string>{"Using the skin folder " + besideSkin().string() +
                                               " in place of the bundle's skin"}));
  EXPECT_EQ(m_owner, "beside");
}

// A skin folder beside the bundle whose sheet cannot be used: one line names
// the sheet and the reason, and the bundle's own skin is loaded.
TEST_F(WizardSkin, ASheetThatCannotBeUsedFallsBackToTheBundle) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& sheet, const fs::path& root)> make;
    std::string reason;
  };
  const Case cases[] = {
      {"missing", [](const fs::path& s, const fs::path&) { fs::create_directories(s.parent_path()); },
       "No such file or directory"},
      {"a FIFO",
       [](const fs::path& s, const fs::path&) {
         fs::create_directories(s.parent_path());
         ASSERT_EQ(::mkfifo(s.c_str(), 0600), 0);
       },
       "a FIFO, not a regular file"},
      {"a directory", [](const fs::path& s, const fs::path&) { fs::create_directories(s); }, "a directory, not a file"},
      {"a link loop",
       [](const fs::path& s, const fs::path&) {
         fs::create_directories(s.parent_path());
         fs::create_symlink(s.parent_path() / "other.txt", s);
         fs::create_symlink(s, s.parent_path() / "other.txt");
       },
       "Too many levels of symbolic links"},
      {"a link leaving the folder",
       [](const fs::path& s, const fs::path& root) {
         writeFile(root / "elsewhere.txt", sheetFor("elsewhere"));
         fs::create_directories(s.parent_path());
         fs::create_symlink(root / "elsewhere.txt", s);
       },
       "leads out of the skin folder"},
      {"empty", [](const fs::path& s, const fs::path&) { writeFile(s, ""); }, "the sheet holds no rules"},
      {"garbage", [](const fs::path& s, const fs::path&) { writeFile(s, "\x01\x02 }}} garbage {{{"); },
       "Stylesheet error: " + std::string(kSheet) + ":1 - PARSER ERROR at line 1: Expecting statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(besideSkin());
    fs::remove(m_root / "elsewhere.txt");
    writeFile(besideSkin() / "fonts" / "Sans.ttf", m_font);
    c.make(besideSheet(), m_root);
    load();
    ASSERT_EQ(m_lines.size(), 2u);
    EXPECT_EQ(m_lines[0], "Using the skin folder " + besideSkin().string() + " in place of the bundle's skin");
    EXPECT_EQ(m_lines[1].rfind(besideSheet().string() + ": ", 0), 0u) << m_lines[1];
    EXPECT_NE(m_lines[1].find(c.reason), std::string::npos) << m_lines[1];
    EXPECT_NE(m_lines[1].find("; using the skin in the bundle's resources"), std::string::npos) << m_lines[1];
    EXPECT_EQ(m_owner, "bundle");
    EXPECT_EQ(ManagerContainer::get()->getResourceLocation(), ManagerContainer::eBundle);
    Lib::deInit();
  }
}

// The bundle's own sheet unusable: nothing to fall back to, but a word.
TEST_F(WizardSkin, AnUnusableBundleSheetIsReported) {
  writeFile(bundleSkin() / "stylesheets" / kSheet, "");
  load(false);
  EXPECT_EQ(m_lines, (std::vector<std::string>{(bundleSkin() / "stylesheets" / kSheet).string() +
                                               ": the sheet holds no rules"}));
  EXPECT_NE(m_owner, "bundle");
}

// A font file that is no font: one line for it, and its text is drawn in
// the default font rather than not at all. (Font data is kept per name for
// the process: this name is used by no other test.)
TEST_F(WizardSkin, ACorruptFontIsReportedAndReplacedByTheDefaultFont) {
  writeFile(besideSheet(), sheetFor("beside", "Corrupt.ttf"));
  writeFile(besideSkin() / "fonts" / "Corrupt.ttf", "not a font at all");
  load();
  EXPECT_EQ(m_lines, (std::vector<std::string>{
                         "Using the skin folder " + besideSkin().string() + " in place of the bundle's skin",
                         (besideSkin() / "fonts" / "Corrupt.ttf").string() +
                             ": not a usable font file; text in it uses the default font"}));
  EXPECT_EQ(m_owner, "beside");
  QZ::UIA::Font::CreateData data = ManagerContainer::getDefaultFontData();
  data.resourceId = 0;
  data.name = "Corrupt.ttf";
  const QZ::UIA::Font* font = ManagerContainer::get()->getFont(data);
  ASSERT_NE(font, nullptr);
  EXPECT_GT(font->getStringWidth("UPDATE"), 0) << "the default font draws the text";
}

} // namespace
