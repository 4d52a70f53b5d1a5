// Resources: where the skin is looked up, confinement to the skin folder,
// font and picture caches, lazy pictures per backing scale.

#include "VwkTestSupport.h"

#include <vwk/LazyPicture.h>
#include <vwk/StyleSheetErrorsLogSource.h>

#include <gp/DebugTrace.h>
#include <gp/Stream.h>

#include <corefoundation/CFBundle.h>
#include <corefoundation/CFURL.h>

#include <boost/filesystem.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using namespace vwktest;
namespace fs = boost::filesystem;
namespace cf = ::corefoundation;
using QZ::VWK::LazyPicture;
using QZ::VWK::Lib;
using QZ::VWK::ManagerContainer;
using QZ::UIA::Picture;
using QZ::UIA::PictureProperties;

// Reads in pieces of up to 256 bytes until read() returns 0. Just the n bytes of each read are
// appended, so a short read adds no stale buffer content and zero bytes in a file are kept.
std::string readAll(QZ::GP::Stream& s) {
  std::string out;
  char buf[256];
  while (std::size_t n = s.getStorage()->read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

// Creates missing parent folders, so a test can name a deep path directly. The stream is a
// temporary: it is flushed and closed at the end of the statement, before the library opens the
// file. An existing file is replaced.
void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p.string(), std::ios::binary) << bytes;
}

// A temporary folder with a bundle App.app; each test starts the library
// with that bundle as the program's own, in a fresh resource manager.
class Resources : public ::testing::Test {
protected:
  // Sets up everything but the library itself, which a test starts through start() once its files
  // are in place.
  void SetUp() override {
    registerDefaultFont();
    // The temporary folder is made canonical first, because tests compare paths built from m_root
    // as text with the paths the library reports; a symbolic link in the prefix could make them
    // differ.
    m_root = fs::canonical(fs::temp_directory_path()) / fs::unique_path("vwk-res-%%%%-%%%%");
    m_bundle = m_root / "App.app";
    fs::create_directories(m_bundle / "Contents" / "MacOS");
    fs::create_directories(m_bundle / "Contents" / "Resources");
    fs::create_directories(m_root / "cwd");
    m_oldCwd = fs::current_path();
    // Relative paths now resolve inside m_root, so a folder "skin" in the current directory is
    // cwdSkin() and not something where the test was launched.
    fs::current_path(m_root / "cwd");
    const std::string& b = m_bundle.native();
    cf::CFURLRef url = cf::CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const cf::UInt8*>(b.data()), static_cast<cf::CFIndex>(b.size()), true);
    m_cfBundle = cf::CFBundleCreate(nullptr, url);
    // CFURLCreate... hands over a reference, which is given back here; the bundle made from the
    // URL is released separately in TearDown().
    cf::CFRelease(url);
    ASSERT_NE(m_cfBundle, nullptr);
    ManagerContainer::setBundleForTesting(m_cfBundle, true);
    ::unsetenv("QZ_SKIN_DIR");
    // The sink captures this fixture, so it has to be removed before the fixture is destroyed;
    // TearDown() clears the list.
    QZ::VWK::StyleSheetErrorsLogSource::m_logSinks.push_back([this](std::string m) { m_messages.push_back(m); });
  }
  // The order matters: the library shuts down while its bundle and files still exist, the bundle
  // is withdrawn from ManagerContainer before its reference is released, and the current directory
  // is moved out of m_root before that tree is deleted.
  void TearDown() override {
    if (Lib::isInitialized()) Lib::deInit();
    QZ::VWK::StyleSheetErrorsLogSource::m_logSinks.clear();
    Lib::setSearchSkinDirectory(false);
    ManagerContainer::setBundleForTesting(nullptr, false);
    cf::CFRelease(m_cfBundle);
    ::unsetenv("QZ_SKIN_DIR");
    fs::current_path(m_oldCwd);
    fs::remove_all(m_root);
  }

  fs::path besideSkin() const { return m_root / "skin"; }
  fs::path bundleSkin() const { return m_bundle / "Contents" / "Resources" / "skin"; }
  fs::path cwdSkin() const { return m_root / "cwd" / "skin"; }
  // Folder for linked resources of one type, such as "STYL". It lies directly in the bundle's
  // Resources, next to the skin folder and not inside it.
  fs::path linked(const char* type) const { return m_bundle / "Contents" / "Resources" / type; }

  // The library started afresh with the search flag.
  ManagerContainer& start(bool search) {
    // A running library is shut down first, so a test can call start() repeatedly, as the table
    // loops do. The search flag is set before init(). Use the reference returned by the latest
    // call, not one kept from an earlier start.
    if (Lib::isInitialized()) Lib::deInit();
    Lib::setSearchSkinDirectory(search);
    Lib::init();
    return *ManagerContainer::get();
  }
  std::string sheetText(ManagerContainer& mc, const char* name) {
    auto s = mc.getResourceStream(name, ManagerContainer::eStyleSheets, true);
    return s ? readAll(*s) : std::string("<none>");
  }

  fs::path m_root, m_bundle, m_oldCwd;
  // Owned by the fixture: created in SetUp(), released in TearDown().
  cf::CFBundleRef m_cfBundle = nullptr;
  // Messages from the log sink in order of arrival. Tests that count them clear the list first
  // where earlier ones would interfere.
  std::vector<std::string> m_messages;
};

// Which copy of one sheet the lookup finds, for each layout of skins.
TEST_F(Resources, LookupOrder) {
  // The four flags after search say which copies of the sheet exist. Each copy contains the name
  // of its place, so the text read back tells which one was found.
  struct Case {
    const char* name;
    bool search;
    bool beside, inBundle, inCwd, linkedRes;
    bool namesCwd; // QZ_SKIN_DIR names the folder in the current directory
    const char* expected;
    ManagerContainer::eResourceLocation location;
  };
  const std::vector<Case> cases = {
      {"search off: bundle skin", false, true, true, true, true, false, "bundle", ManagerContainer::eBundle},
      {"search off: linked when the bundle skin lacks it", false, true, false, true, true, false, "linked",
       ManagerContainer::eBundle},
      {"search on: beside the bundle wins over the current directory", true, true, true, true, true, false, "beside",
       ManagerContainer::eSkinFolder},
      {"search on: the current directory is not searched unnamed", true, false, true, true, true, false, "bundle",
       ManagerContainer::eBundle},
      {"search on: the current directory when named", true, false, true, true, true, true, "cwd",
       ManagerContainer::eSkinFolder},
      {"search on: beside the bundle still first when a folder is named", true, true, true, true, true, true,
       "beside", ManagerContainer::eSkinFolder},
      {"search on, no skin at all: linked directly", true, false, false, false, true, false, "linked",
       ManagerContainer::eBundle},
  };
  const char* const sheet = "Styles.txt";
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The cases share one m_root, so copies left by the previous case must go before the new
    // layout is written.
    fs::remove_all(besideSkin()), fs::remove_all(bundleSkin()), fs::remove_all(cwdSkin());
    fs::remove_all(linked("STYL"));
    if (tc.beside) writeFile(besideSkin() / "stylesheets" / sheet, "beside");
    if (tc.inBundle) writeFile(bundleSkin() / "stylesheets" / sheet, "bundle");
    if (tc.inCwd) writeFile(cwdSkin() / "stylesheets" / sheet, "cwd");
    if (tc.linkedRes) writeFile(linked("STYL") / sheet, "linked");
    if (!tc.inBundle) fs::create_directories(bundleSkin() / "stylesheets"); // present but without the file
    // Separates an incomplete bundle skin from none at all. In the second case the other skins
    // exist, so the empty folder from the line above stays; in the last case there is no skin
    // anywhere and the folder is removed, leaving just the linked copy.
    if (!tc.inBundle && !tc.beside && !tc.inCwd) fs::remove_all(bundleSkin());
    // The name is relative: with the current directory at m_root/cwd, "skin" means cwdSkin(). The
    // variable is set or cleared before start(), so the fresh library sees this case's value.
    if (tc.namesCwd) ::setenv("QZ_SKIN_DIR", "skin", 1); else ::unsetenv("QZ_SKIN_DIR");
    ManagerContainer& mc = start(tc.search);
    EXPECT_EQ(sheetText(mc, sheet), tc.expected);
    EXPECT_EQ(mc.getResourceLocation(), tc.location);
  }
}

// The folder in use goes to the trace once, when the location is decided.
TEST_F(Resources, SkinFolderInUseIsTracedOnce) {
  writeFile(besideSkin() / "stylesheets" / "S.txt", "beside");
  std::FILE* trace = std::tmpfile();
  ASSERT_NE(trace, nullptr);
  // The trace stream and the set of trace groups are global. Both are put back before the text is
  // checked, and nothing between can leave the test early, so later tests trace as before.
  std::FILE* old = QZ::GP::s_fErr;
  QZ::GP::s_fErr = trace;
  QZ::GP::DebugTrace::s_setDebugTraceGroups.insert("VWK");
  ManagerContainer& mc = start(true);
  sheetText(mc, "S.txt");
  // The second lookup is the point of the test: the text compared below has a single line, so
  // finding the folder again must not trace it again.
  sheetText(mc, "S.txt");
  QZ::GP::DebugTrace::s_setDebugTraceGroups.erase("VWK");
  QZ::GP::s_fErr = old;
  std::rewind(trace);
  std::string text;
  // c is an int so that EOF stays distinct from a byte of value 0xFF.
  for (int c; (c = std::fgetc(trace)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(trace);
  EXPECT_EQ(text, "VWK: skin folder: " + fs::canonical(besideSkin()).string() + "\n");
}

// With no skin folder anywhere, the sheet comes from the linked resources and the bundle's skin is
// marked missing. No message may mention the app bundle, since a failed attempt there would be
// noise.
TEST_F(Resources, BundleSkinMissingSkipsTheBundle) {
  writeFile(linked("STYL") / "S.txt", "linked");
  ManagerContainer& mc = start(true);
  EXPECT_EQ(sheetText(mc, "S.txt"), "linked");
  EXPECT_TRUE(mc.isBundleSkinMissing());
  for (const std::string& m : m_messages) EXPECT_EQ(m.find("from app bundle"), std::string::npos) << m;
}

// The choice is made for the whole skin folder, not file by file: once the folder beside the
// bundle is in use, a sheet it lacks is not taken from the bundle, although a copy is there.
TEST_F(Resources, SkinFolderWithoutTheFileReportsTheFullPath) {
  writeFile(besideSkin() / "stylesheets" / "Other.txt", "x");
  writeFile(bundleSkin() / "stylesheets" / "S.txt", "bundle");
  ManagerContainer& mc = start(true);
  EXPECT_EQ(sheetText(mc, "S.txt"), "<none>");
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(m_messages[0], "VWK::ManagerContainer::getResourceStream - can't find resource: " +
                               (besideSkin() / "stylesheets" / "S.txt").string());
  m_messages.clear();
  EXPECT_EQ(mc.getResourceStream("S.txt", ManagerContainer::eStyleSheets, false), nullptr);
  EXPECT_TRUE(m_messages.empty()) << "no warning asked";
}

TEST_F(Resources, MissingEverywhereReportsBothSources) {
  fs::create_directories(bundleSkin());
  ManagerContainer& mc = start(false);
  EXPECT_EQ(sheetText(mc, "Nope.txt"), "<none>");
  const std::vector<std::string> expected = {
      "VWK::ManagerContainer::getResourceStream - warning: can't load resource Nope.txt from app bundle",
      "VWK::ManagerContainer::getStreamFromGPResources - can't load linked resource Nope.txt"};
  // Whole vectors are compared, so the order counts too: first the bundle's skin fails, then the
  // linked resource.
  EXPECT_EQ(m_messages, expected);
}

// Names from a sheet that lead out of the skin folder, or to something that
// is not a regular file, find nothing (and never block).
TEST_F(Resources, ConfinedToTheSkinFolder) {
  writeFile(m_root / "secret.txt", "secret");
  writeFile(besideSkin() / "stylesheets" / "ok.txt", "ok");
  // The limit is the skin folder, not the folder of the kind: "../outside.txt" leads from
  // stylesheets to this file and is still found.
  writeFile(besideSkin() / "outside.txt", "outside the kind's folder");
  fs::create_directories(besideSkin() / "stylesheets" / "folder");
  // The link's own name stays inside the folder while its target does not, so checking the text of
  // the name would not be enough. The next link also points elsewhere but ends inside the skin,
  // and is followed.
  fs::create_symlink(m_root / "secret.txt", besideSkin() / "stylesheets" / "link.txt");
  fs::create_symlink(besideSkin() / "stylesheets" / "ok.txt", besideSkin() / "stylesheets" / "inner-link.txt");
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo((besideSkin() / "stylesheets" / "fifo.txt").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"ok.txt", "ok"},
      {"inner-link.txt", "ok"},
      {"../outside.txt", "outside the kind's folder"},
      {"../../secret.txt", "<none>"},
      {"../../App.app/Contents/Resources/../../secret.txt", "<none>"},
      {"link.txt", "<none>"},
      {"fifo.txt", "<none>"},
      {"folder", "<none>"},
      {"/etc/passwd", "<none>"},
      {"", "<none>"},
  };
  ManagerContainer& mc = start(true);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(sheetText(mc, tc.name), tc.expected);
  }
}

// With the search off the bundle's skin is in use. Its FIFO has no writer either, so the lookup
// has to give up on it without waiting.
TEST_F(Resources, BundleSkinIsConfinedToo) {
  writeFile(m_root / "secret.txt", "secret");
  writeFile(bundleSkin() / "stylesheets" / "ok.txt", "ok");
  ASSERT_EQ(::mkfifo((bundleSkin() / "stylesheets" / "fifo.txt").c_str(), 0600), 0);
  ManagerContainer& mc = start(false);
  EXPECT_EQ(sheetText(mc, "ok.txt"), "ok");
  EXPECT_EQ(sheetText(mc, "../../../../secret.txt"), "<none>");
  EXPECT_EQ(sheetText(mc, "fifo.txt"), "<none>");
}

TEST_F(Resources, FontsAreCachedPerRequest) {
  ManagerContainer& mc = start(false);
  const auto& def = ManagerContainer::getDefaultFontData();
  EXPECT_EQ(def.resourceId, 1u);
  EXPECT_EQ(def.pixelSize, 12);
  EXPECT_EQ(def.flags, 0u);
  EXPECT_TRUE(def.name.empty());
  const QZ::UIA::Font* a = mc.getFont(def);
  ASSERT_NE(a, nullptr);
  // The same request gives the same object, so callers may compare fonts by pointer. A different
  // pixel size below is a different request.
  EXPECT_EQ(mc.getFont(def), a);
  QZ::UIA::Font::CreateData big = def;
  big.pixelSize = 20;
  const QZ::UIA::Font* b = mc.getFont(big);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->getPixelSize(), 20);
  // A named font is read from the skin's fonts folder.
  writeFile(bundleSkin() / "fonts" / "DejaVuSans.ttf",
            std::string(dejaVuBytes().begin(), dejaVuBytes().end()));
  QZ::UIA::Font::CreateData named = def;
  // The default request carries resource id 1 and an empty name. To ask for a file by name, the id
  // is set to 0 and the name filled in.
  named.resourceId = 0;
  named.name = "DejaVuSans.ttf";
  const QZ::UIA::Font* n = mc.getFont(named);
  ASSERT_NE(n, nullptr);
  EXPECT_GT(n->getStringWidth("Hello"), 0);
  named.name = "Missing.ttf";
  // A missing file gives no font at all, unlike a file that exists but cannot be read as a font,
  // for which the next test expects a substitute.
  EXPECT_EQ(mc.getFont(named), nullptr);
}

// A font file that FreeType cannot read would draw no text at all: the
// default font at the requested size stands in, with a message.
TEST_F(Resources, AFileThatIsNoFontGivesTheDefaultFont) {
  writeFile(bundleSkin() / "fonts" / "Broken.ttf", "not a font at all");
  ManagerContainer& mc = start(false);
  QZ::UIA::Font::CreateData named = ManagerContainer::getDefaultFontData();
  named.resourceId = 0;
  named.name = "Broken.ttf";
  named.pixelSize = 20;
  const QZ::UIA::Font* f = mc.getFont(named);
  ASSERT_NE(f, nullptr);
  EXPECT_GT(f->getStringWidth("UPDATE"), 0);
  EXPECT_EQ(f->getPixelSize(), 20);
  EXPECT_EQ(mc.getFont(named), f) << "cached under the request";
  // One message after two calls: the substitute is cached under the request for Broken.ttf, so the
  // second call does not report the file again.
  EXPECT_EQ(m_messages, std::vector<std::string>{"VWK::ManagerContainer::getFont - not a usable font: Broken.ttf"});
}

// Why the skin in use cannot give a file: its path and the reason.
TEST_F(Resources, ResourceProblemsNameTheFileAndTheReason) {
  writeFile(m_root / "secret.txt", "secret");
  writeFile(besideSkin() / "stylesheets" / "ok.txt", "ok");
  fs::create_directories(besideSkin() / "stylesheets" / "folder");
  fs::create_symlink(m_root / "secret.txt", besideSkin() / "stylesheets" / "link.txt");
  // The two links point at each other, so following either never ends at a file and the system
  // reports too many levels.
  fs::create_symlink(besideSkin() / "stylesheets" / "loop2.txt", besideSkin() / "stylesheets" / "loop1.txt");
  fs::create_symlink(besideSkin() / "stylesheets" / "loop1.txt", besideSkin() / "stylesheets" / "loop2.txt");
  ASSERT_EQ(::mkfifo((besideSkin() / "stylesheets" / "fifo.txt").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string problem;
  };
  const std::string dir = fs::canonical(besideSkin()).string() + "/stylesheets/";
  const std::vector<Case> cases = {
      {"ok.txt", ""},
      {"missing.txt", dir + "missing.txt: No such file or directory"},
      {"folder", dir + "folder: a directory, not a file"},
      {"fifo.txt", dir + "fifo.txt: a FIFO, not a regular file"},
      {"loop1.txt", dir + "loop1.txt: Too many levels of symbolic links"},
      {"link.txt", dir + "link.txt: leads out of the skin folder " + fs::canonical(besideSkin()).string()},
  };
  ManagerContainer& mc = start(true);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(mc.getResourceProblem(tc.name, ManagerContainer::eStyleSheets), tc.problem);
    // The path is the plain join of folder and name, given even where the file is missing or
    // unusable; link.txt is not replaced by its target.
    EXPECT_EQ(mc.getResourcePath(tc.name, ManagerContainer::eStyleSheets), dir + tc.name);
  }
  // Leaving the folder for the bundle's skin.
  writeFile(bundleSkin() / "stylesheets" / "ok.txt", "bundle");
  // Switches the running library without a restart. Both folders hold an ok.txt with different
  // text, so reading "bundle" shows that lookups really moved.
  mc.useBundleSkin();
  EXPECT_EQ(mc.getResourceLocation(), ManagerContainer::eBundle);
  EXPECT_EQ(sheetText(mc, "ok.txt"), "bundle");
}

// ---- pictures ---------------------------------------------------------------

class Pictures : public Resources {
protected:
  // The base SetUp() must run first, since bundleSkin() is built from the m_root it creates.
  void SetUp() override {
    Resources::SetUp();
    // A 4 x 2 picture and its 8 x 4 high-resolution variant.
    writeFile(bundleSkin() / "pictures" / "p.tga", tga32(4, 2, [](int x, int) { return 0xFF000000u | (x * 40u); }));
    writeFile(bundleSkin() / "pictures" / "p@2x.tga",
              tga32(8, 4, [](int x, int) { return 0xFF000000u | (x * 20u); }));
    // No "@2x" file goes with this one, so higher scales have to enlarge it. The colour x + 3 * y
    // runs from 0 to 5 and differs for each pixel, which lets a test see where an enlarged pixel
    // came from.
    writeFile(bundleSkin() / "pictures" / "lo.tga", tga32(3, 2, [](int x, int y) { return 0xFF000000u | (x + 3u * y); }));
  }
  static PictureProperties fixed(int f) {
    PictureProperties p;
    p.setFixedTop(f), p.setFixedBottom(f), p.setFixedLeft(f), p.setFixedRight(f);
    p.setVertResizable(true), p.setHorzResizable(true);
    return p;
  }
};

// A width of 0 in the table means that no picture is expected. The cache count shows that a failed
// load leaves no entry, and that lo.tga at scale 2 leaves one, not one for the base and another
// for the enlargement.
TEST_F(Pictures, ResolvedPerScale) {
  struct Case {
    const char* url;
    float scale;
    int width, height;
    int fixedLeft;
    std::size_t cacheEntries;
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {"p.tga", 1.0f, 4, 2, 3, 1, 0},
      {"p.tga", 2.0f, 8, 4, 6, 1, 0},   // "@2x" file, borders doubled
      {"p.tga", 1.5f, 8, 4, 5, 1, 0},   // "@2x" file, borders lroundf(4.5)
      {"lo.tga", 2.0f, 6, 4, 6, 1, 0},  // no "@2x" (silently): the 1.0 picture enlarged with its borders
      {"none.tga", 2.0f, 0, 0, 0, 0, 2}, // nothing: the bundle's and the linked warning, for scale 1 only
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.url) + " at " + std::to_string(tc.scale));
    // A fresh library for each case, so the cache count starts from nothing. Messages are cleared
    // after the start and before the picture is asked for.
    ManagerContainer& mc = start(false);
    m_messages.clear();
    LazyPicture lp = mc.getImage(tc.url, fixed(3));
    const Picture* p = lp.resolve(tc.scale);
    if (tc.width == 0) {
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->getWidth(), tc.width);
      EXPECT_EQ(p->getHeight(), tc.height);
      EXPECT_EQ(p->getFixedLeft(), tc.fixedLeft);
      EXPECT_TRUE(p->isResizable());
      EXPECT_EQ(lp.resolve(tc.scale), p) << "kept for the scale";
    }
    EXPECT_EQ(mc.getPictureCacheSize(), tc.cacheEntries);
    EXPECT_EQ(m_messages.size(), tc.warnings);
  }
}

TEST_F(Pictures, CacheKeys) {
  ManagerContainer& mc = start(false);
  PictureProperties alpha = fixed(3);
  alpha.setAlphaChannel(true);
  const Picture* a = mc.getImage("p.tga", fixed(3)).resolve(1.0f);
  // A consequence for callers: of two requests that differ just in the alpha flag, the later one
  // receives the picture made for the earlier one.
  EXPECT_EQ(mc.getImage("p.tga", alpha).resolve(1.0f), a) << "the alpha flag is not part of the key";
  EXPECT_EQ(mc.getPictureCacheSize(), 1u);
  EXPECT_NE(mc.getImage("p.tga", fixed(4)).resolve(1.0f), a) << "other borders, other entry";
  EXPECT_EQ(mc.getPictureCacheSize(), 2u);
  // Scales 1.5 and 2 both read p@2x.tga but with other borders.
  const Picture* s15 = mc.getImage("p.tga", fixed(3)).resolve(1.5f);
  const Picture* s2 = mc.getImage("p.tga", fixed(3)).resolve(2.0f);
  ASSERT_NE(s15, nullptr);
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(s15->getFixedTop(), 5);
  EXPECT_EQ(s2->getFixedTop(), 6);
  // Two entries from scale 1 with borders 3 and 4, plus one each for scales 1.5 and 2. Their
  // borders are 3 * 1.5 = 4.5, rounded to 5, and 3 * 2 = 6, so they cannot share an entry although
  // the file is the same.
  EXPECT_EQ(mc.getPictureCacheSize(), 4u);
}

TEST_F(Pictures, EnlargedOnceFromTheBasePicture) {
  ManagerContainer& mc = start(false);
  LazyPicture lp = mc.getImage("lo.tga", PictureProperties());
  // Scale 2 is resolved before scale 1, so the enlargement cannot rely on a base picture asked for
  // earlier. p2 is still used after the second resolve, which must not invalidate it.
  const Picture* p2 = lp.resolve(2.0f);
  ASSERT_NE(p2, nullptr);
  const Picture* p1 = lp.resolve(1.0f);
  ASSERT_NE(p1, nullptr);
  EXPECT_EQ(p2->getPixel(0, 0), p1->getPixel(0, 0));
  EXPECT_EQ(p2->getPixel(1, 1), p1->getPixel(0, 0)) << "nearest neighbour";
  // Halving the coordinates, rounded down, gives the source pixel: (5, 3) comes from (2, 1), whose
  // colour value is 2 + 3 * 1 = 5, and (1, 1) from (0, 0).
  EXPECT_EQ(p2->getPixel(5, 3), p1->getPixel(2, 1));
  EXPECT_FALSE(p2->isResizable());
}

// Works on LazyPicture alone, with loaders that note each scale they are asked for. The wanted
// scale is tried first and then 1, unless it was 1 already, so a failure costs one call at scale 1
// and two at scale 2.
TEST(LazyPicture, LoaderCallsAndCopies) {
  auto picture = std::make_shared<Picture>();
  ASSERT_TRUE(picture->setSize(2, 2));
  picture->clear(0xFF112233u);
  struct Case {
    const char* name;
    std::function<std::shared_ptr<const Picture>(float)> loader;
    float scale;
    int calls;
    int width;
  };
  // Declared before the table because the loaders capture it by reference; cleared for each case
  // so that the calls are counted from zero.
  std::vector<float> asked;
  const std::vector<Case> cases = {
      {"failing at scale 1 runs once", [&](float s) { asked.push_back(s); return nullptr; }, 1.0f, 1, 0},
      {"failing at scale 2 tries 1 too", [&](float s) { asked.push_back(s); return nullptr; }, 2.0f, 2, 0},
      {"only 1 loads: enlarged",
       [&](float s) -> std::shared_ptr<const Picture> { asked.push_back(s); return s == 1.0f ? picture : nullptr; },
       2.0f, 2, 4},
      {"the scale itself loads", [&](float s) -> std::shared_ptr<const Picture> { asked.push_back(s); return picture; },
       2.0f, 1, 2},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    asked.clear();
    LazyPicture lp(tc.loader);
    const Picture* p = lp.resolve(tc.scale);
    EXPECT_EQ(static_cast<int>(asked.size()), tc.calls);
    // Width 0 stands for no picture. The 2 x 2 picture gives 4 when enlarged from scale 1, but
    // stays 2 when the loader itself supplies it for scale 2.
    EXPECT_EQ(p ? p->getWidth() : 0, tc.width);
    if (p) {
      lp.resolve(tc.scale);
      EXPECT_EQ(static_cast<int>(asked.size()), tc.calls) << "kept";
    }
  }
  for (float s : {1.0f, 1.5f, 2.0f}) EXPECT_EQ(LazyPicture::gEmptyPicture.resolve(s), nullptr);
  // Built from a picture instead of a loader: scale 1 returns that very object, and scale 2 an
  // enlargement of it.
  LazyPicture held{std::shared_ptr<const Picture>(picture)};
  EXPECT_EQ(held.resolve(1.0f), picture.get());
  const Picture* enlarged = held.resolve(2.0f);
  ASSERT_NE(enlarged, nullptr);
  EXPECT_EQ(enlarged->getWidth(), 4);
  LazyPicture copy = held;
  EXPECT_EQ(copy.resolve(2.0f), enlarged) << "copies share what was resolved before";
  LazyPicture early{std::shared_ptr<const Picture>(picture)};
  LazyPicture earlyCopy = early;
  const Picture* later = early.resolve(3.0f);
  // Both objects are alive here, so different addresses mean separate enlargements. To share the
  // work, resolve first and copy afterwards.
  EXPECT_NE(earlyCopy.resolve(3.0f), later) << "a copy made before does not see later resolves";
}

} // namespace
