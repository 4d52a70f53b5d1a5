// A window manager for whole-program tests: any of those the table names,
// started by name on the test's display with settings and runtime folders
// of its own, waited for until it manages the root window, and stopped.
// "none" starts nothing: the bare server.
#pragma once

#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qz::wmtest {

constexpr auto kLimit = std::chrono::seconds(60); // only a hang reaches it

// Starts a program with `env` (NAME=VALUE) over this process's environment.
inline pid_t spawn(const std::vector<std::string>& args, int out = -1, int err = -1,
                   const std::vector<std::string>& env = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> all(env);
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(env.begin(), env.end(), [&](const std::string& s) { return s.rfind(name, 0) == 0; }))
      all.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& s : all) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

inline bool until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Whether the process ended (its status in `status`) within the limit.
inline bool waitFor(pid_t pid, int& status) {
  return until([&] { return waitpid(pid, &status, WNOHANG) == pid; });
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  if (!waitFor(pid, status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

inline std::vector<long> longs(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType, &type, &format, &items,
                         &after, &data) == Success &&
      data && format == 32)
    out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
  if (data) XFree(data);
  return out;
}

class WindowManager {
public:
  static const std::vector<std::string>& names() {
    static const std::vector<std::string> all{"openbox", "fluxbox", "icewm", "twm", "i3", "none"};
    return all;
  }

  WindowManager(Display* d, std::string name, std::filesystem::path folder)
      : m_dpy(d), m_root(DefaultRootWindow(d)), m_name(std::move(name)), m_folder(std::move(folder)) {}
  ~WindowManager() { stop(); }

  const std::string& name() const { return m_name; }
  bool none() const { return m_name == "none"; }
  // Whether it names itself on the root window (_NET_SUPPORTING_WM_CHECK).
  bool ewmh() const { return !none() && m_name != "twm"; }
  pid_t pid() const { return m_pid; }

  // Starts it and waits until it manages the root window: it has taken the
  // redirection of the root's children and, where it speaks EWMH, names a
  // supporting window that names itself (a window manager that ended
  // leaves its property behind, naming a window that is gone). False, with
  // `error`, when it cannot start or does not come.
  bool start(std::string& error) {
    if (none()) return released(error);
    std::error_code ec;
    std::filesystem::create_directories(m_folder / "config", ec);
    std::filesystem::create_directories(m_folder / "runtime", ec);
    std::filesystem::permissions(m_folder / "runtime", std::filesystem::perms::owner_all, ec);
    std::vector<std::string> args;
    if (m_name == "openbox") {
      args = {"openbox", "--sm-disable"};
    } else if (m_name == "fluxbox") {
      // Its settings in the folder; it writes its defaults there. No
      // wallpaper: with none set, it opens a window that says so.
      write("fluxbox-overlay", "background: none\n");
      write("fluxbox-init", "session.screen0.toolbar.visible: false\nsession.styleOverlay: " +
                                (m_folder / "fluxbox-overlay").string() + "\n");
      args = {"fluxbox", "-rc", (m_folder / "fluxbox-init").string()};
    } else if (m_name == "icewm") {
      args = {"icewm"};
    } else if (m_name == "twm") {
      // Its default asks the user to place each window: the client's own
      // place is taken instead, and one without a place goes anywhere. Its
      // default fonts are not on every server ("variable"): it ends then.
      write("twmrc", "UsePPosition \"on\"\nRandomPlacement\nNoGrabServer\n"
                     "TitleFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                     "ResizeFont \"fixed\"\nIconManagerFont \"fixed\"\n");
      args = {"twm", "-f", (m_folder / "twmrc").string()};
    } else if (m_name == "i3") {
      // Without a settings file i3 starts its settings wizard. Dialogs and
      // windows of a fixed size float by i3's own rules.
      write("i3config", "font pango:DejaVu Sans 9\nfocus_follows_mouse no\n");
      args = {"i3", "-c", (m_folder / "i3config").string()};
    } else {
      error = "no window manager called " + m_name;
      return false;
    }
    const std::string home = m_folder.string();
    // What it says goes to a file of the folder's (twm warns of every
    // character set it has no font for).
    const int log = ::open((m_folder / (m_name + ".log")).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    m_pid = spawn(args, log, log,
                  {"HOME=" + home, "XDG_CONFIG_HOME=" + (m_folder / "config").string(),
                   "XDG_RUNTIME_DIR=" + (m_folder / "runtime").string(),
                   "ICEWM_PRIVCFG=" + (m_folder / "icewm").string()});
    if (log >= 0) ::close(log);
    if (m_pid <= 0) {
      error = m_name + " cannot be started (is it installed? scripts/setup.sh installs it)";
      return false;
    }
    const bool came = until([&] {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return true;
      }
      return manages();
    });
    if (m_pid <= 0 || !came) {
      error = m_name + (m_pid <= 0 ? " ended as it started" : " did not take the screen") + " (its output: " +
              (m_folder / (m_name + ".log")).string() + ")";
      return false;
    }
    return true;
  }

  // Stops it and waits until the root's children are no longer redirected.
  // Killed, not asked to end: fluxbox now and then lets a termination
  // signal go unanswered. The server puts its clients back on the root.
  void stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    std::string error;
    released(error);
  }

  bool redirected() {
    XWindowAttributes a{};
    return XGetWindowAttributes(m_dpy, m_root, &a) && (a.all_event_masks & SubstructureRedirectMask);
  }

private:
  void write(const char* file, const std::string& text) { std::ofstream(m_folder / file) << text; }
  bool manages() {
    if (!redirected()) return false;
    if (!ewmh()) return true;
    std::vector<long> check = longs(m_dpy, m_root, "_NET_SUPPORTING_WM_CHECK");
    if (check.empty() || check[0] == 0) return false;
    std::vector<long> self = longs(m_dpy, static_cast<Window>(check[0]), "_NET_SUPPORTING_WM_CHECK");
    return !self.empty() && self[0] == check[0];
  }
  // The bare server: no window manager left from before.
  bool released(std::string& error) {
    if (until([&] { return !redirected(); })) return true;
    error = "another window manager holds the screen";
    return false;
  }

  Display* m_dpy;
  Window m_root;
  std::string m_name;
  std::filesystem::path m_folder;
  pid_t m_pid = -1;
};

} // namespace qz::wmtest
