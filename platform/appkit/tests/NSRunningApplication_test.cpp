// The single-instance lock in the set-ups where the runtime folder's lock
// cannot be had: the lock moves to a per-user folder under the temporary
// directory, and without any lock the process counts another copy.

#include "AppKitFixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace appkit::TEST {
namespace {

namespace fs = std::filesystem;

// A user that is not this one, for folders of another user's.
constexpr uid_t kOtherUser = 65534;

struct Environment {
  std::string runtime; // XDG_RUNTIME_DIR, empty: unset
  std::string tmp;     // TMPDIR
};

struct LockCase {
  const char* name;
  // Prepares the folders under `base` and says where the variables point.
  std::function<Environment(const std::string& base)> prepare;
  // Whether a lock can be had at all.
  bool lockable;
};

std::string userFolder(const std::string& tmp) { return tmp + "/qz-instance-" + std::to_string(geteuid()); }

void applyEnvironment(const Environment& e) {
  if (e.runtime.empty())
    unsetenv("XDG_RUNTIME_DIR");
  else
    setenv("XDG_RUNTIME_DIR", e.runtime.c_str(), 1);
  setenv("TMPDIR", e.tmp.c_str(), 1);
  unsetenv("HOME");
}

const LockCase kCases[] = {
    {"no runtime folder and no home",
     [](const std::string& base) { return Environment{"", base}; }, true},
    {"a runtime folder that does not exist",
     [](const std::string& base) { return Environment{base + "/gone", base}; }, true},
    {"a runtime folder that is a link to another user's folder",
     [](const std::string& base) {
       fs::create_directory(base + "/theirs");
       (void)!chown((base + "/theirs").c_str(), kOtherUser, kOtherUser);
       fs::create_directory_symlink(base + "/theirs", base + "/runtime");
       return Environment{base + "/runtime", base};
     },
     true},
    {"a runtime folder of another user's",
     [](const std::string& base) {
       fs::create_directory(base + "/runtime");
       (void)!chown((base + "/runtime").c_str(), kOtherUser, kOtherUser);
       return Environment{base + "/runtime", base};
     },
     true},
    {"a lock in the runtime folder that is a link",
     [](const std::string& base) {
       fs::create_directory(base + "/runtime");
       chmod((base + "/runtime").c_str(), 0700);
       fs::create_symlink(base + "/elsewhere", base + "/runtime/com.example.lock-case.instance.lock");
       return Environment{base + "/runtime", base};
     },
     true},
    {"no runtime folder and a per-user folder that is a link",
     [](const std::string& base) {
       fs::create_directory(base + "/real");
       chmod((base + "/real").c_str(), 0700);
       fs::create_directory_symlink(base + "/real", userFolder(base));
       return Environment{"", base};
     },
     false},
    {"a bad runtime folder and a per-user folder open to others",
     [](const std::string& base) {
       fs::create_directory(userFolder(base));
       chmod(userFolder(base).c_str(), 0777);
       return Environment{base + "/gone", base};
     },
     false},
};

// Runs `body` in a child process under the case's environment; its exit
// status is the verdict (0 passes, else the failed check's number).
int inChild(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(NSRunningApplicationLock, AnotherCopyIsSeenOrTheStartIsRefusedInEverySetUp) {
  for (const LockCase& c : kCases) {
    SCOPED_TRACE(c.name);
    char dir[] = "/tmp/qz-lockcase-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const Environment env = c.prepare(dir);
    const int verdict = inChild([&] {
      applyEnvironment(env);
      foundation::NSAutoreleasePool pool;
      NSString* id = NSString::stringWithUTF8String("com.example.lock-case");
      int toChild[2], toParent[2];
      if (pipe(toChild) != 0 || pipe(toParent) != 0) return 1;
      pid_t holder = fork();
      if (holder == 0) {
        char answer = NSRunningApplication::runningApplicationsWithBundleIdentifier(id).size() == 1 ? 'y' : 'n';
        (void)!write(toParent[1], &answer, 1);
        (void)!read(toChild[0], &answer, 1); // holds the lock until told
        _exit(0);
      }
      char first = 0;
      if (read(toParent[0], &first, 1) != 1) return 2;
      std::vector<NSRunningApplication*> seen = NSRunningApplication::runningApplicationsWithBundleIdentifier(id);
      const std::string failure = NSRunningApplication::DETAIL_lockFailure();
      (void)!write(toChild[1], &first, 1);
      waitpid(holder, nullptr, 0);
      // Never alone beside another copy, whether or not a lock can be had.
      if (seen.size() != 2) return 3;
      if (c.lockable) {
        if (first != 'y') return 4;          // the first start runs
        if (!failure.empty()) return 5;      // and the second knows why it ends:
        if (seen[1]->processIdentifier() != holder) return 6; // the first copy
      } else {
        if (first != 'n') return 7;     // no lock: not even the first runs
        if (failure.empty()) return 8;  // and it says why
      }
      return 0;
    });
    EXPECT_EQ(verdict, 0);
    fs::remove_all(dir);
  }
}

TEST(NSRunningApplicationLock, ThePerUserFolderIsMadePrivate) {
  char dir[] = "/tmp/qz-lockcase-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const int verdict = inChild([&] {
    applyEnvironment({"", dir});
    foundation::NSAutoreleasePool pool;
    if (NSRunningApplication::runningApplicationsWithBundleIdentifier(
            NSString::stringWithUTF8String("com.example.private"))
            .size() != 1)
      return 1;
    struct stat st;
    if (lstat(userFolder(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 2;
    if ((st.st_mode & 0777) != 0700 || st.st_uid != geteuid()) return 3;
    if (NSRunningApplication::lockFilePathForBundleIdentifier("com.example.private") !=
        userFolder(dir) + "/com.example.private.instance.lock")
      return 4;
    return 0;
  });
  EXPECT_EQ(verdict, 0);
  fs::remove_all(dir);
}

} // namespace
} // namespace appkit::TEST
