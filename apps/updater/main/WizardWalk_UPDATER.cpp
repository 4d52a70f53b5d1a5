// Walks the updater's wizard in a real X window: starts the simulated-
// controller program with --report-pages, reads the page it reports, saves
// a screenshot of the window for each page (PNG), and clicks its buttons
// through XTest: UPDATE where an update is offered, the About overlay once
// on a final page, then QUIT or FINISH.
//
//   updater_walk [--out=DIR] [--prefix=NAME] [--timeout=SECONDS] [--stats]
//                [--first-page-only] [--expect-pages=LIST] -- PROGRAM ARGS...
//
// --stats prints "stat" lines: start to the first painted frame, the CPU
// time of the idle wizard on page 2 over 10 s, the time from UPDATE to the
// final page, and the program's peak resident memory. --first-page-only
// quits on the first page.
//
// Ends with the program's exit status, or 1 when the walk went wrong.

#include "ScreenshotPixel_Updater.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool valid = false;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};

struct Report {
  int page = -1;
  std::string name;
  bool about = false;
  Box window, action, quit, aboutButton;
  std::string text;
};

Box parseBox(const std::string& line, const std::string& key) {
  Box b;
  const std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return b;
  const char* s = line.c_str() + at + key.size() + 2;
  b.valid = std::sscanf(s, "%d,%d,%d,%d", &b.x, &b.y, &b.w, &b.h) == 4;
  return b;
}

bool parseReport(const std::string& line, Report& r) {
  if (line.rfind("page ", 0) != 0) return false;
  char name[64] = {};
  if (std::sscanf(line.c_str(), "page %d %63s", &r.page, name) != 2) r.page = -1;
  r.name = name;
  const std::size_t bar = line.find(" | ");
  const std::string head = line.substr(0, bar);
  r.about = head.find(" about ") != std::string::npos;
  r.window = parseBox(head, "window");
  r.action = parseBox(head, "action");
  r.quit = parseBox(head, "quit");
  r.aboutButton = parseBox(head, "about");
  r.text = bar == std::string::npos ? std::string() : line.substr(bar + 3);
  return true;
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Clicks at (x, y); returns when the button was released, which is when the
// button acts.
std::chrono::steady_clock::time_point click(Display* dpy, int x, int y) {
  XTestFakeMotionEvent(dpy, -1, x, y, 0);
  XSync(dpy, False);
  pause(60);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XSync(dpy, False);
  pause(60);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XSync(dpy, False);
  const auto released = std::chrono::steady_clock::now();
  // Away from the buttons, so that no hover look stays in the next picture.
  pause(60);
  XTestFakeMotionEvent(dpy, -1, 1, 1, 0);
  XSync(dpy, False);
  return released;
}

// libpng reports its errors by longjmp: nothing here changes after setjmp.
bool writePng(FILE* f, int w, int h, const std::vector<unsigned char>& rgb) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y)
    png_write_row(png, &rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Saves the screen's rectangle as PNG, each channel scaled to 8 bits;
// `black` counts its pure black pixels.
// The window has no background of its own and the server's root is black, so
// a pure black pixel is one the program left unpainted (the skin uses none).
bool screenshot(Display* dpy, const Box& box, const std::string& path, long& black) {
  black = 0;
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), box.x, box.y, static_cast<unsigned>(box.w),
                            static_cast<unsigned>(box.h), AllPlanes, ZPixmap);
  if (!image) return false;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(box.w) * static_cast<std::size_t>(box.h) * 3);
  using QZ::DETAIL::channelField;
  using QZ::DETAIL::channelLevel;
  const auto red = channelField(image->red_mask), green = channelField(image->green_mask),
             blue = channelField(image->blue_mask);
  for (int y = 0; y < box.h; ++y)
    for (int x = 0; x < box.w; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      if ((p & (image->red_mask | image->green_mask | image->blue_mask)) == 0) ++black;
      unsigned char* o = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(box.w) + static_cast<std::size_t>(x)) * 3];
      o[0] = channelLevel(p, red);
      o[1] = channelLevel(p, green);
      o[2] = channelLevel(p, blue);
    }
  XDestroyImage(image);

  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = writePng(f, box.w, box.h, rgb);
  return std::fclose(f) == 0 && ok;
}

// The first viewable top-level window of the wizard's size that was not
// there before, once a pixel inside it is no longer black: the first frame.
bool firstPaintedFrame(Display* dpy, const std::vector<Window>& before) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return false;
  bool painted = false;
  for (unsigned i = 0; i < count && !painted; ++i) {
    bool old = false;
    for (Window w : before) old = old || w == children[i];
    XWindowAttributes a;
    if (old || !XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable || a.width != 627 ||
        a.height != 335)
      continue;
    if (XImage* image = XGetImage(dpy, children[i], 313, 200, 1, 1, AllPlanes, ZPixmap)) {
      painted = XGetPixel(image, 0, 0) != 0;
      XDestroyImage(image);
    }
  }
  if (children) XFree(children);
  return painted;
}

std::vector<Window> topLevelWindows(Display* dpy) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> list;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) list.assign(children, children + count);
  if (children) XFree(children);
  return list;
}

// The time a process has spent on a processor, in nanoseconds (the
// scheduler's own count: finer than the clock ticks of /proc/PID/stat).
long long cpuNanoseconds(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r");
  if (!f) return -1;
  long long ns = -1;
  if (std::fscanf(f, "%lld", &ns) != 1) ns = -1;
  std::fclose(f);
  return ns;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

int main(int argc, char** argv) {
  std::string out = "build/screenshots", prefix = "walk";
  int timeoutSeconds = 180;
  bool stats = false, firstPageOnly = false;
  std::string expectPages; // "2,3,5": the pages the walk must see, in order
  int first = argc;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      first = i + 1;
      break;
    }
    if (a.rfind("--out=", 0) == 0) out = a.substr(6);
    else if (a.rfind("--prefix=", 0) == 0) prefix = a.substr(9);
    else if (a == "--stats") stats = true;
    else if (a == "--first-page-only") firstPageOnly = true;
    else if (a.rfind("--expect-pages=", 0) == 0) expectPages = a.substr(15);
    else if (a.rfind("--timeout=", 0) == 0) timeoutSeconds = std::atoi(a.c_str() + 10);
    else {
      std::fprintf(stderr, "updater_walk: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: updater_walk [--out=DIR] [--prefix=NAME] [--timeout=S] -- PROGRAM ARGS...\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "updater_walk: no X display\n");
    return 1;
  }
  int ev, er, maj, min;
  if (!XTestQueryExtension(dpy, &ev, &er, &maj, &min)) {
    std::fprintf(stderr, "updater_walk: the X server has no XTest\n");
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(out, ec);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  pid_t child = 0;
  const std::vector<Window> before = topLevelWindows(dpy);
  const auto started = std::chrono::steady_clock::now();
  const int spawned = posix_spawnp(&child, argv[first], &actions, nullptr, argv + first, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    std::fprintf(stderr, "updater_walk: cannot start %s: %s\n", argv[first], std::strerror(spawned));
    return 1;
  }

  if (stats) {
    // Its output waits in the pipe meanwhile.
    bool painted = false;
    while (!painted && secondsSince(started) < 20) {
      painted = firstPaintedFrame(dpy, before);
      if (!painted) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (painted) std::printf("stat start-to-first-frame-ms %.1f\n", secondsSince(started) * 1000);
    else std::printf("stat start-to-first-frame-ms none\n");
  }
  std::chrono::steady_clock::time_point updateClickedAt{};

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  std::string buffer;
  bool aboutShown = false, updateClicked = false, quitClicked = false, failed = false;
  int shot = 0;
  std::vector<int> pagesSeen;
  std::vector<std::string> linesSeen;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "updater_walk: timed out\n");
      failed = true;
      kill(child, SIGTERM);
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
    if (n <= 0) break; // the program ended
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      Report r;
      if (!parseReport(line, r)) {
        std::printf("%s\n", line.c_str());
        continue;
      }
      if (r.page < 0) {
        std::fprintf(stderr, "updater_walk: a page the walk does not know: %s\n", line.c_str());
        failed = true;
        continue;
      }
      if (stats && updateClicked && updateClickedAt.time_since_epoch().count() != 0 && !r.about)
        std::printf("stat page%d-after-update-click-seconds %.3f\n", r.page, secondsSince(updateClickedAt));
      if (stats && (r.page == 5 || r.page == 6) && updateClicked && updateClickedAt.time_since_epoch().count() != 0) {
        std::printf("stat update-seconds %.3f\n", secondsSince(updateClickedAt));
        updateClickedAt = {};
      }
      if (quitClicked) continue;
      // The page again after the About overlay closed: no second picture.
      bool again = false;
      for (const std::string& l : linesSeen) again = again || l == line;
      linesSeen.push_back(line);
      if (again) {
        if (r.quit.valid) {
          quitClicked = true;
          click(dpy, r.quit.cx(), r.quit.cy());
        }
        continue;
      }
      // Let the page's first paint reach the screen.
      pause(400);
      char file[512];
      std::snprintf(file, sizeof file, "%s/%s-%02d-page%d-%s%s.png", out.c_str(), prefix.c_str(), shot++, r.page,
                    r.name.c_str(), r.about ? "-about" : "");
      long black = 0;
      const bool saved = r.window.valid && screenshot(dpy, r.window, file, black);
      std::printf("%s page %d %s%s: %s%s%s\n", prefix.c_str(), r.page, r.name.c_str(), r.about ? " (About)" : "",
                  r.text.c_str(), saved ? "\n    screenshot " : "", saved ? file : "");
      std::fflush(stdout);
      if (!saved) failed = true;
      if (saved && black > 0) {
        std::fprintf(stderr, "updater_walk: %ld pixels left unpainted in %s\n", black, file);
        failed = true;
      }
      if (!r.about) pagesSeen.push_back(r.page);

      if (firstPageOnly && r.quit.valid) {
        quitClicked = true;
        click(dpy, r.quit.cx(), r.quit.cy());
      } else if (r.about) {
        // A click on the veil, outside the card, closes it.
        click(dpy, r.window.x + 12, r.window.y + r.window.h - 12);
      } else if (r.page == 2 && r.action.valid && !updateClicked) {
        if (stats) {
          // The idle wizard: a second to settle, then ten seconds of CPU time.
          pause(1000);
          const long long a = cpuNanoseconds(child);
          pause(10000);
          const long long b = cpuNanoseconds(child);
          std::printf("stat idle-cpu-page2-percent %.3f\n", a < 0 || b < 0 ? -1.0 : 100.0 * static_cast<double>(b - a) / 1e10);
        }
        updateClicked = true;
        updateClickedAt = click(dpy, r.action.cx(), r.action.cy());
      } else if (r.page == 3) {
        // The worker runs; the wizard moves on by itself.
      } else if ((r.page == 1 || r.page == 5 || r.page == 6) && !aboutShown && r.aboutButton.valid) {
        aboutShown = true;
        click(dpy, r.aboutButton.cx(), r.aboutButton.cy());
      } else if (r.quit.valid) {
        quitClicked = true;
        click(dpy, r.quit.cx(), r.quit.cy());
      }
    }
  }
  close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (stats) std::printf("stat peak-rss-kib %ld\n", usage.ru_maxrss);
  XCloseDisplay(dpy);
  std::printf("%s pages:", prefix.c_str());
  for (int pg : pagesSeen) std::printf(" %d", pg);
  std::printf("\n");
  if (!expectPages.empty()) {
    std::string seen;
    for (int pg : pagesSeen) seen += (seen.empty() ? "" : ",") + std::to_string(pg);
    if (seen != expectPages) {
      std::fprintf(stderr, "updater_walk: pages %s, expected %s\n", seen.c_str(), expectPages.c_str());
      failed = true;
    }
  }
  if (pagesSeen.empty()) {
    std::fprintf(stderr, "updater_walk: the program reported no page\n");
    failed = true;
  }
  if (failed) return 1;
  if (!WIFEXITED(status)) {
    std::fprintf(stderr, "updater_walk: the program did not end normally\n");
    return 1;
  }
  return WEXITSTATUS(status);
}
