// A window manager for whole-program tests: any of those the table names,
// started by name on the test's display with settings and a runtime folder
// of its own, waited for until it has finished its start, and stopped.
// "none" starts nothing: the bare server.
//
// The runtime folder holds sockets (i3's IPC socket), whose address has
// room for 107 bytes: it is a short one under /tmp (RuntimeFolder), not
// one of the build folder's.
#pragma once

#include "WholeProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qz::wmtest {

// A folder of its own under /tmp (0700), made by mkdtemp and removed with
// all it holds when it goes; empty path() when it cannot be made.
class RuntimeFolder {
public:
  explicit RuntimeFolder(const char* prefix) {
    std::string name = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(name.data())) m_path = name;
  }
  ~RuntimeFolder() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;
  const std::filesystem::path& path() const { return m_path; }

private:
  std::filesystem::path m_path;
};

// A small window of the test's, placed by itself and taking no focus, so
// that the program's windows keep the look they have: mapped, it shows
// whether the window manager handles what comes to it. Not mapped yet.
inline Window markerWindow(Display* d) {
  XSetWindowAttributes a{};
  a.background_pixel = 0;
  const Window marker = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 40, 40, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWBackPixel, &a);
  XSizeHints h{};
  h.flags = USPosition | PPosition;
  XSetWMNormalHints(d, marker, &h);
  XWMHints* input = XAllocWMHints();
  input->flags = InputHint;
  input->input = False;
  XSetWMHints(d, marker, input);
  XFree(input);
  return marker;
}

class WindowManager {
public:
  static const std::vector<std::string>& names() {
    static const std::vector<std::string> all{"openbox", "fluxbox", "icewm", "twm", "i3", "spectrwm", "none"};
    return all;
  }

  // Its settings and what it says go to `folder`; `runtime` (a short
  // path) is its XDG_RUNTIME_DIR.
  WindowManager(Display* d, std::string name, std::filesystem::path folder, std::filesystem::path runtime)
      : m_dpy(d), m_root(DefaultRootWindow(d)), m_name(std::move(name)), m_folder(std::move(folder)),
        m_runtime(std::move(runtime)) {}
  ~WindowManager() { stop(); }

  const std::string& name() const { return m_name; }
  bool none() const { return m_name == "none"; }
  // Whether it names itself on the root window (_NET_SUPPORTING_WM_CHECK).
  bool ewmh() const { return !none() && m_name != "twm"; }
  pid_t pid() const { return m_pid; }

  // Starts it and waits until it has finished its start. First it manages
  // the root window: it has taken the redirection of the root's children
  // and, where it speaks EWMH, names a supporting window that names itself
  // (a window manager that ended leaves its property behind, naming a
  // window that is gone). That is not yet the end of its start: openbox
  // loses a window mapped while it scans the screen. The end is its own
  // sign where it gives one, a command it runs once started (openbox's
  // --startup, an exec of i3's), which makes a file; elsewhere a window of
  // the test's that it manages (see managesAMarker). False, with `error`,
  // when it cannot start or does not come.
  bool start(std::string& error) {
    if (none()) return released(error);
    if (m_runtime.empty()) {
      error = "no runtime folder for " + m_name;
      return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(m_folder / "config", ec);
    std::filesystem::create_directories(m_runtime, ec);
    std::filesystem::permissions(m_runtime, std::filesystem::perms::owner_all, ec);
    // The sign a command of the window manager's leaves; none before it.
    const std::filesystem::path started = m_runtime / (m_name + "-started");
    std::filesystem::remove(started, ec);
    bool signs = false; // whether it runs a command once started
    std::vector<std::string> args;
    std::string path; // put before PATH
    if (m_name == "openbox") {
      // Its command runs once it has scanned the screen and goes to its
      // main loop.
      args = {"openbox", "--sm-disable", "--startup", "touch " + started.string()};
      signs = true;
    } else if (m_name == "fluxbox") {
      // Its settings in the folder; it writes its defaults there. Its
      // wallpaper script, finding no program to set one, opens a window
      // that says so: one that does nothing comes first on its path.
      std::filesystem::create_directories(m_folder / "bin", ec);
      write("bin/fbsetbg", "#!/bin/sh\nexit 0\n");
      std::filesystem::permissions(m_folder / "bin/fbsetbg", std::filesystem::perms::owner_all, ec);
      path = (m_folder / "bin").string() + ":";
      write("fluxbox-init", "session.screen0.toolbar.visible: false\n");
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
      // Its exec lines run once it has taken the windows there are, before
      // its main loop.
      write("i3config", "font pango:DejaVu Sans 9\nfocus_follows_mouse no\nexec --no-startup-id touch " +
                            started.string() + "\n");
      args = {"i3", "-c", (m_folder / "i3config").string()};
      signs = true;
    } else if (m_name == "spectrwm") {
      // Its settings file alone (not the system's), without its bar; its
      // focus follows clicks, as i3's (focus_mode = manual, a user's
      // choice it documents): by default it follows the pointer's
      // crossings, which may give back a keyboard the program lost. It
      // tiles a window of a fixed size (it stretches it) unless told to
      // float it, as i3 floats it by its own rules; dialogs float anyway.
      // Its autorun commands start while it reads its settings, before it
      // takes the windows there are: no sign of the end of its start,
      // which the marker gives.
      write("spectrwm.conf", "bar_enabled = 0\nfocus_mode = manual\nquirk[Brevik Arc Updater] = FLOAT\n");
      args = {"spectrwm", "-c", (m_folder / "spectrwm.conf").string()};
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
                   "XDG_RUNTIME_DIR=" + m_runtime.string(),
                   "ICEWM_PRIVCFG=" + (m_folder / "icewm").string(),
                   "PATH=" + path + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")});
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
    const bool ready = signs ? until([&] { return !alive() || std::filesystem::exists(started); }) && alive()
                             : managesAMarker();
    if (!ready) {
      error = m_name + (alive() ? " did not finish its start" : " ended as it started") + " (its output: " +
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
  bool alive() {
    int status = 0;
    if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) m_pid = -1;
    return m_pid > 0;
  }
  // A window of the test's, mapped until the window manager manages it
  // (gives it WM_STATE NormalState): then it handles the requests that come
  // to it. A map that comes while it still starts may be lost: the window
  // is mapped again, each request a new one, until one is handled. The
  // window takes no focus and goes again.
  bool managesAMarker() {
    const Window marker = markerWindow(m_dpy);
    int asked = 0;
    const bool managed = until([&] {
      if (!alive()) return true;
      std::vector<long> state = longs(m_dpy, marker, "WM_STATE");
      if (!state.empty() && state[0] == NormalState) return true;
      if (asked++ % 10 == 0) XMapWindow(m_dpy, marker); // every 200 ms
      XSync(m_dpy, False);
      return false;
    }) && alive();
    XDestroyWindow(m_dpy, marker);
    XSync(m_dpy, False);
    return managed;
  }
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
  std::filesystem::path m_folder, m_runtime;
  pid_t m_pid = -1;
};

} // namespace qz::wmtest
