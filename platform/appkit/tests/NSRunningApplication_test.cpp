// The single-instance lock follows the user, whatever the environment of a
// start. Each case runs in a child process with a mount namespace of its
// own, in which the password and group databases are files of the case's
// that name a user with a home in a temporary folder, and /run is a
// temporary folder too (so /run/user/<uid> is the case's); each start is a
// process of its own that takes that user's id, as su or sudo -u do, with
// Debian's umask (002) and an environment of its own. The namespace needs
// root, as the tests run in CI.

#include "AppKitFixture.h"

#include <libsystem/Clock.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace appkit::TEST {
namespace {

namespace fs = std::filesystem;

// The user the starts run as (its private group has its id), another one,
// and one whose primary group is a team group that lists the user too.
constexpr uid_t kUser = 64123;
constexpr uid_t kOtherUser = 64124;
constexpr uid_t kTeammate = 64125;
constexpr gid_t kSharedGroup = 64200; // lists the user and the other user
constexpr gid_t kTeamGroup = 64201;
const std::string kRuntime = "/run/user/" + std::to_string(kUser);
const char* const kId = "com.example.lock-case";

std::string host() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

void own(const std::string& path, uid_t owner, mode_t mode, gid_t group = static_cast<gid_t>(-1)) {
  (void)!lchown(path.c_str(), owner, group == static_cast<gid_t>(-1) ? owner : group);
  chmod(path.c_str(), mode);
}

// The machine as the case sets it up, under a temporary folder `base`:
// base/passwd and base/group, base/run (mounted on /run), base/home (the
// user's home),
// base/tmp-a, base/tmp-b and base/elsewhere (the user's), base/unwritable
// (root's). `runtimeOwner`: the owner of /run/user/<uid>, none without a
// session on this host.
struct World {
  enum class Runtime { eNone, eUsers, eOtherUsers };
  explicit World(Runtime runtime) {
    char dir[] = "/tmp/qz-lockworld-XXXXXX";
    if (!mkdtemp(dir)) return;
    base = dir;
    chmod(dir, 0755);
    writePasswd("");
    std::ofstream(base + "/group") << "root:x:0:\n"
                                   << "qzlock:x:" << kUser << ":\n"
                                   << "qzother:x:" << kOtherUser << ":\n"
                                   << "qzshared:x:" << kSharedGroup << ":qzlock,qzother\n"
                                   << "qzteam:x:" << kTeamGroup << ":qzlock\n";
    fs::create_directories(base + "/run/user");
    if (runtime != Runtime::eNone) {
      fs::create_directory(base + "/run" + kRuntime.substr(4));
      own(base + "/run" + kRuntime.substr(4), runtime == Runtime::eUsers ? kUser : kOtherUser, 0700);
    }
    for (const char* folder : {"home", "tmp-a", "tmp-b", "elsewhere"}) {
      fs::create_directory(base + "/" + folder);
      own(base + "/" + folder, kUser, 0755);
    }
    fs::create_directory(base + "/unwritable");
    chmod((base + "/unwritable").c_str(), 0755);
  }
  ~World() {
    if (!base.empty()) fs::remove_all(base);
  }
  // The password database, the user's entry with this comment field.
  void writePasswd(const std::string& comment) const {
    std::ofstream(base + "/passwd") << "root:x:0:0:root:/root:/bin/sh\n"
                                    << "qzlock:x:" << kUser << ":" << kUser << ":" << comment << ":" << base
                                    << "/home:/bin/sh\n"
                                    << "qzother:x:" << kOtherUser << ":" << kOtherUser << "::" << base
                                    << "/other:/bin/sh\n"
                                    << "qzteammate:x:" << kTeammate << ":" << kTeamGroup << "::" << base
                                    << "/other:/bin/sh\n";
  }
  // The folder the runtime folder is as seen from outside the namespace.
  std::string runtimeOutside() const { return base + "/run" + kRuntime.substr(4); }
  std::string privateFolder() const { return base + "/home/.local/state/qz-instance"; }
  std::string base;
};

// Runs `body` in a child process inside the world; its exit status is the
// verdict (0 passes, else the failed check's number; what failed goes to
// stderr).
int inWorld(const World& world, const std::function<int()>& body) {
  if (world.base.empty()) return 90;
  pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount((world.base + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        mount((world.base + "/group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0 ||
        mount((world.base + "/run").c_str(), "/run", nullptr, MS_BIND, nullptr) != 0) {
      std::perror("a mount namespace of the case's (these tests run as root)");
      _exit(91);
    }
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Becomes the user, as su and sudo -u do, with Debian's umask; with a host
// name, on a host of that name (as a home shared by two hosts sees it).
bool becomeUser(const std::string& hostName = "") {
  if (!hostName.empty() &&
      (unshare(CLONE_NEWUTS) != 0 || sethostname(hostName.data(), hostName.size()) != 0))
    return false;
  umask(002);
  return setgroups(0, nullptr) == 0 && setgid(kUser) == 0 && setuid(kUser) == 0;
}

// A start's environment; `base` is the world's folder.
struct Environment {
  const char* name;
  std::function<void(const std::string& base)> apply;
};

void setOrUnset(const char* name, const std::string& value) {
  if (value.empty())
    unsetenv(name);
  else
    setenv(name, value.c_str(), 1);
}

const Environment kEnvironments[] = {
    {"a desktop's (the runtime folder named)",
     [](const std::string& base) {
       setOrUnset("XDG_RUNTIME_DIR", kRuntime);
       setOrUnset("TMPDIR", "");
       setOrUnset("HOME", base + "/home");
     }},
    {"cron's (no runtime folder, no home named)",
     [](const std::string& base) {
       setOrUnset("XDG_RUNTIME_DIR", "");
       setOrUnset("TMPDIR", base + "/tmp-a");
       setOrUnset("HOME", "");
     }},
    {"another runtime folder",
     [](const std::string& base) {
       setOrUnset("XDG_RUNTIME_DIR", base + "/elsewhere");
       setOrUnset("TMPDIR", base + "/elsewhere");
       setOrUnset("HOME", base + "/home");
     }},
    {"an unwritable runtime folder",
     [](const std::string& base) {
       setOrUnset("XDG_RUNTIME_DIR", base + "/unwritable");
       setOrUnset("TMPDIR", base + "/tmp-a");
       setOrUnset("HOME", base + "/home");
     }},
    {"another temporary folder and home",
     [](const std::string& base) {
       setOrUnset("XDG_RUNTIME_DIR", "");
       setOrUnset("TMPDIR", base + "/tmp-b");
       setOrUnset("HOME", base + "/elsewhere");
     }},
};

// What a start saw.
struct Answer {
  int seen = 0;         // applications of the identifier, this one included
  pid_t other = 0;      // the other copy's process id
  bool failure = false; // no lock could be taken
  char why[1024] = {};   // why not
  char notice[1024] = {}; // what a start guarded by the runtime folder alone says
};

// One start: a process of the user's that asks for the other copies,
// answers, and holds what it took until let go.
class Start {
public:
  Start(const std::string& base, const Environment& env, const std::string& hostName = "") {
    int toChild[2], toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(toChild[1]);
      close(toParent[0]);
      Answer a;
      if (becomeUser(hostName)) {
        env.apply(base);
        foundation::NSAutoreleasePool pool;
        std::vector<NSRunningApplication*> seen =
            NSRunningApplication::runningApplicationsWithBundleIdentifier(NSString::stringWithUTF8String(kId));
        a.seen = static_cast<int>(seen.size());
        a.other = seen.size() > 1 ? seen[1]->processIdentifier() : 0;
        const std::string why = NSRunningApplication::DETAIL_lockFailure();
        a.failure = !why.empty();
        why.copy(a.why, sizeof a.why - 1);
        NSRunningApplication::DETAIL_lockNotice().copy(a.notice, sizeof a.notice - 1);
      }
      (void)!write(toParent[1], &a, sizeof a);
      char c;
      (void)!read(toChild[0], &c, 1); // holds until let go
      _exit(0);
    }
    close(toChild[0]);
    close(toParent[1]);
    m_release = toChild[1];
    if (read(toParent[0], &m_answer, sizeof m_answer) != sizeof m_answer) m_answer = {};
    close(toParent[0]);
  }
  ~Start() {
    if (m_release >= 0) close(m_release);
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
  }
  Start(const Start&) = delete;
  Start& operator=(const Start&) = delete;
  const Answer& answer() const { return m_answer; }
  pid_t pid() const { return m_pid; }

private:
  pid_t m_pid = -1;
  int m_release = -1;
  Answer m_answer;
};

// Whether the first start runs alone and the second meets it.
bool secondMeetsFirst(const Start& first, const Start& second) {
  return first.answer().seen == 1 && second.answer().seen == 2 && second.answer().other == first.pid() &&
         !second.answer().failure;
}

TEST(NSRunningApplicationLock, EveryTwoStartsOfTheUserMeetWhateverTheirEnvironments) {
  const std::pair<World::Runtime, const char*> worlds[] = {
      {World::Runtime::eUsers, "a session on this host"},
      {World::Runtime::eNone, "no session on this host"},
      {World::Runtime::eOtherUsers, "a runtime folder of another user's"},
  };
  for (const auto& [runtime, name] : worlds) {
    SCOPED_TRACE(name);
    World world(runtime);
    EXPECT_EQ(inWorld(world,
                      [&] {
                        int failed = 0;
                        for (const Environment& a : kEnvironments)
                          for (const Environment& b : kEnvironments) {
                            Start first(world.base, a);
                            Start second(world.base, b);
                            if (!secondMeetsFirst(first, second)) {
                              std::fprintf(stderr, "%s, then %s: the first saw %d, the second %d (other %d)\n",
                                           a.name, b.name, first.answer().seen, second.answer().seen,
                                           static_cast<int>(second.answer().other));
                              ++failed;
                            }
                          }
                        return failed;
                      }),
              0);
  }
}

TEST(NSRunningApplicationLock, TheLocksLiveInTheRuntimeFolderAndAPrivateFolderOfTheHome) {
  World world(World::Runtime::eUsers);
  EXPECT_EQ(inWorld(world,
                    [&] {
                      Start first(world.base, kEnvironments[1]);
                      if (first.answer().seen != 1) return 1;
                      const std::string runtimeLock = kRuntime + "/" + kId + ".instance.lock";
                      const std::string homeLock =
                          world.privateFolder() + "/" + kId + "." + host() + ".instance.lock";
                      const std::string pid = std::to_string(first.pid()) + "\n";
                      for (const std::string& lock : {runtimeLock, homeLock}) {
                        std::ifstream in(lock);
                        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                        if (text != pid) {
                          std::fprintf(stderr, "%s holds \"%s\"\n", lock.c_str(), text.c_str());
                          return 2;
                        }
                      }
                      struct stat st;
                      if (lstat(world.privateFolder().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                          (st.st_mode & 0777) != 0700 || st.st_uid != kUser)
                        return 3;
                      // Nothing in the temporary folder another user could make first.
                      if (!fs::is_empty(world.base + "/tmp-a")) return 4;
                      pid_t asker = fork();
                      if (asker == 0) {
                        if (!becomeUser()) _exit(1);
                        _exit(NSRunningApplication::lockFilePathsForBundleIdentifier(kId) ==
                                      std::vector<std::string>{runtimeLock, homeLock}
                                  ? 0
                                  : 1);
                      }
                      int status = 0;
                      waitpid(asker, &status, 0);
                      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 5;
                    }),
            0);
}

// A home as Debian's umask (002) and private groups leave it: ~/.local and
// ~/.local/state of the user's, 0775, of its private group.
void debianHome(const World& w) {
  fs::create_directories(w.base + "/home/.local/state");
  own(w.base + "/home/.local", kUser, 0775);
  own(w.base + "/home/.local/state", kUser, 0775);
}

// Private folder 0777 below ~/.local and its state of the user's.
void openPrivateFolder(const World& w) {
  fs::create_directories(w.privateFolder());
  own(w.base + "/home/.local", kUser, 0700);
  own(w.base + "/home/.local/state", kUser, 0700);
  own(w.privateFolder(), kUser, 0777);
}

struct LockCase {
  const char* name;
  World::Runtime runtime;
  // Further set-up, as root, from outside the namespace.
  std::function<void(const World&)> prepare;
  // Whether the starts can take the lock they need.
  bool lockable;
  // What the refusal names, when they cannot.
  const char* reason = "";
  // Whether the lock's folder is made behind a link (to base/elsewhere).
  bool throughLink = false;
  // Whether the home cannot hold a lock and the runtime folder's alone
  // guards the starts, as they say (with `reason`).
  bool runtimeAlone = false;
};

// A home as a managed or kiosk system leaves it: root's, 0755.
void rootsHome(const World& w) { own(w.base + "/home", 0, 0755); }

const LockCase kCases[] = {
    {"no session and a home of the user's", World::Runtime::eNone, [](const World&) {}, true},
    {"no session and a Debian home (~/.local 0775, of the user's private group)", World::Runtime::eNone, debianHome,
     true},
    {"a session and a Debian home", World::Runtime::eUsers, debianHome, true},
    {"no session and ~/.local/state a link to a folder of the user's", World::Runtime::eNone,
     [](const World& w) {
       fs::create_directory(w.base + "/home/.local");
       own(w.base + "/home/.local", kUser, 0775);
       fs::create_directory_symlink(w.base + "/elsewhere", w.base + "/home/.local/state");
     },
     true, "", true},
    {"no session and ~/.local a link to a folder of the user's", World::Runtime::eNone,
     [](const World& w) {
       own(w.base + "/elsewhere", kUser, 0700);
       fs::create_directory_symlink(w.base + "/elsewhere", w.base + "/home/.local");
     },
     true, "", true},
    {"no session and ~/.local of root's, ~/.local/state of the user's", World::Runtime::eNone,
     [](const World& w) {
       fs::create_directories(w.base + "/home/.local/state");
       own(w.base + "/home/.local", 0, 0755);
       own(w.base + "/home/.local/state", kUser, 0700);
     },
     true},
    // The entry is looked up alone and in the list of all (for the group).
    {"no session, a Debian home and a password entry larger than a first buffer", World::Runtime::eNone,
     [](const World& w) {
       w.writePasswd(std::string(40000, 'q'));
       debianHome(w);
     },
     true},
    {"a per-user folder in the temporary folder made first by another user", World::Runtime::eNone,
     [](const World& w) {
       fs::create_directory(w.base + "/tmp-a/qz-instance-" + std::to_string(kUser));
       own(w.base + "/tmp-a/qz-instance-" + std::to_string(kUser), kOtherUser, 0700);
       own(w.base + "/tmp-a", 0, 01777);
     },
     true},
    {"a lock in the runtime folder that is a link", World::Runtime::eUsers,
     [](const World& w) {
       fs::create_symlink(w.base + "/elsewhere/target", w.runtimeOutside() + "/" + kId + ".instance.lock");
     },
     true},
    // The runtime folder's lock alone would not be met by a start after the
    // next login: the home's is needed.
    {"a session and a private folder open to others", World::Runtime::eUsers, openPrivateFolder, false,
     "qz-instance: open to others (mode 0777)"},
    {"no session and a private folder open to others", World::Runtime::eNone, openPrivateFolder, false,
     "qz-instance: open to others (mode 0777)"},
    {"no session and a private folder that is a link", World::Runtime::eNone,
     [](const World& w) {
       fs::create_directories(w.base + "/home/.local/state");
       own(w.base + "/home/.local", kUser, 0700);
       own(w.base + "/home/.local/state", kUser, 0700);
       own(w.base + "/elsewhere", kUser, 0700);
       fs::create_directory_symlink(w.base + "/elsewhere", w.privateFolder());
     },
     false, "qz-instance: a link, where the lock's folder must be a folder itself"},
    {"no session and ~/.local writable by a group with another member", World::Runtime::eNone,
     [](const World& w) {
       fs::create_directory(w.base + "/home/.local");
       own(w.base + "/home/.local", kUser, 0775, kSharedGroup);
     },
     false, ".local: writable by group qzshared, which qzother is a member of too (mode 0775)"},
    {"no session and ~/.local writable by a group that is another user's primary group", World::Runtime::eNone,
     [](const World& w) {
       fs::create_directory(w.base + "/home/.local");
       own(w.base + "/home/.local", kUser, 0775, kTeamGroup);
     },
     false, ".local: writable by group qzteam, which is qzteammate's primary group too (mode 0775)"},
    {"no session and ~/.local writable by a group that is the primary group of a user listed after a large entry",
     World::Runtime::eNone,
     [](const World& w) {
       w.writePasswd(std::string(40000, 'q'));
       fs::create_directory(w.base + "/home/.local");
       own(w.base + "/home/.local", kUser, 0775, kTeamGroup);
     },
     false, ".local: writable by group qzteam, which is qzteammate's primary group too (mode 0775)"},
    {"no session and ~/.local writable by a group the group database does not name", World::Runtime::eNone,
     [](const World& w) {
       fs::create_directory(w.base + "/home/.local");
       own(w.base + "/home/.local", kUser, 0775, 64999);
     },
     false, ".local: writable by group 64999, which the group database does not name (mode 0775)"},
    {"no session and ~/.local writable by every user", World::Runtime::eNone,
     [](const World& w) {
       fs::create_directory(w.base + "/home/.local");
       own(w.base + "/home/.local", kUser, 0777);
     },
     false, ".local: writable by every user (mode 0777)"},
    {"no session and ~/.local/state a link to a folder of another user's", World::Runtime::eNone,
     [](const World& w) {
       fs::create_directories(w.base + "/home/.local");
       fs::create_directory(w.base + "/other");
       own(w.base + "/other", kOtherUser, 0755);
       fs::create_directory_symlink(w.base + "/other", w.base + "/home/.local/state");
     },
     false, ".local/state: owned by user 64124, not by this user"},
    {"no session and a home of another user's", World::Runtime::eNone,
     [](const World& w) { own(w.base + "/home", kOtherUser, 0755); }, false,
     "home/.local: cannot be made (Permission denied)"},
    {"a runtime folder of another user's and a home of another user's", World::Runtime::eOtherUsers,
     [](const World& w) { own(w.base + "/home", kOtherUser, 0755); }, false,
     "/run/user/64123: owned by user 64124, not by this user"},
    // A home that cannot hold the lock: the runtime folder's guards alone.
    {"a session and a home of root's", World::Runtime::eUsers, rootsHome, true,
     "home/.local: cannot be made (Permission denied)", false, true},
    {"a session and ~/.local of root's, 0755", World::Runtime::eUsers,
     [](const World& w) {
       fs::create_directory(w.base + "/home/.local");
       own(w.base + "/home/.local", 0, 0755);
     },
     true, ".local/state: cannot be made (Permission denied)", false, true},
    {"a session and no home", World::Runtime::eUsers, [](const World& w) { fs::remove(w.base + "/home"); }, true,
     "home: No such file or directory", false, true},
    {"a session and a home of another user's", World::Runtime::eUsers,
     [](const World& w) { own(w.base + "/home", kOtherUser, 0755); }, true,
     "home/.local: cannot be made (Permission denied)", false, true},
    {"no session and a home of root's", World::Runtime::eNone, rootsHome, false,
     "home/.local: cannot be made (Permission denied)"},
    {"a runtime folder open to others and a home of root's", World::Runtime::eUsers,
     [](const World& w) {
       rootsHome(w);
       own(w.runtimeOutside(), kUser, 0755);
     },
     false, "/run/user/64123: open to others (mode 0755)"},
    // A home whose folders another user could change is no home that cannot
    // hold a lock: refused with a session too.
    {"a session and ~/.local writable by a group with another member", World::Runtime::eUsers,
     [](const World& w) {
       fs::create_directory(w.base + "/home/.local");
       own(w.base + "/home/.local", kUser, 0775, kSharedGroup);
     },
     false, ".local: writable by group qzshared, which qzother is a member of too (mode 0775)"},
    {"a session and ~/.local/state a link to a folder of another user's", World::Runtime::eUsers,
     [](const World& w) {
       fs::create_directories(w.base + "/home/.local");
       fs::create_directory(w.base + "/other");
       own(w.base + "/other", kOtherUser, 0755);
       fs::create_directory_symlink(w.base + "/other", w.base + "/home/.local/state");
     },
     false, ".local/state: owned by user 64124, not by this user"},
    {"a session and a private folder that is a link", World::Runtime::eUsers,
     [](const World& w) {
       fs::create_directories(w.base + "/home/.local/state");
       own(w.base + "/home/.local", kUser, 0700);
       own(w.base + "/home/.local/state", kUser, 0700);
       own(w.base + "/elsewhere", kUser, 0700);
       fs::create_directory_symlink(w.base + "/elsewhere", w.privateFolder());
     },
     false, "qz-instance: a link, where the lock's folder must be a folder itself"},
};

TEST(NSRunningApplicationLock, AnotherCopyIsSeenOrTheStartIsRefusedInEverySetUp) {
  for (const LockCase& c : kCases) {
    SCOPED_TRACE(c.name);
    World world(c.runtime);
    c.prepare(world);
    EXPECT_EQ(inWorld(world,
                      [&] {
                        Start first(world.base, kEnvironments[1]);
                        Start second(world.base, kEnvironments[1]);
                        // Never alone beside another copy, whether or not a lock can be had.
                        if (second.answer().seen != 2) return 1;
                        if (c.lockable) {
                          if (!secondMeetsFirst(first, second)) {
                            std::fprintf(stderr, "the first saw %d (%s), the second %d (%s)\n", first.answer().seen,
                                         first.answer().why, second.answer().seen, second.answer().why);
                            return 2;
                          }
                          // Said only when the runtime folder's lock alone guards.
                          const std::string notice = first.answer().notice;
                          const bool alone =
                              notice.find("; guarded by the runtime folder's lock alone") != std::string::npos;
                          if (alone != c.runtimeAlone || notice.find(c.reason) == std::string::npos) {
                            std::fprintf(stderr, "the first start says: \"%s\"\n", first.answer().notice);
                            return 5;
                          }
                        } else {
                          if (first.answer().seen != 2 || !first.answer().failure || first.answer().notice[0]) return 3;
                          if (!std::strstr(first.answer().why, c.reason)) {
                            std::fprintf(stderr, "the refusal says: %s\n", first.answer().why);
                            return 4;
                          }
                        }
                        return 0;
                      }),
              0);
    // No other link was followed: nothing was made where the links lead.
    if (!c.throughLink) {
      EXPECT_TRUE(fs::is_empty(world.base + "/elsewhere"));
    }
  }
}

// A read-only home cannot hold the lock, whether its private folder is there
// already (the lock file cannot be made) or not (nor the folders): with a
// session the runtime folder's lock alone guards, and says so; without one
// the start is refused. The home is made read-only inside the case's
// namespace.
TEST(NSRunningApplicationLock, AReadOnlyHomeLeavesTheRuntimeFolderAloneOrRefuses) {
  const struct {
    const char* name;
    World::Runtime runtime;
    bool foldersMade;
  } cases[] = {
      {"a session, the private folder made", World::Runtime::eUsers, true},
      {"a session, nothing made", World::Runtime::eUsers, false},
      {"no session, the private folder made", World::Runtime::eNone, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world(c.runtime);
    if (c.foldersMade) {
      fs::create_directories(world.privateFolder());
      for (const std::string& f : {world.base + "/home/.local", world.base + "/home/.local/state",
                                   world.privateFolder()})
        own(f, kUser, 0700);
    }
    EXPECT_EQ(inWorld(world,
                      [&] {
                        const std::string home = world.base + "/home";
                        if (mount(home.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                            mount(nullptr, home.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                          return 10;
                        Start first(world.base, kEnvironments[1]);
                        Start second(world.base, kEnvironments[1]);
                        const bool session = c.runtime == World::Runtime::eUsers;
                        if (session && !secondMeetsFirst(first, second)) {
                          std::fprintf(stderr, "the first saw %d (%s), the second %d (%s)\n", first.answer().seen,
                                       first.answer().why, second.answer().seen, second.answer().why);
                          return 1;
                        }
                        const std::string said = session ? first.answer().notice : first.answer().why;
                        if ((session ? said.find("; guarded by the runtime folder's lock alone")
                                     : said.find("no single-instance lock can be taken")) == std::string::npos ||
                            said.find("Read-only file system") == std::string::npos ||
                            (!session && (first.answer().seen != 2 || second.answer().seen != 2))) {
                          std::fprintf(stderr, "the first start says: \"%s\"\n", said.c_str());
                          return 2;
                        }
                        return 0;
                      }),
              0);
  }
}

// A copy outlives its session (logout), or its runtime folder is replaced
// by a new one (logout and login): a later start, which sees the new
// runtime folder or none, still meets it in the home.
TEST(NSRunningApplicationLock, ACopyIsMetAfterItsRuntimeFolderIsGoneOrReplaced) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "gone");
    World world(World::Runtime::eUsers);
    debianHome(world);
    EXPECT_EQ(inWorld(world,
                      [&] {
                        Start first(world.base, kEnvironments[0]);
                        if (first.answer().seen != 1) return 1;
                        fs::remove_all(kRuntime);
                        if (replaced) {
                          fs::create_directory(kRuntime);
                          own(kRuntime, kUser, 0700);
                        }
                        Start second(world.base, kEnvironments[replaced ? 0 : 1]);
                        if (!secondMeetsFirst(first, second)) {
                          std::fprintf(stderr, "the second saw %d (%s)\n", second.answer().seen, second.answer().why);
                          return 2;
                        }
                        return 0;
                      }),
              0);
  }
}

TEST(NSRunningApplicationLock, StartsOnTwoHostsSharingAHomeEachRunAndMeetOnTheirOwnHost) {
  World world(World::Runtime::eNone);
  EXPECT_EQ(inWorld(world,
                    [&] {
                      Start north(world.base, kEnvironments[1], "north");
                      Start south(world.base, kEnvironments[1], "south");
                      if (north.answer().seen != 1 || south.answer().seen != 1) return 1;
                      Start again(world.base, kEnvironments[0], "north");
                      return again.answer().seen == 2 && again.answer().other == north.pid() ? 0 : 2;
                    }),
            0);
}

// The holder writes its pid just after it has taken the lock: a second
// start that reads the file in between finds none yet, and tries again.
// Here the holder takes the lock and writes only once the second start has
// read the empty file and waits on its clock, which stands still (the
// manual face) until the pid is there, so that no machine is too slow.
TEST(NSRunningApplicationLock, ASecondStartThatReadsBeforeThePidIsWrittenTriesAgain) {
  World world(World::Runtime::eUsers);
  EXPECT_EQ(inWorld(world,
                    [&] {
                      const std::string lock = kRuntime + "/" + kId + ".instance.lock";
                      int go[2], ready[2];
                      if (pipe(go) != 0 || pipe(ready) != 0) return 1;
                      pid_t holder = fork();
                      if (holder == 0) {
                        close(go[1]);
                        close(ready[0]);
                        if (!becomeUser()) _exit(1);
                        const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
                        char c = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
                        (void)!write(ready[1], &c, 1);
                        if (read(go[0], &c, 1) != 1) _exit(0); // the second start has read
                        const std::string pid = std::to_string(getpid()) + "\n";
                        (void)!pwrite(fd, pid.data(), pid.size(), 0);
                        (void)!write(ready[1], &c, 1);
                        (void)!read(go[0], &c, 1); // holds until let go
                        _exit(0);
                      }
                      char c = 0;
                      if (read(ready[0], &c, 1) != 1 || c != 'y') return 2;
                      pid_t second = fork();
                      if (second == 0) {
                        if (!becomeUser()) _exit(3);
                        kEnvironments[0].apply(world.base);
                        // The clock stands still while the writer runs: the
                        // second start's wait for the pid is its only way on.
                        libsystem::clock::ManualClock manual;
                        std::atomic<bool> done{false};
                        libsystem::clock::announceUser(); // no jump before the writer runs
                        std::thread writer([&] {
                          libsystem::clock::arriveAsUser();
                          const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                          while (!done && manual.waiting() == 0 && std::chrono::steady_clock::now() < limit)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          char d = 'w';
                          if (!done && manual.waiting() > 0 && write(go[1], &d, 1) == 1) (void)!read(ready[0], &d, 1);
                          manual.advance(std::chrono::seconds(1));
                        });
                        foundation::NSAutoreleasePool pool;
                        std::vector<NSRunningApplication*> seen = NSRunningApplication::
                            runningApplicationsWithBundleIdentifier(NSString::stringWithUTF8String(kId));
                        done = true;
                        writer.join();
                        if (seen.size() != 2) _exit(5);
                        if (seen[1]->processIdentifier() != holder) {
                          std::fprintf(stderr, "the second start found process %d, not %d\n",
                                       static_cast<int>(seen[1]->processIdentifier()), static_cast<int>(holder));
                          _exit(6);
                        }
                        _exit(0);
                      }
                      int status = 0;
                      waitpid(second, &status, 0);
                      close(go[1]);
                      waitpid(holder, nullptr, 0);
                      return WIFEXITED(status) ? WEXITSTATUS(status) : 7;
                    }),
            0);
}

} // namespace
} // namespace appkit::TEST
