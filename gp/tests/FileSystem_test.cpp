/*
 * Checks file locking, UTF-8 path conversion and the lookup of standard folders. The lock tests
 * open the same file several times, because each separate opening is a holder of its own and can
 * therefore conflict within one process. The folder tests steer the lookup through environment
 * variables and a settings file in a temporary home folder, and compare the resulting paths or
 * errors.
 */
#include "gp/FileSystem.h"

#include "StorageTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = qz::filesystem;
using QZTest::TempDir;
using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A descriptor of its own (its own open file description, so its flock
// conflicts with every other one, also within this process).
class OpenFile {
public:
  explicit OpenFile(const boost::filesystem::path& p) : m_fd(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~OpenFile() {
    // Closing the last descriptor of an open file also drops its flock, so a test that stops early
    // leaves no lock behind.
    if (m_fd >= 0) ::close(m_fd);
  }
  int fd() const { return m_fd; }

private:
  int m_fd;
};

// True while some thread of this process waits for a flock on the file.
bool someoneWaitsFor(const boost::filesystem::path& p) {
  struct stat info{};
  if (::stat(p.c_str(), &info) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  // In /proc/locks the inode follows a colon and ends at a space. With both in the pattern, inode
  // 42 is not found in ":420 " or ":142 ".
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  const std::string pid = " " + std::to_string(::getpid()) + " ";
  while (std::getline(locks, line))
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos &&
        line.find(pid) != std::string::npos)
      return true;
  return false;
}

} // namespace

TEST(FileLocks, ExclusiveBetweenDescriptorsAndQuietWhenBusy) {
  TempDir dir;
  OpenFile a(dir / "f"), b(dir / "f");
  ASSERT_GE(a.fd(), 0);
  EXPECT_TRUE(fs::try_lock_file(fs::file_handle(a.fd())));
  CaptureStderr();
  // A busy file is an expected answer, not an error, so the refusal must come without a message.
  EXPECT_FALSE(fs::try_lock_file(fs::file_handle(b.fd())));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_TRUE(fs::unlock_file(fs::file_handle(a.fd())));
  EXPECT_TRUE(fs::try_lock_file(fs::file_handle(b.fd())));
  EXPECT_TRUE(fs::unlock_file(fs::file_handle(b.fd())));
}

TEST(FileLocks, DescriptorWinsOverStreamAndStreamServesAlone) {
  TempDir dir;
  // This opening creates the file, which the read-only fopen below would not do.
  OpenFile other(dir / "f");
  std::FILE* stream = std::fopen((dir / "f").c_str(), "r");
  ASSERT_NE(stream, nullptr);
  fs::file_handle both(stream);
  both.m_fd = other.fd();
  EXPECT_EQ(both.descriptor(), other.fd());
  EXPECT_EQ(fs::file_handle(stream).descriptor(), ::fileno(stream));
  EXPECT_TRUE(fs::lock_file(fs::file_handle(stream)));
  // Had the stream been chosen, this would succeed, since a holder may take its own flock again;
  // the refusal shows that the other descriptor was used.
  EXPECT_FALSE(fs::try_lock_file(both)); // the descriptor is a different holder
  EXPECT_TRUE(fs::unlock_file(fs::file_handle(stream)));
  std::fclose(stream);
}

TEST(FileLocks, ReportsMissingAndBadDescriptors) {
  struct Case {
    const char* name;
    bool (*op)(const fs::file_handle&);
    fs::file_handle handle;
    const char* message;
  };
  const int closedFd = 987654; // above any descriptor this process opens
  // Each operation is called through a pointer, so one loop checks both the false result and the
  // exact message.
  const Case cases[] = {
      {"lock without handle", fs::lock_file, fs::file_handle(), "filesystem: invalid file or descriptor\n"},
      {"try without handle", fs::try_lock_file, fs::file_handle(), "filesystem: invalid file or descriptor\n"},
      {"unlock without handle", fs::unlock_file, fs::file_handle(), "filesystem: invalid file or descriptor\n"},
      {"lock closed descriptor", fs::lock_file, fs::file_handle(closedFd), "filesystem: Bad file descriptor\n"},
      {"try closed descriptor", fs::try_lock_file, fs::file_handle(closedFd), "filesystem: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    CaptureStderr();
    EXPECT_FALSE(c.op(c.handle)) << c.name;
    EXPECT_EQ(GetCapturedStderr(), c.message) << c.name;
  }
}

// A thread waiting for a lock must not keep the other threads from locking
// and unlocking: here the holder it waits for unlocks while it waits.
TEST(FileLocks, WaitingThreadDoesNotBlockTheHolder) {
  TempDir dir;
  OpenFile holder(dir / "f"), waiter(dir / "f"), unrelated(dir / "g");
  ASSERT_TRUE(fs::lock_file(fs::file_handle(holder.fd())));
  // The async policy forces a real thread; a deferred call would not start waiting until get. The
  // future is declared after the files, so it is destroyed first and its thread ends before the
  // descriptors close.
  auto waiting = std::async(std::launch::async, [&] { return fs::lock_file(fs::file_handle(waiter.fd())); });
  // Until the kernel lists the waiter (a bounded look: the outcome below holds
  // either way, the look only makes sure the wait is under way).
  for (int i = 0; i < 100000 && !someoneWaitsFor(dir / "f"); ++i) std::this_thread::yield();
  // If a waiting lock_file held something shared by all locks, this call on a different file would
  // hang.
  EXPECT_TRUE(fs::try_lock_file(fs::file_handle(unrelated.fd())));
  EXPECT_TRUE(fs::unlock_file(fs::file_handle(unrelated.fd())));
  EXPECT_TRUE(fs::unlock_file(fs::file_handle(holder.fd())));
  EXPECT_TRUE(waiting.get());
  // The lock has passed to the waiter, so its former holder is now refused.
  EXPECT_FALSE(fs::try_lock_file(fs::file_handle(holder.fd())));
  EXPECT_TRUE(fs::unlock_file(fs::file_handle(waiter.fd())));
}

TEST(FileSystemPaths, Utf8RoundTrip) {
  // Mixes ASCII with a two-byte and two three-byte characters.
  const std::string text = "/tmp/Caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt";
  EXPECT_EQ(fs::to_utf8_string(fs::from_utf8_string(text)), text);
}

TEST(StandardFolders, HomeFromTheSystemOrAnError) {
  QZTest::ScopedEnv env;
  env.set("HOME", "/home/someone");
  EXPECT_EQ(fs::home_dir(), boost::filesystem::path("/home/someone"));

  env.set("HOME", "/" + std::string(1023, 'h')); // 1,024 bytes: more than the system hands out
  try {
    fs::home_dir();
    // ADD_FAILURE, unlike FAIL, does not leave the test, so the music folder is still checked.
    ADD_FAILURE() << "no error for an overlong home folder";
  } catch (const boost::filesystem::filesystem_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("Home folder cannot be inferred"));
  }
  try {
    fs::user_music_dir();
    ADD_FAILURE() << "no error without a home folder";
  } catch (const boost::filesystem::filesystem_error& e) {
    // The music folder depends on the home folder, but its failure carries a message of its own.
    EXPECT_THAT(e.what(), HasSubstr("Error retrieving directory"));
  }
}

TEST(StandardFolders, UserFoldersFollowTheUserSettings) {
  TempDir dir;
  QZTest::ScopedEnv env;
  env.set("HOME", dir.path().string());
  // Without this variable the settings are looked for in .config below HOME, where the test writes
  // them; a value from outside would lead elsewhere.
  env.set("XDG_CONFIG_HOME", std::nullopt);
  // Without settings: the usual names below the home folder.
  EXPECT_EQ(fs::user_documents_dir(), dir.path() / "Documents");
  EXPECT_EQ(fs::user_music_dir(), dir.path() / "Music");
  EXPECT_EQ(fs::user_pictures_dir(), dir.path() / "Pictures");

  QZTest::writeFile(dir / ".config/user-dirs.dirs",
                    "# written by xdg-user-dirs-update\n"
                    "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"
                    "XDG_PICTURES_DIR=\"/srv/pictures\"\n"
                    "XDG_DOCUMENTS_DIR=\"relative/ignored\"\n");
  // The same call gave Music before the file existed, so an earlier answer must not be kept. $HOME
  // is expanded, an absolute path is taken as it stands, and a relative one is ignored in favour
  // of the usual name.
  EXPECT_EQ(fs::user_music_dir(), dir.path() / "Tunes");
  EXPECT_EQ(fs::user_pictures_dir(), boost::filesystem::path("/srv/pictures"));
  EXPECT_EQ(fs::user_documents_dir(), dir.path() / "Documents");
}

TEST(StandardFolders, SystemDataFolderIsTheFirstAbsoluteEntry) {
  QZTest::ScopedEnv env;
  env.set("XDG_DATA_DIRS", "relative/share:/opt/share:/usr/share");
  EXPECT_EQ(fs::system_data_dir(), boost::filesystem::path("/opt/share"));
  env.set("XDG_DATA_DIRS", std::nullopt);
  EXPECT_EQ(fs::system_data_dir(), boost::filesystem::path("/usr/local/share"));
  // The default applies only when the variable is absent. A list without an absolute entry is an
  // error instead.
  env.set("XDG_DATA_DIRS", "only/relative");
  EXPECT_THROW(fs::system_data_dir(), boost::filesystem::filesystem_error);
}
