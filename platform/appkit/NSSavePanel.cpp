/*
 * Runs open and save panels through a replaceable face and keeps the chosen path. runModal clears
 * the last choice, asks currentFace for a face and turns its answer into m_chosen, which URL and
 * URLs read afterwards. An installed face comes before the headless one, and that before zenity.
 * The zenity face builds arguments from the panel, starts the program with its output on a pipe,
 * and alternates between draining the pipe and running the run loop until the child ends.
 */
#include "appkit/NSSavePanel.h"

#include "appkit/NSWindowServer.h"
#include "corefoundation/CFRunLoop.h"
#include "foundation/NSRunLoop.h"
#include "libsystem/StandardLines.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>

extern char** environ;

namespace appkit {

namespace cf = corefoundation;

namespace {

// Not owned: whoever installs a face must keep it alive until it is replaced.
NSPanelFace* s_face = nullptr;

// Headless: no person can answer.
class HeadlessPanelFace : public NSPanelFace {
public:
  NSModalResponse runPanel(const NSSavePanel&, std::string&) override {
    libsystem::postErrorLine("file panel: no display to show it on; cancelled");
    return NSModalResponseCancel;
  }
};

NSPanelFace& currentFace() {
  static NSZenityPanelFace zenity;
  static HeadlessPanelFace headless;
  if (s_face) return *s_face;
  // With no window server yet, isHeadless is not asked and the choice falls to zenity.
  if (DETAIL::hasWindowServer() && DETAIL::windowServer().isHeadless()) return headless;
  return zenity;
}

} // namespace

NSPanelFace* NSSavePanelSetFace(NSPanelFace* face) {
  NSPanelFace* previous = s_face;
  s_face = face;
  return previous;
}

NSSavePanel* NSSavePanel::savePanel() {
  auto* p = new NSSavePanel;
  p->autorelease();
  return p;
}

NSOpenPanel* NSOpenPanel::openPanel() {
  auto* p = new NSOpenPanel;
  p->autorelease();
  return p;
}

NSModalResponse NSSavePanel::runModal() {
  m_chosen.clear();
  // The face may run the run loop, whose callbacks can drop other references; this one keeps the
  // panel alive until m_chosen is written.
  retain();
  std::string path;
  NSModalResponse r = currentFace().runPanel(*this, path);
  // OK with an empty path becomes Cancel, so OK implies a non-empty m_chosen.
  if (r == NSModalResponseOK && !path.empty()) m_chosen = path;
  else if (r == NSModalResponseOK) r = NSModalResponseCancel;
  release();
  return r;
}

NSURL* NSSavePanel::URL() const {
  if (m_chosen.empty()) return nullptr;
  return NSURL::fileURLWithPath(NSString::stringWithUTF8String(m_chosen.c_str()));
}

std::vector<NSURL*> NSOpenPanel::URLs() const {
  std::vector<NSURL*> out;
  if (NSURL* u = URL()) out.push_back(u);
  return out;
}

NSModalResponse NSScriptedPanelFace::runPanel(const NSSavePanel& p, std::string& chosen) {
  const auto* open = dynamic_cast<const NSOpenPanel*>(&p);
  // Recorded before the answer is looked up, so a panel cancelled for want of answers still
  // appears in seen. For a save panel the cast gives null and the three open-only fields become
  // false.
  seen.push_back({p.isOpenPanel(), p.titleText(), p.promptText(), p.directoryPath(), p.nameFieldText(),
                  p.allowedFileTypes(), p.allowsOtherFileTypes() != NO, p.canCreateDirectories() != NO,
                  p.isExtensionHidden() != NO, open && open->canChooseFiles(), open && open->canChooseDirectories(),
                  open && open->allowsMultipleSelection()});
  if (answers.empty()) return NSModalResponseCancel;
  Answer a = answers.front();
  answers.pop_front();
  chosen = a.path;
  return a.response;
}

std::vector<std::string> NSZenityPanelFace::argumentsFor(const NSSavePanel& p) {
  std::vector<std::string> args{"--file-selection"};
  const auto* open = dynamic_cast<const NSOpenPanel*>(&p);
  if (!p.isOpenPanel()) args.push_back("--save");
  // A panel that permits both files and directories stays in zenity's file mode.
  if (open && open->canChooseDirectories() && !open->canChooseFiles()) args.push_back("--directory");
  if (!p.titleText().empty()) args.push_back("--title=" + p.titleText());
  std::string start = p.directoryPath();
  // The slash makes zenity start inside the directory: "/tmp" with the name "a.txt" gives
  // "/tmp/a.txt", without a name "/tmp/".
  if (!start.empty() && start.back() != '/') start += '/';
  start += p.nameFieldText();
  if (!start.empty()) args.push_back("--filename=" + start);
  if (!p.allowedFileTypes().empty()) {
    std::string filter;
    // The types "png" and "jpg" become one filter, "*.png *.jpg".
    for (const std::string& t : p.allowedFileTypes()) filter += (filter.empty() ? "*." : " *.") + t;
    args.push_back("--file-filter=" + filter);
    if (p.allowsOtherFileTypes()) args.push_back("--file-filter=*");
  }
  return args;
}

NSModalResponse NSZenityPanelFace::runPanel(const NSSavePanel& p, std::string& chosen) {
  std::vector<std::string> args = argumentsFor(p);
  std::vector<char*> argv{const_cast<char*>("zenity")};
  // argv borrows the buffers of args, which must stay unchanged until the spawn returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the duplicate on descriptor 1 does not
  // inherit the flag and stays open.
  if (pipe2(out, O_CLOEXEC) != 0) return NSModalResponseCancel;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, the last read loop would never reach end of file.
  close(out[1]);
  if (error != 0) {
    close(out[0]);
    libsystem::printErrorLine("file panel: zenity cannot be started (%s); the panel is cancelled", std::strerror(error));
    return NSModalResponseCancel;
  }
  // The panel is modal: the run loop keeps serving timers meanwhile.
  std::string text;
  int status = 0;
  bool ended = false;
  cf::CFRunLoopMode mode = foundation::DETAIL::toCFMode(foundation::NSModalPanelRunLoopMode);
  while (!ended) {
    pollfd fd{out[0], POLLIN, 0};
    // Draining on each turn keeps the child from blocking on a full pipe. The zero timeout never
    // waits; after a hang-up poll still reports the descriptor, and the read of 0 leaves the loop.
    while (poll(&fd, 1, 0) > 0) {
      char buf[512];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    pid_t r = waitpid(pid, &status, WNOHANG);
    // waitpid gives 0 while the child runs. Errors other than EINTR end the wait too, so a child
    // that cannot be waited for does not hold the panel open.
    if (r == pid || (r < 0 && errno != EINTR)) ended = true;
    else cf::CFRunLoopRunInMode(mode, 0.02, false);
  }
  // Output written between the last poll and the child's exit is still in the pipe.
  for (;;) {
    char buf[512];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return NSModalResponseCancel;
  chosen = text;
  return NSModalResponseOK;
}

} // namespace appkit
