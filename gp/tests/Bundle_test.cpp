/*
 * Checks how the bundle around a program is found: from an executable's path, from a CFBundle, and
 * for the running process. An ordinary run of the tests sits outside a bundle and must find none.
 * For the opposite case the program places itself in a bundle it builds, starts itself there with
 * an environment variable holding the expected path, and reads the child's log. That variable also
 * makes the child register the extra test which does the checking.
 */
#include "gp/Bundle.h"
#include "gp/StringCF.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace bfs = boost::filesystem;
namespace cf = corefoundation;
using QZ::GP::DETAIL::bundleFolderOfExecutable;
using QZ::GP::DETAIL::bundlePathOf;
using QZTest::TempDir;
using QZTest::writeFile;

namespace {

const char* kInfoPlist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<plist version=\"1.0\"><dict>\n"
                         "<key>CFBundleIdentifier</key><string>com.orrerylabs.gp-tests</string>\n"
                         "<key>CFBundleShortVersionString</key><string>1.2.3</string>\n"
                         "</dict></plist>\n";

// The caller owns the returned bundle and has to release it. The final true marks the path as a
// folder; the URL is needed only until the bundle exists.
cf::CFBundleRef bundleAt(const bfs::path& p) {
  const std::string& s = p.native();
  cf::CFURLRef url = cf::CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const cf::UInt8*>(s.data()),
                                                                 static_cast<cf::CFIndex>(s.size()), true);
  cf::CFBundleRef bundle = cf::CFBundleCreate(nullptr, url);
  cf::CFRelease(url);
  return bundle;
}

const char* kChildVariable = "QZ_TEST_EXPECTED_BUNDLE";

} // namespace

TEST(BundleLocation, FolderOfAnExecutable) {
  TempDir dir;
  bfs::create_directories(dir / "Tool.app/Contents/MacOS");
  bfs::create_directories(dir / "Tool.app/Contents/MacOSX");
  bfs::create_directories(dir / "Tool.app/Contents/MacOS/sub");
  bfs::create_symlink(dir / "Tool.app", dir / "Link.app");
  const bfs::path app = dir / "Tool.app";
  // An empty bundle path means that none is expected. The executable itself need not exist, since
  // no file named tool is created, but its folder must be exactly Contents/MacOS: MacOSX, a
  // subfolder and a missing bundle all give an empty path.
  struct Case {
    std::string exe;
    bfs::path bundle;
  };
  const Case cases[] = {
      {(app / "Contents/MacOS/tool").string(), app},
      {(dir / "Link.app/Contents/MacOS/tool").string(), app}, // canonical
      {(app / "Contents/MacOSX/tool").string(), {}},
      {(app / "Contents/MacOS/sub/tool").string(), {}},
      {(dir / "Gone.app/Contents/MacOS/tool").string(), {}},
      {"/usr/bin/tool", {}},
      {"tool", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(bundleFolderOfExecutable(c.exe), c.bundle) << c.exe;

  // A relative path counts from the current folder.
  bfs::path cwd = bfs::current_path();
  bfs::current_path(dir.path());
  EXPECT_EQ(bundleFolderOfExecutable("Tool.app/Contents/MacOS/tool"), app);
  bfs::current_path(app);
  EXPECT_EQ(bundleFolderOfExecutable("Contents/MacOS/tool"), app);
  bfs::current_path(cwd);
}

TEST(BundleLocation, PathIsComposedWhereThatNamesTheSameFolder) {
  TempDir dir;
  const std::string decomposed = "Cafe\xCC\x81.app"; // e + combining acute
  const std::string composed = "Caf\xC3\xA9.app";
  bfs::create_directories(dir / decomposed);
  bfs::create_directories(dir / "Plain.app");

  cf::CFBundleRef plain = bundleAt(dir / "Plain.app");
  EXPECT_EQ(bundlePathOf(plain), dir / "Plain.app");
  cf::CFRelease(plain);

  // This file system keeps names as they are: the composed name is no folder.
  cf::CFBundleRef onDisk = bundleAt(dir / decomposed);
  EXPECT_EQ(bundlePathOf(onDisk), dir / decomposed);
  bfs::create_directories(dir / composed); // now a different folder of that name
  EXPECT_EQ(bundlePathOf(onDisk), dir / decomposed);
  cf::CFRelease(onDisk);

  // The bundle folder is replaced by a link, so a new bundle object is made for the same name. Now
  // both spellings lead to one folder and the composed one is preferred.
  bfs::remove(dir / decomposed);
  bfs::create_symlink(dir / composed, dir / decomposed); // the same folder under both names
  onDisk = bundleAt(dir / decomposed);
  EXPECT_EQ(bundlePathOf(onDisk), dir / composed);
  cf::CFRelease(onDisk);

  EXPECT_EQ(bundlePathOf(nullptr), bfs::path());
}

TEST(BundleLocation, OutsideABundleThereIsNone) {
  EXPECT_EQ(QZ::GP::getCurrentDSOHandle(), nullptr);
  EXPECT_EQ(QZ::GP::getCurrentDSOHandle(), nullptr); // looked for again, still none
  EXPECT_TRUE(QZ::GP::getCurrentBundlePath().empty());
  QZ::GP::releaseCurrentDSOHandle();
}

// Runs this test program from inside a bundle built here; the child part
// below checks what it finds there.
TEST(BundleLocation, FoundFromInsideABundle) {
  TempDir dir;
  const bfs::path app = dir / "Brevik Arc.app";
  bfs::create_directories(app / "Contents/MacOS");
  writeFile(app / "Contents/Info.plist", kInfoPlist);
  bfs::create_directories(app / "Contents/Resources/ENG.lproj");
  const bfs::path exe = app / "Contents/MacOS/gp_tests";
  const bfs::path self = bfs::read_symlink("/proc/self/exe");
  boost::system::error_code ec;
  // A hard link is a name of its own inside the bundle, whereas a symbolic link would resolve back
  // to the original program. Hard links cannot cross file systems, hence the copy as a fallback.
  bfs::create_hard_link(self, exe, ec);
  if (ec) bfs::copy_file(self, exe);

  QZTest::ScopedEnv env;
  env.set(kChildVariable, app.string());
  const std::string log = (dir / "child.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output is opened on the log first, then standard error is made a duplicate of it; in
  // the other order standard error would miss the log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string filter = "--gtest_filter=BundleLocationChild.*";
  std::string program = exe.string();
  // A bare name, as when the program is found through PATH: the loader's own
  // record of the main program is this argv[0], of no use for finding the bundle.
  std::string name = "gp_tests";
  char* argv[] = {name.data(), filter.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself. It takes the program by its full path,
  // independent of the bare name in argv.
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::string output = QZTest::readFile(log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // An exit status of 0 is not enough, because a run whose filter matches no test can succeed as
  // well; the log must show that one test passed.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// The child half: registered only in the child run, so that an ordinary run
// neither lists nor skips it.
class BundleLocationChild : public ::testing::Test {
public:
  void TestBody() override {
    // The variable is certain to exist here, since the test is registered only when it is set; a
    // null pointer would be invalid for std::string.
    const std::string expected = std::getenv(kChildVariable);
    cf::CFBundleRef bundle = QZ::GP::getCurrentDSOHandle();
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(QZ::GP::getCurrentDSOHandle(), bundle);
    EXPECT_EQ(QZ::GP::StringCF(cf::CFBundleGetIdentifier(bundle)), "com.orrerylabs.gp-tests");
    EXPECT_EQ(QZ::GP::getCurrentBundlePath(), bfs::path(expected));

    // Releasing must not be final: the next call has to find the bundle again, with the same
    // identifier and path.
    QZ::GP::releaseCurrentDSOHandle();
    cf::CFBundleRef again = QZ::GP::getCurrentDSOHandle();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(QZ::GP::StringCF(cf::CFBundleGetIdentifier(again)), "com.orrerylabs.gp-tests");
    EXPECT_EQ(QZ::GP::getCurrentBundlePath(), bfs::path(expected));
    QZ::GP::releaseCurrentDSOHandle();
  }
};

// The initializer runs before main, and so before RUN_ALL_TESTS, after which tests can no longer
// be registered. The suite name must match the filter given to the child.
const bool s_childRegistered = [] {
  if (!std::getenv(kChildVariable)) return false;
  ::testing::RegisterTest("BundleLocationChild", "FindsItsBundle", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new BundleLocationChild; });
  return true;
}();
