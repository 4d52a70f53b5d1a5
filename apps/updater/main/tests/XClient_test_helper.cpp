// Another X client, for the whole-program tests:
//   XClient_test_helper grab    holds the pointer, as a drag or a window
//                               manager's move does: grabs it on the root
//                               window, says "grabbed", holds it until stdin
//                               closes, then lets it go
//   XClient_test_helper close WINDOW
//                               asks the window to close, as a window
//                               manager's close button does (WM_DELETE_WINDOW)
//   XClient_test_helper destroy WINDOW
//                               destroys the window, as `xdotool windowclose`
//                               does
//   XClient_test_helper ping-flood WINDOW
//                               sends the window _NET_WM_PING without stop,
//                               as a window manager gone wrong might; says
//                               "flooding" after the first thousand and ends
//                               when the window is gone or it is killed

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int grab(Display* d) {
  if (XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync, GrabModeAsync,
                   None, None, CurrentTime) != GrabSuccess) {
    std::fprintf(stderr, "XClient_test_helper: the grab was refused\n");
    return 1;
  }
  XSync(d, False);
  std::printf("grabbed\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  XUngrabPointer(d, CurrentTime);
  XSync(d, False);
  return 0;
}

int askToClose(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  return 0;
}

int pingFlood(Display* d, Window w) {
  // The window's end (BadWindow) is the flood's end.
  XSetErrorHandler([](Display*, XErrorEvent*) -> int { std::exit(0); });
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "_NET_WM_PING", False));
  e.xclient.data.l[2] = static_cast<long>(w);
  for (unsigned long n = 1;; ++n) {
    e.xclient.data.l[1] = static_cast<long>(n); // a timestamp of its own
    XSendEvent(d, w, False, NoEventMask, &e);
    if (n % 1000 == 0) {
      XSync(d, False); // the errors come, and the flood stays as fast as the server
      if (n == 1000) {
        std::printf("flooding\n");
        std::fflush(stdout);
      }
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "XClient_test_helper: no display\n");
    return 1;
  }
  int status = 2;
  if (argc == 2 && std::strcmp(argv[1], "grab") == 0)
    status = grab(d);
  else if (argc == 3 && std::strcmp(argv[1], "close") == 0)
    status = askToClose(d, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)));
  else if (argc == 3 && std::strcmp(argv[1], "destroy") == 0) {
    XDestroyWindow(d, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)));
    XSync(d, False);
    status = 0;
  } else if (argc == 3 && std::strcmp(argv[1], "ping-flood") == 0)
    status = pingFlood(d, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)));
  else
    std::fprintf(stderr, "usage: XClient_test_helper grab | close WINDOW | destroy WINDOW | ping-flood WINDOW\n");
  XCloseDisplay(d);
  return status;
}
