/*
 * Checks bundles against real folders on disk: how the layout and Info.plist are read, what
 * malformed plists yield, and which localization the user's language selects. The helpers write a
 * bundle into a temporary folder, open it through a file URL and turn the results into C++ strings
 * that can be compared. TempFolder and Env undo their changes to the disk and the environment in
 * their destructors, so a test that stops at a failed assertion cleans up as well.
 */
#include "corefoundation/CFBundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <unistd.h>

using namespace corefoundation;
namespace stdfs = std::filesystem;

namespace {

class TempFolder {
public:
  TempFolder() {
    std::string pattern = (stdfs::temp_directory_path() / "qz-cf-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards; on
    // failure the path stays empty.
    m_path = ::mkdtemp(pattern.data()) ? stdfs::path(pattern) : stdfs::path();
  }
  ~TempFolder() {
    std::error_code ec;
    stdfs::remove_all(m_path, ec);
  }
  const stdfs::path& path() const { return m_path; }

private:
  stdfs::path m_path;
};

void put(const stdfs::path& p, const std::string& bytes) {
  stdfs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of the statement, so the bytes are written out
  // before the bundle is read; an existing file is overwritten.
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string text(CFTypeRef s) {
  auto* str = CFCastTo<__CFString>(s);
  return str ? str->utf8() : std::string("<none>");
}

CFBundleRef bundleAt(const stdfs::path& p) {
  std::string s = p.string();
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                                         static_cast<CFIndex>(s.size()), true);
  CFBundleRef bundle = CFBundleCreate(nullptr, url);
  CFRelease(url);
  return bundle;
}

std::vector<std::string> strings(CFArrayRef array) {
  std::vector<std::string> out;
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) out.push_back(text(CFArrayGetValueAtIndex(array, i)));
  return out;
}

class Env {
public:
  ~Env() {
    for (auto& [k, v] : m_saved)
      v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
  }
  void set(const std::string& k, const char* v) {
    // Only the value found before the first change is kept; saving again on a later call would
    // store the test's own setting.
    if (!m_saved.count(k)) {
      const char* old = std::getenv(k.c_str());
      m_saved[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    v ? ::setenv(k.c_str(), v, 1) : ::unsetenv(k.c_str());
  }

private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

// Holds text with named and numeric entities, a boolean, a nested dictionary, an empty string and
// a comment, so that each can be checked or must be skipped.
const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <!-- identity -->
  <key>CFBundleIdentifier</key>
  <string>com.orrerylabs.BrevikArcUpdater</string>
  <key>CFBundleShortVersionString</key>
  <string>2.0.1</string>
  <key>CFBundleName</key><string>Brevik &amp; Arc &#x2014; &lt;Updater&gt;</string>
  <key>LSUIElement</key><true/>
  <key>CFBundleDocumentTypes</key>
  <array><dict><key>CFBundleTypeName</key><string>nested, not taken</string></dict></array>
  <key>Empty</key><string/>
</dict>
</plist>
)";

} // namespace

TEST(CFBundleStandIn, ReadsTheBundleLayout) {
  TempFolder tmp;
  stdfs::path app = tmp.path() / "Brevik Arc.app";
  put(app / "Contents/MacOS/updater", "");
  put(app / "Contents/Info.plist", kInfoPlist);
  put(app / "Contents/Resources/JPN.lproj/lib.mo", "mo");
  put(app / "Contents/Resources/ENG.lproj/lib.mo", "mo");
  stdfs::create_directories(app / "Contents/Resources/skin");
  // The name contains ".lproj" without ending in it, so it must not show up as a localization.
  put(app / "Contents/Resources/notes.lproj.txt", "not a language folder");

  // Taken before the first bundle object exists, so the comparison after the block exposes a
  // reference that was not released.
  long before = CFLiveObjectCount();
  {
    CFBundleRef bundle = bundleAt(app);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(text(CFBundleGetIdentifier(bundle)), "com.orrerylabs.BrevikArcUpdater");
    EXPECT_EQ(text(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleShortVersionString"))), "2.0.1");
    EXPECT_EQ(text(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleName"))),
              "Brevik & Arc \xE2\x80\x94 <Updater>");
    EXPECT_EQ(text(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("Empty"))), "");
    // The plist has this key, but with a boolean value, and null is the expected answer.
    EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("LSUIElement")), nullptr);
    // The key occurs just inside a nested dictionary; lookups see the top level alone.
    EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleTypeName")), nullptr);

    CFURLRef url = CFBundleCopyBundleURL(bundle);
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    EXPECT_EQ(text(path), app.string());
    CFRelease(path);
    CFRelease(url);

    CFURLRef resources = CFBundleCopyResourcesDirectoryURL(bundle);
    path = CFURLCopyFileSystemPath(resources, kCFURLPOSIXPathStyle);
    EXPECT_EQ(text(path), "Contents/Resources"); // relative to the bundle
    CFRelease(path);
    CFURLRef absolute = CFURLCopyAbsoluteURL(resources);
    path = CFURLCopyFileSystemPath(absolute, kCFURLPOSIXPathStyle);
    EXPECT_EQ(text(path), (app / "Contents/Resources").string());
    CFRelease(path);
    CFRelease(absolute);
    CFRelease(resources);

    CFURLRef mo = CFBundleCopyResourceURL(bundle, CFSTR("lib"), CFSTR("mo"), CFSTR("JPN.lproj"));
    ASSERT_NE(mo, nullptr);
    path = CFURLCopyFileSystemPath(mo, kCFURLPOSIXPathStyle);
    EXPECT_EQ(text(path), (app / "Contents/Resources/JPN.lproj/lib.mo").string());
    CFRelease(path);
    CFRelease(mo);
    EXPECT_EQ(CFBundleCopyResourceURL(bundle, CFSTR("lib"), CFSTR("mo"), CFSTR("FRA.lproj")), nullptr);
    // No type and no subdirectory: the name itself is looked up, and a folder must give a URL with
    // a trailing slash.
    CFURLRef skin = CFBundleCopyResourceURL(bundle, CFSTR("skin"), nullptr, nullptr);
    EXPECT_TRUE(CFURLHasDirectoryPath(skin));
    CFRelease(skin);

    CFArrayRef localizations = CFBundleCopyBundleLocalizations(bundle);
    // JPN was written first, so the expected order is not that of creation; "skin" is left out.
    EXPECT_EQ(strings(localizations), (std::vector<std::string>{"ENG", "JPN"}));
    CFRelease(localizations);
    CFRelease(bundle);
  }
  EXPECT_EQ(CFLiveObjectCount(), before);

  EXPECT_EQ(bundleAt(tmp.path() / "missing.app"), nullptr);
  EXPECT_EQ(bundleAt(app / "Contents/Info.plist"), nullptr);
  CFBundleRef bare = bundleAt(tmp.path()); // a folder without the layout
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(CFBundleGetIdentifier(bare), nullptr);
  CFRelease(bare);
}

// A bad Info.plist must not stop the bundle from opening, but it must yield no identifier, not
// even one that came before the error.
TEST(CFBundleStandIn, MalformedInfoGivesNoValues) {
  const char* cases[] = {
      "",
      "<plist><dict><key>CFBundleIdentifier</key><string>x</string>",           // cut short
      "<plist><array><string>x</string></array></plist>",                         // not a dictionary
      "<plist><dict><key>CFBundleIdentifier</key><string>a &bogus; b</string></dict></plist>",
      "<plist><dict><key>CFBundleIdentifier</key><string>a &#0; b</string></dict></plist>",
      "<plist><dict><key>CFBundleIdentifier</key><string>x</strin></dict></plist>",
      "<plist><dict><key>CFBundleIdentifier</key><string>\xC3(</string></dict></plist>", // not UTF-8
      "<plist><dict><key>CFBundleIdentifier</key><string>x</string></dict></plist>trailing",
      "<plist><dict><key>CFBundleIdentifier</key><string>x</string><key>deep</key></dict></plist>",
  };
  TempFolder tmp;
  for (const char* plist : cases) {
    put(tmp.path() / "Contents/Info.plist", plist);
    CFBundleRef bundle = bundleAt(tmp.path());
    ASSERT_NE(bundle, nullptr) << plist;
    EXPECT_EQ(CFBundleGetIdentifier(bundle), nullptr) << plist;
    CFRelease(bundle);
  }
  // Arrays opened 100000 deep and never closed: a reader that recursed per level without a limit
  // would exhaust the stack.
  std::string deep = "<plist><dict><key>a</key>";
  for (int i = 0; i < 100000; ++i) deep += "<array>";
  put(tmp.path() / "Contents/Info.plist", deep);
  CFBundleRef bundle = bundleAt(tmp.path()); // no stack overflow
  ASSERT_NE(bundle, nullptr);
  CFRelease(bundle);
}

TEST(CFBundleStandIn, PreferredLocalizationFollowsTheUserLanguage) {
  struct Case {
    const char* language;
    const char* lang;
    std::vector<std::string> offered;
    std::vector<std::string> chosen;
    const char* lcAll = nullptr;
  };
  const std::vector<std::string> codes = {"DEU", "ENG", "FRA", "ITA", "JPN", "SPA"};
  // With LANGUAGE "pt_BR:fr" Portuguese is not offered, so FRA is next. With "pt_BR.UTF-8" alone
  // nothing matches and ENG is expected. For C with no English on offer, the first entry,
  // "Japanese", is expected.
  const Case cases[] = {
      {nullptr, "ja_JP.UTF-8", codes, {"JPN"}},
      {nullptr, "de_AT.UTF-8", codes, {"DEU"}},
      {"", "es_ES", codes, {"SPA"}},
      {"pt_BR:fr", "C", codes, {"FRA"}},
      {nullptr, "pt_BR.UTF-8", codes, {"ENG"}},
      {nullptr, "C.UTF-8", {"Japanese", "French"}, {"Japanese"}},
      {nullptr, "fr_CA", {"Japanese", "French"}, {"French"}},
      {nullptr, "it", {}, {}},
      // A set LC_ALL outranks LANG, also when it names the C locale.
      {nullptr, "de_DE.UTF-8", codes, {"ENG"}, "C.UTF-8"},
      {nullptr, "de_DE.UTF-8", codes, {"ITA"}, "it_IT.UTF-8"},
  };
  Env env;
  // Cleared once for all rows, as a value from the surrounding shell could decide the result.
  env.set("LC_MESSAGES", nullptr);
  for (const Case& c : cases) {
    env.set("LC_ALL", c.lcAll);
    env.set("LANGUAGE", c.language);
    env.set("LANG", c.lang);
    CFMutableArrayRef offered = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& s : c.offered) {
      CFStringRef str = CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
      CFArrayAppendValue(offered, str);
      // The array holds its own reference through kCFTypeArrayCallBacks, so the string stays alive
      // in it.
      CFRelease(str);
    }
    CFArrayRef chosen = CFBundleCopyPreferredLocalizationsFromArray(offered);
    EXPECT_EQ(strings(chosen), c.chosen) << c.lang;
    CFRelease(chosen);
    CFRelease(offered);
  }
}
