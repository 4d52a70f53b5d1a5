/*
 * Tests memory handles and the resource calls against real files. The fixture builds an
 * application bundle in a fresh temporary folder, with resources by number, by name, in a
 * sub-folder, empty, and under a three-letter type, and deletes it afterwards. The tests then open
 * maps on that bundle and check the handles, the result codes, who owns a handle after detaching,
 * and which map is current on each thread.
 */
#include "carbon/Resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

using namespace carbon;
namespace cf = corefoundation;
namespace stdfs = std::filesystem;

namespace {

// Takes exactly four characters plus the terminator, so shorter types are padded by hand, as in
// "PNG\0". Going through unsigned char keeps a character above 127 from sign-extending into the
// higher bytes.
constexpr ResType code(const char (&s)[5]) {
  return static_cast<ResType>(static_cast<unsigned char>(s[0])) << 24 |
         static_cast<ResType>(static_cast<unsigned char>(s[1])) << 16 |
         static_cast<ResType>(static_cast<unsigned char>(s[2])) << 8 | static_cast<unsigned char>(s[3]);
}

// The length goes into a single byte, so the text may have at most 255 characters.
std::string pascal(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
// Points into s, which must outlive the call that uses the result. A temporary lasts until the end
// of the full expression, which is enough here.
ConstStr255Param p(const std::string& s) { return reinterpret_cast<ConstStr255Param>(s.data()); }
// The marker text tells a missing resource from an empty one.
std::string bytes(Handle h) { return h ? std::string(*h, static_cast<std::size_t>(GetHandleSize(h))) : "<null>"; }

class LinkedResources : public testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "qz-carbon-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    put("App.app/Contents/Resources/TTFd/1", "font bytes");
    put("App.app/Contents/Resources/TTFd/-3", "negative");
    put("App.app/Contents/Resources/PICT/icons/usb.png", "png");
    put("App.app/Contents/Resources/STYL/main.txt", "");
    put("App.app/Contents/Resources/secret", "outside the type folders");
    put("App.app/Contents/Resources/PNG/logo", "three letters");
    std::string app = (m_root / "App.app").string();
    cf::CFURLRef url = cf::CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const cf::UInt8*>(app.data()), static_cast<cf::CFIndex>(app.size()), true);
    m_bundle = cf::CFBundleCreate(nullptr, url);
    cf::CFRelease(url);
    ASSERT_NE(m_bundle, nullptr);
  }
  void TearDown() override {
    // Also runs when SetUp stopped early; m_bundle is then still null, which CFRelease ignores.
    cf::CFRelease(m_bundle);
    std::error_code ec;
    // The error_code overload reports a failed clean-up without throwing.
    stdfs::remove_all(m_root, ec);
  }
  void put(const std::string& rel, const std::string& content) {
    stdfs::create_directories((m_root / rel).parent_path());
    std::ofstream(m_root / rel, std::ios::binary) << content;
  }

  stdfs::path m_root;
  cf::CFBundleRef m_bundle = nullptr;
};

} // namespace

TEST(MacMemory, HandlesHoldZeroedBlocks) {
  Handle h = NewHandle(5);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 5);
  EXPECT_EQ(std::memcmp(*h, "\0\0\0\0\0", 5), 0);
  HLock(h);
  // HGetState returns a signed byte, so the locked state reads as -128. The mask turns it into
  // 0x80 again.
  EXPECT_EQ(HGetState(h) & 0x80, 0x80);
  HUnlock(h);
  EXPECT_EQ(HGetState(h) & 0x80, 0);
  DisposeHandle(h);
  Handle empty = NewHandle(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(*empty, nullptr);
  DisposeHandle(empty);
  EXPECT_EQ(NewHandle(-1), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
}

TEST_F(LinkedResources, ServesLinkedResourcesByIdAndName) {
  EXPECT_EQ(Get1Resource(code("TTFd"), 1), nullptr); // no map open
  EXPECT_EQ(ResError(), resFNotFound);

  ResFileRefNum ref = CFBundleOpenBundleResourceMap(m_bundle);
  ASSERT_GT(ref, 0);
  EXPECT_EQ(CurResFile(), ref);
  Handle font = Get1Resource(code("TTFd"), 1);
  EXPECT_EQ(bytes(font), "font bytes");
  EXPECT_EQ(ResError(), noErr);
  EXPECT_EQ(Get1Resource(code("TTFd"), 1), font) << "a loaded resource is handed out once";
  EXPECT_EQ(bytes(Get1Resource(code("TTFd"), -3)), "negative");
  EXPECT_EQ(bytes(Get1NamedResource(code("PICT"), p(pascal("icons/usb.png")))), "png");
  Handle empty = Get1NamedResource(code("STYL"), p(pascal("main.txt")));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GetHandleSize(empty), 0);
  EXPECT_EQ(bytes(Get1NamedResource(code("PNG\0"), p(pascal("logo")))), "three letters");

  // Some of these would reach a real file if the path were simply joined, such as ../TTFd/1 from
  // PICT or icons//usb.png; the name check has to refuse them. icons exists but is a folder, and 2
  // is well-formed but has no file.
  const std::pair<ResType, std::string> missing[] = {
      {code("TTFd"), "2"},           {code("PICT"), "icons"},          {code("PICT"), "../TTFd/1"},
      {code("PICT"), "icons//usb.png"}, {code("PICT"), "./icons/usb.png"}, {code("PICT"), "/etc/passwd"},
      {code("PICT"), ""},            {code("..\0\0"), "secret"},      {code("P/CT"), "x"},
      {code("\0PNG"), "logo"},
  };
  for (const auto& [type, name] : missing) {
    std::string pname = pascal(name);
    EXPECT_EQ(Get1NamedResource(type, p(pname)), nullptr) << name;
    // A map is open, so the code is resNotFound and not the resFNotFound seen at the start.
    EXPECT_EQ(ResError(), resNotFound) << name;
  }

  DetachResource(font); // now the caller's
  EXPECT_EQ(ResError(), noErr);
  CFBundleCloseBundleResourceMap(m_bundle, ref); // disposes of the others
  EXPECT_EQ(CurResFile(), 0);
  // The bytes outlive the map because the handle was detached before closing.
  EXPECT_EQ(bytes(font), "font bytes");
  DisposeHandle(font);
  DetachResource(empty); // disposed of with its map: no longer a resource
  EXPECT_EQ(ResError(), resNotFound);
}

TEST_F(LinkedResources, MapsBelongToTheirThread) {
  ResFileRefNum ref = CFBundleOpenBundleResourceMap(m_bundle);
  ASSERT_GT(ref, 0);
  // The new thread starts with an empty chain, although the parent thread has a map open.
  std::thread([] {
    EXPECT_EQ(CurResFile(), 0);
    EXPECT_EQ(Get1Resource(code("TTFd"), 1), nullptr);
  }).join();
  ResFileRefNum second = CFBundleOpenBundleResourceMap(m_bundle);
  EXPECT_NE(second, ref);
  EXPECT_EQ(CurResFile(), second);
  UseResFile(ref);
  EXPECT_EQ(CurResFile(), ref);
  // ref is current but was opened first. Closing it makes second current, as the last map left in
  // the chain.
  CloseResFile(ref);
  EXPECT_EQ(CurResFile(), second);
  CloseResFile(second);
  EXPECT_EQ(CurResFile(), 0);
  // The number is no longer in the chain, so closing it again is reported as an error.
  CloseResFile(second);
  EXPECT_EQ(ResError(), resFNotFound);
}

TEST_F(LinkedResources, BundleWithoutResourcesHasNoMap) {
  // The bundle folder itself is valid, so creating the bundle works and the failure comes from the
  // absent Contents/Resources.
  stdfs::create_directories(m_root / "Bare.app/Contents/MacOS");
  std::string bare = (m_root / "Bare.app").string();
  cf::CFURLRef url = cf::CFURLCreateFromFileSystemRepresentation(
      nullptr, reinterpret_cast<const cf::UInt8*>(bare.data()), static_cast<cf::CFIndex>(bare.size()), true);
  cf::CFBundleRef bundle = cf::CFBundleCreate(nullptr, url);
  cf::CFRelease(url);
  EXPECT_EQ(CFBundleOpenBundleResourceMap(bundle), -1);
  EXPECT_EQ(CFBundleOpenBundleResourceMap(nullptr), -1);
  cf::CFRelease(bundle);
}
