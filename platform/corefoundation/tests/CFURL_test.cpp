/*
 * Checks how URLs are made from file paths and from strings, how relative ones resolve against a
 * base, and which inputs are refused. The helpers wrap the references that the create and copy
 * functions return in Owned, so they are released at the end of the scope, and turn results into
 * std::string for comparison. Expected paths for relative files are built from the process's
 * current folder, so that folder must not change during a test.
 */
#include "corefoundation/CFURL.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace corefoundation;

namespace {

std::string text(CFStringRef s) { return s ? s->utf8() : std::string("<null>"); }

// Takes the reference and releases it at the end of the scope.
template <class T> struct Owned {
  // Has no copy protection: a second Owned with the same reference would release it twice. Passing
  // one on by returning it directly from a function, as own does, makes no copy.
  T ref;
  ~Owned() { CFRelease(ref); }
  T operator->() const { return ref; }
  operator T() const { return ref; }
};
template <class T> Owned<T> own(T ref) { return Owned<T>{ref}; }

Owned<CFURLRef> fromString(const char* s, CFURLRef base = nullptr) {
  return own(CFURLCreateWithString(nullptr, CFSTR(s), base));
}

std::string pathOf(CFURLRef url) {
  // The result is copied into a std::string before the reference is released, so it outlives the
  // string object.
  auto s = own(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
  return text(s);
}

} // namespace

TEST(CFURLStandIn, FilePathsRoundTripThroughEscapedUrls) {
  long before = CFLiveObjectCount();
  {
    // The inner scope ends before the count is compared, so that the Owned destructors have run by
    // then.
    auto dir = own(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp/a b/Caf\xC3\xA9#1"), kCFURLPOSIXPathStyle, true));
    ASSERT_NE(dir.ref, nullptr);
    // A bare # would start a fragment, so it becomes %23; é becomes one escape for each of its two
    // UTF-8 bytes. The closing slash comes from the directory argument.
    EXPECT_EQ(text(CFURLGetString(dir)), "file:///tmp/a%20b/Caf%C3%A9%231/");
    EXPECT_TRUE(CFURLHasDirectoryPath(dir));
    EXPECT_EQ(pathOf(dir), "/tmp/a b/Caf\xC3\xA9#1");

    auto file = own(CFURLCreateCopyAppendingPathComponent(nullptr, dir, CFSTR("x%y.txt"), false));
    EXPECT_EQ(text(CFURLGetString(file)), "file:///tmp/a%20b/Caf%C3%A9%231/x%25y.txt");
    UInt8 buf[64];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(file, true, buf, sizeof buf));
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "/tmp/a b/Caf\xC3\xA9#1/x%y.txt");
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(file, true, buf, 10)); // does not fit

    const char bytes[] = "/";
    // The length 1 leaves out the terminating zero.
    auto root = own(CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(bytes), 1, true));
    EXPECT_EQ(pathOf(root), "/");
  }
  EXPECT_EQ(CFLiveObjectCount(), before);
}

TEST(CFURLStandIn, RelativePathsHangOnTheCurrentFolder) {
  auto rel = own(CFURLCreateWithFileSystemPath(nullptr, CFSTR("sub/file"), kCFURLPOSIXPathStyle, false));
  ASSERT_NE(rel.ref, nullptr);
  ASSERT_NE(CFURLGetBaseURL(rel), nullptr);
  EXPECT_EQ(pathOf(rel), "sub/file"); // not resolved
  auto abs = own(CFURLCopyAbsoluteURL(rel));
  EXPECT_EQ(CFURLGetBaseURL(abs), nullptr);
  EXPECT_EQ(pathOf(abs), (std::filesystem::current_path() / "sub/file").string());

  // As a URL string, "a:b" would parse as scheme "a", so a file name with a colon needs protection
  // when the URL is built.
  auto colon = own(CFURLCreateWithFileSystemPath(nullptr, CFSTR("a:b"), kCFURLPOSIXPathStyle, false));
  auto colonAbs = own(CFURLCopyAbsoluteURL(colon));
  EXPECT_EQ(pathOf(colonAbs), (std::filesystem::current_path() / "a:b").string()) << "read as a scheme";
}

TEST(CFURLStandIn, ResolvesReferencesAgainstABase) {
  auto base = fromString("http://a/b/c/d;p?q");
  // The base's last segment "d;p" is dropped before a relative path is added, but "?y" keeps the
  // whole path and "#s" keeps the query too. Surplus ".." steps stop at the root, so "../../../g"
  // gives "/g".
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},          {"./g", "http://a/b/c/g"},       {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},             {"//g", "http://g"},             {"?y", "http://a/b/c/d;p?y"},
      {"#s", "http://a/b/c/d;p?q#s"},   {"..", "http://a/b/"},           {"../../../g", "http://a/g"},
      {"g;x=1/../y", "http://a/b/c/y"}, {"", "http://a/b/c/d;p?q"},      {".", "http://a/b/c/"},
      {"ftp://x/./y/../z", "ftp://x/z"},
  };
  for (const auto& [ref, expected] : cases) {
    auto url = fromString(ref, base);
    ASSERT_NE(url.ref, nullptr) << ref;
    auto abs = own(CFURLCopyAbsoluteURL(url));
    EXPECT_EQ(text(CFURLGetString(abs)), expected) << ref;
  }
}

TEST(CFURLStandIn, RefusesWhatIsNotAUrlOrNotAFile) {
  // In turn: a raw space, two broken percent escapes, bytes outside ASCII, a quote and angle
  // brackets.
  for (const char* bad : {"http://a b", "http://x/%zz", "http://x/%4", "caf\xC3\xA9", "a\"b", "x<y>"})
    EXPECT_EQ(CFURLCreateWithString(nullptr, CFSTR(bad), nullptr), nullptr) << bad;
  EXPECT_EQ(CFURLCreateWithFileSystemPath(nullptr, CFSTR(""), kCFURLPOSIXPathStyle, false), nullptr);
  EXPECT_EQ(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/x"), kCFURLWindowsPathStyle, false), nullptr);

  auto web = fromString("https://example.com/help?q=1");
  EXPECT_EQ(text(CFURLGetString(web)), "https://example.com/help?q=1");
  // These are valid URLs without a usable local path: another scheme, another host, and an escaped
  // zero byte, which would cut a C path short at "/etc/passwd".
  for (const char* notAFile : {"https://example.com/help", "file://otherhost/etc/x", "file:///etc/passwd%00.png"}) {
    auto url = fromString(notAFile);
    ASSERT_NE(url.ref, nullptr) << notAFile;
    EXPECT_EQ(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle), nullptr) << notAFile;
  }
  auto local = fromString("file://localhost/etc/x");
  EXPECT_EQ(pathOf(local), "/etc/x");
}
