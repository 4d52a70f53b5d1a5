// What the whole-program tests under a window manager share: starting and
// waiting for processes, waiting for a condition with a limit only a hang
// reaches, reading window properties, saving screenshots, and a fixture
// that starts the program with --report-pages and reads its page lines.
// Include it before any X11 header: Xlib defines None and Bool as macros,
// which gtest's own names would meet.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qz::wmtest {

constexpr auto kLimit = std::chrono::seconds(60); // only a hang reaches it

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
  bool inside(const Rect& o) const { return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h; }
};
inline std::ostream& operator<<(std::ostream& o, const Rect& r) {
  return o << r.x << "," << r.y << " " << r.w << "x" << r.h;
}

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

// Whether `done` holds within `limit`, asked every 20 ms.
inline bool until(const std::function<bool()>& done, std::chrono::steady_clock::duration limit = kLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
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

// Asks the process to end, and kills it when it does not within the limit.
inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  if (!waitFor(pid, status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

// A property of 32-bit items; empty when the window has none.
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

// libpng reports its errors by longjmp: nothing here changes after setjmp.
inline bool savePng(XImage* img, const std::string& path) {
  const int w = img->width, h = img->height;
  std::vector<png_byte> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      png_byte* o = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      o[0] = static_cast<png_byte>(p >> 16), o[1] = static_cast<png_byte>(p >> 8), o[2] = static_cast<png_byte>(p);
    }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && setjmp(png_jmpbuf(png)) == 0;
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, &rgb[static_cast<std::size_t>(y) * w * 3]);
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

// The root window's rectangle `r` as a PNG file.
inline bool savePng(Display* d, const Rect& r, const std::string& path) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h),
                          AllPlanes, ZPixmap);
  if (!img) return false;
  const bool ok = savePng(img, path);
  XDestroyImage(img);
  return ok;
}

// A test of the program on the test command's display: the program started
// with --report-pages and a single-instance lock folder of the test's, its
// page lines read through a pipe, and the pointer and keyboard played.
class WholeProgram : public ::testing::Test {
protected:
  WholeProgram(std::string program, std::string lockFolder)
      : m_program(std::move(program)), m_lockFolder(std::move(lockFolder)) {}

  void openDisplay() {
    m_dpy = XOpenDisplay(nullptr);
    ASSERT_NE(m_dpy, nullptr) << "no X display (the test command gives one)";
    m_root = DefaultRootWindow(m_dpy);
  }
  // Stops the program (asked, then killed) and closes its pipe.
  void stopProgram() {
    stop(m_app);
    if (m_out >= 0) close(m_out);
  }

  Atom atom(const char* name) { return XInternAtom(m_dpy, name, False); }

  // Starts the program; its page lines come through a pipe.
  void start(std::vector<std::string> args) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    args.insert(args.begin(), m_program);
    args.push_back("--report-pages");
    args.push_back("--instance-folder=" + m_lockFolder);
    m_app = spawn(args, fds[1]);
    close(fds[1]);
    m_out = fds[0];
    ASSERT_GT(m_app, 0) << "cannot start " << m_program;
  }
  // Reads the program's lines until one that `wanted` takes (into `line`).
  template <class Wanted> bool lineWhere(Wanted wanted, std::string& line) {
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < end) {
      std::size_t nl;
      while ((nl = m_buffer.find('\n')) != std::string::npos) {
        line = m_buffer.substr(0, nl);
        m_buffer.erase(0, nl + 1);
        if (wanted(line)) return true;
      }
      pollfd p{m_out, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      ssize_t got = read(m_out, chunk, sizeof chunk);
      if (got <= 0) return false;
      m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return false;
  }
  // Reads page lines until one of the page (its line in `line`).
  bool page(int n, std::string* line = nullptr) {
    const std::string head = "page " + std::to_string(n) + " ";
    std::string l;
    if (!lineWhere([&](const std::string& s) { return s.rfind(head, 0) == 0 && s.find(" about ") == std::string::npos; },
                   l))
      return false;
    if (line) *line = l;
    return true;
  }
  // The next page line, whatever its page.
  bool nextLine(std::string& line) {
    return lineWhere([](const std::string& s) { return s.rfind("page ", 0) == 0; }, line);
  }
  // The rectangle a page line gives under `key` (window=, action=...).
  static bool reported(const std::string& line, const char* key, Rect& r) {
    std::size_t at = line.find(std::string(" ") + key + "=");
    return at != std::string::npos &&
           std::sscanf(line.c_str() + at + std::strlen(key) + 2, "%d,%d,%d,%d", &r.x, &r.y, &r.w, &r.h) == 4;
  }
  Rect screen() { return {0, 0, DisplayWidth(m_dpy, DefaultScreen(m_dpy)), DisplayHeight(m_dpy, DefaultScreen(m_dpy))}; }
  Rect onScreen(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(m_dpy, w, &a);
    Rect r;
    Window child;
    XTranslateCoordinates(m_dpy, w, m_root, 0, 0, &r.x, &r.y, &child);
    r.w = a.width, r.h = a.height;
    return r;
  }

  // The window with the server's keyboard focus.
  Window focus() {
    Window f = 0;
    int revert = 0;
    XGetInputFocus(m_dpy, &f, &revert);
    return f;
  }
  // Whether the focus comes to the window within the limit.
  bool focusOn(Window w) {
    return until([&] { return focus() == w; });
  }

  void pointerTo(int x, int y) {
    XTestFakeMotionEvent(m_dpy, -1, x, y, 0);
    XSync(m_dpy, False);
  }
  void click(int x, int y) {
    pointerTo(x, y);
    XTestFakeButtonEvent(m_dpy, 1, True, 0);
    XTestFakeButtonEvent(m_dpy, 1, False, 0);
    XSync(m_dpy, False);
  }
  void tap(KeySym k) {
    const KeyCode code = XKeysymToKeycode(m_dpy, k);
    XTestFakeKeyEvent(m_dpy, code, True, 0);
    XTestFakeKeyEvent(m_dpy, code, False, 0);
    XSync(m_dpy, False);
  }
  void controlQ() {
    const KeyCode control = XKeysymToKeycode(m_dpy, XK_Control_L), q = XKeysymToKeycode(m_dpy, XK_q);
    XTestFakeKeyEvent(m_dpy, control, True, 0);
    XTestFakeKeyEvent(m_dpy, q, True, 0);
    XTestFakeKeyEvent(m_dpy, q, False, 0);
    XTestFakeKeyEvent(m_dpy, control, False, 0);
    XSync(m_dpy, False);
  }

  std::string m_program, m_lockFolder;
  Display* m_dpy = nullptr;
  Window m_root = 0;
  pid_t m_app = -1;
  int m_out = -1;
  std::string m_buffer;
};

} // namespace qz::wmtest
