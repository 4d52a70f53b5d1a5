// The window path under an X server (run it under Xvfb, e.g.
// scripts/with-xvfb.sh build/release/bench/WindowBench): the time from
// process start to the first painted frame of a 627 x 335 window, one
// full-window paint pass to the server, and the processor time of an idle
// window over 10 s with the 40 ms master tick running.

#include <uia/AppModule.h>
#include <uia/Application.h>
#include <uia/DeviceContext.h>
#include <uia/EventData.h>
#include <uia/EventIds.h>
#include <uia/Picture.h>
#include <uia/Window.h>

#include "macos/src/Application/AppDelegate_UIA_MACOS.h"

#include "appkit/NSWindowServer.h"
#include "corefoundation/CFRunLoop.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

using namespace QZ::UIA;
namespace cf = corefoundation;

class BenchModule : public AppModule {
public:
  bool init() override { return true; }
  void deInit(bool) override {}
};

// The updater's window: paints one picture over the whole content.
class PictureWindow : public StandaloneWindow {
public:
  PictureWindow() {
    m_picture.setSize(627, 335);
    for (int y = 0; y < 335; ++y)
      for (int x = 0; x < 627; ++x) m_picture.getRow(y)[x] = 0xFF000000u | static_cast<unsigned>(x * 977 + y * 131);
  }
  bool onEvent(unsigned id, EventData* data) override {
    if (id == EVENT_WINDOW_PAINT) {
      reinterpret_cast<PaintEventData*>(data)->context->updateFromPicture(m_picture, false);
      ++paints;
      if (onPainted) onPainted();
      return true;
    }
    return StandaloneWindow::onEvent(id, data);
  }
  int paints = 0;
  std::function<void()> onPainted;

private:
  Picture m_picture;
};

Window::CreateData updaterRecord() {
  Window::CreateData d;
  d.flags = 0x1 | 0x4;
  d.style = 0x1;
  d.rect = QZ::GP::Rect{0, 0, 627, 335};
  d.setTitle("Brevik Arc Updater");
  return d;
}

// The program in one process: the stand-in, an application and the window.
struct Program {
  Program() {
    std::string error;
    if (!appkit::NSWindowServerUseX11(error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    COCOA::QZCocoaStandaloneApplication::sharedApplication();
    app = new Application;
    module.attachApplication(app);
    window = new PictureWindow;
    window->create(updaterRecord());
    window->show(true);
  }
  BenchModule module;
  Application* app = nullptr;
  PictureWindow* window = nullptr;
};

// The child: start, paint the first frame, wait until the server has it,
// tell the parent through the descriptor and end.
int firstFrameChild(int fd) {
  static Program* program = new Program; // ends with the process
  bool done = false;
  program->window->onPainted = [&] {
    // The display pass sends the pixels after this paint; the block runs
    // after it and waits until the server has drawn them.
    cf::CFRunLoopPerformBlock(cf::CFRunLoopGetMain(), cf::kCFRunLoopCommonModes, [&] {
      appkit::DETAIL::windowServer().sync();
      char c = 'f';
      (void)!write(fd, &c, 1);
      done = true;
    });
  };
  cf::testing::runUntil([&] { return done; }, std::chrono::seconds(10));
  std::_Exit(done ? 0 : 1);
}

std::string s_self;

void BM_ProcessStartToFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    std::string fdText = std::to_string(fds[1]);
    char* argv[] = {s_self.data(), const_cast<char*>("--first-frame-child"), fdText.data(), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, s_self.c_str(), nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("spawn");
      return;
    }
    close(fds[1]);
    char c = 0;
    ssize_t n = read(fds[0], &c, 1);
    auto end = std::chrono::steady_clock::now();
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n != 1) {
      state.SkipWithError("the child painted no frame");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_ProcessStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

Program& program() {
  static Program* p = new Program;
  return *p;
}

void BM_FullWindowPaintPass(benchmark::State& state) {
  Program& p = program();
  cf::testing::runUntil([&] { return p.window->paints > 0; }, std::chrono::seconds(5));
  appkit::NSWindow* w = static_cast<appkit::NSWindow*>(p.window->getOSHandle());
  for (auto _ : state) {
    p.window->invalidate();
    w->displayIfNeeded();                  // paint event, picture drawn, pixels sent
    appkit::DETAIL::windowServer().sync(); // until the server has them
  }
  state.SetItemsProcessed(state.iterations() * 627 * 335);
}
BENCHMARK(BM_FullWindowPaintPass)->Unit(benchmark::kMicrosecond);

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_IdleWindowTenSecondsWithTheTick(benchmark::State& state) {
  Program& p = program();
  int ticks = 0;
  struct Ticked : EventTarget {
    int* count;
    bool onEvent(unsigned id, EventData*) override {
      if (id == EVENT_TIMER) ++*count;
      return true;
    }
  } target;
  target.count = &ticks;
  HEventTimer timer = p.app->getEventTimerManager().setEventTimer(&target, 40, 0);
  for (auto _ : state) {
    double cpu0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    cf::testing::runFor(std::chrono::seconds(10), cf::kCFRunLoopDefaultMode);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = cpuSeconds() - cpu0;
    state.SetIterationTime(wall);
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["ticks"] = ticks;
  }
  p.app->getEventTimerManager().killEventTimer(&target, timer);
}
BENCHMARK(BM_IdleWindowTenSecondsWithTheTick)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--first-frame-child") == 0) return firstFrameChild(std::atoi(argv[2]));
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  s_self = n > 0 ? std::string(path, static_cast<size_t>(n)) : argv[0];
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
