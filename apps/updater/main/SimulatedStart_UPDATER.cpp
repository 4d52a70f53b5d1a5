// The updater on the simulated controller: plugs a Brevik Arc model into the
// simulated USB bus, then starts the same module as the shipped program.
//
//   BrevikArcUpdaterSim [--controller=KIND] [--fault=NAME] [--time-scale=N]
//                       [--report-pages] [--transcript] [--instance-folder=DIR]
//
// KIND: outdated (default), up-to-date, none, update-mode (waiting in DFU
// mode). NAME: one of the faults listed by --help. --report-pages prints a
// line for each page the wizard shows, with the rectangles of its buttons
// where the X server has them, for the scripted walk under Xvfb. --transcript prints each control
// request the controller receives, with the platform time, on stderr.
// --instance-folder keeps the single-instance lock in DIR (a folder of the
// user's own) in place of the user's places, so that tests that run the
// program side by side do not meet; the shipped program has no such option.

#include <updater/BVPUpdaterAppModule.h>
#include <updater/StandardStreams.h>

#include <firmware/Firmware.h>
#include <sim/BrevikArc.h>

#include <uia/Application.h>
#include <uia/Window.h>
#include <vwk/Button.h>
#include <vwk/MultilineLabel.h>
#include <vwk/Pane.h>
#include <vwk/Widget.h>

#include <appkit/NSApplication.h>
#include <appkit/NSWindow.h>
#include <appkit/NSWindowServer.h>
#include <corefoundation/CFRunLoop.h>
#include <libsystem/Clock.h>
#include <libsystem/StandardLines.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using QZ::SIM::BrevikArcFaults;
using QZ::SIM::BrevikArcPersonality;
using QZ::SIM::RequestFault;

struct Fault {
  const char* name;
  const char* what;
  void (*apply)(BrevikArcPersonality&, BrevikArcFaults&);
};

// DFU class requests to the interface: DFU_DNLOAD is 1.
constexpr int kDfuOut = 0x21;
constexpr int kDfuDownload = 1;

const Fault kFaults[] = {
    {"no-return", "never comes back after the switch into update mode",
     [](BrevikArcPersonality&, BrevikArcFaults& f) { f.noReturnAfterModeSwitch = true; }},
    {"other-serial", "comes back in update mode with another serial number",
     [](BrevikArcPersonality&, BrevikArcFaults& f) { f.dfuSerial = "BA-0002-1044"; }},
    {"stay-busy", "every block stays busy",
     [](BrevikArcPersonality&, BrevikArcFaults& f) { f.stayBusy = true; }},
    {"stay-in-manifestation", "manifestation never ends",
     [](BrevikArcPersonality&, BrevikArcFaults& f) { f.stayInManifestation = true; }},
    {"restart-in-manifestation", "claims to be manifestation tolerant, yet restarts in manifestation",
     [](BrevikArcPersonality& p, BrevikArcFaults& f) {
       p.dfuAttributes |= 0x04;
       f.restartInManifestation = true;
     }},
    {"block-error", "the download fails at block 20 (errCHECK_ERASED)",
     [](BrevikArcPersonality&, BrevikArcFaults& f) { f.errorAtBlock = 20; }},
    {"manifestation-error", "manifestation ends in an error",
     [](BrevikArcPersonality& p, BrevikArcFaults& f) {
       p.dfuAttributes |= 0x04; // tolerant, so that it reports the error
       f.manifestationError = 0x0B;
     }},
    {"unplug-download", "the cable is pulled during the download",
     [](BrevikArcPersonality&, BrevikArcFaults& f) {
       RequestFault r;
       r.bmRequestType = kDfuOut;
       r.bRequest = kDfuDownload;
       r.skip = 10;
       r.action = RequestFault::eAction::eUnplugBefore;
       f.requests.push_back(r);
     }},
    {"stall-download", "every download request stalls",
     [](BrevikArcPersonality&, BrevikArcFaults& f) {
       RequestFault r;
       r.bmRequestType = kDfuOut;
       r.bRequest = kDfuDownload;
       r.action = RequestFault::eAction::eStall;
       f.requests.push_back(r);
     }},
    {"left-in-error", "waits in update mode in dfuERROR from an earlier attempt",
     [](BrevikArcPersonality& p, BrevikArcFaults& f) {
       p.initialMode = QZ::SIM::eMode::eDFU;
       f.leftInError = 0x05;
     }},
};

// On stdout or stderr: `post` is one of libsystem's line queues.
void usage(void (*post)(std::string)) {
  post("usage: BrevikArcUpdaterSim [--controller=outdated|up-to-date|none|update-mode]\n"
       "                           [--fault=NAME] [--time-scale=N] [--report-pages] [--transcript]\n"
       "                           [--instance-folder=DIR]\n"
       "faults:");
  for (const Fault& f : kFaults) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-24s %s", f.name, f.what);
    post(line);
  }
}

bool takeValue(const char* arg, const char* option, std::string& value) {
  const std::size_t n = std::strlen(option);
  if (std::strncmp(arg, option, n) != 0 || arg[n] != '=') return false;
  value = arg + n + 1;
  return true;
}

// ---- page reports -----------------------------------------------------------

namespace VWK = QZ::VWK;

VWK::Widget* findById(VWK::Widget* w, const qz::symbol& id) {
  if (!w) return nullptr;
  if (w->getId() == id) return w;
  for (const auto& child : w->getChildren())
    if (VWK::Widget* found = findById(child.get(), id)) return found;
  return nullptr;
}

// The page from the first words of its info text.
struct PageName {
  int number;
  const char* name;
  const char* opening;
};
const PageName kPages[] = {
    {0, "NoDeviceConnected", "Please connect your "},
    {1, "NoUpdateAvailable", "Currently there is no newer firmware"},
    {2, "UpdateAvailable", "A firmware update is available"},
    {3, "Updating", "Please stand by while"},
    {4, "NoUpdateMode", "Your "},
    {5, "UpdateSuccessful", "The firmware of your "},
    {6, "UpdateFailed", "An error occurred while updating"},
};

// The widget's rectangle where the X server has it (the screen space starts
// at the first monitor's top-left corner, which need not be the root's).
std::string rectText(VWK::Pane& pane, VWK::Widget* w) {
  if (!w || !w->isActive()) return "-";
  const QZ::GP::Rect r = w->getAbsoluteRect();
  const QZ::GP::Point a = pane.translateToScreen(QZ::GP::Point{r.left, r.top});
  const appkit::NSPoint origin = appkit::NSScreenX11Origin();
  return std::to_string(a.x + static_cast<int>(origin.x)) + "," + std::to_string(a.y + static_cast<int>(origin.y)) +
         "," + std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top);
}

std::string s_lastReport;

// The widgets a report reads, found once the wizard's tree exists.
struct ReportedTree {
  VWK::Widget* root = nullptr;
  VWK::MultilineLabel* info = nullptr;
  VWK::Widget* overlay = nullptr;
  VWK::Widget* action = nullptr;
  VWK::Widget* quit = nullptr;
  VWK::Widget* about = nullptr;
};
ReportedTree s_tree;
std::string s_lastText;
bool s_lastOverlay = false;
int s_lastWidth = 0;

// Prints the page when it has changed. Runs each time the main loop is about
// to sleep, so it adds no wake-up of its own to the idle wizard and sees each
// page before the loop waits again.
void reportPage() {
  QZ::UIA::Application* app = QZ::UIA::Application::getApplication();
  VWK::Pane* pane = app ? dynamic_cast<VWK::Pane*>(app->getMainWindow()) : nullptr;
  VWK::Widget* root = pane ? pane->getRoot().get() : nullptr;
  if (!root) return;
  // The rectangles are the screen's once the window shows where it is (an X
  // window manager frames it first, and moves it as it does).
  auto* window = static_cast<appkit::NSWindow*>(app->getMainWindow()->getOSHandle());
  if (!window || !(window->occlusionState() & appkit::NSWindowOcclusionStateVisible)) return;
  if (root != s_tree.root) {
    s_tree.root = root;
    s_tree.info = dynamic_cast<VWK::MultilineLabel*>(findById(root, qz::symbol("FirmwareUpdaterInfoPanelLabel")));
    s_tree.overlay = findById(root, qz::symbol("FirmwareUpdaterOverlay"));
    s_tree.action = findById(root, qz::symbol("FirmwareUpdaterButtonAction"));
    s_tree.quit = findById(root, qz::symbol("FirmwareUpdaterButtonQuit"));
    s_tree.about = findById(root, qz::symbol("FirmwareUpdaterTitlePanelAbout"));
    s_lastText.clear();
  }
  // The root has its place once the first pass has laid it out.
  const int width = root->getSize().x;
  const bool overlay = s_tree.overlay && s_tree.overlay->isActive();
  const std::string& text = s_tree.info ? s_tree.info->getText() : s_lastText;
  if (width <= 0 || (text == s_lastText && overlay == s_lastOverlay && width == s_lastWidth)) return;
  s_lastText = text;
  s_lastOverlay = overlay;
  s_lastWidth = width;
  const PageName* page = nullptr;
  for (const PageName& p : kPages)
    if (text.rfind(p.opening, 0) == 0) page = &p;
  if (page && page->number == 4 && text.find("failed to boot") == std::string::npos) page = nullptr;
  // Where the server has the window now: a window manager may have moved
  // its frame since it last told the program.
  appkit::NSWindowX11TakePlaceFromServer(window);
  std::string line = page ? "page " + std::to_string(page->number) + " " + page->name : std::string("page ? unknown");
  if (overlay) line += " about";
  line += " window=" + rectText(*pane, root);
  line += " action=" + rectText(*pane, s_tree.action);
  line += " quit=" + rectText(*pane, s_tree.quit);
  line += " about=" + rectText(*pane, s_tree.about);
  if (line != s_lastReport) {
    s_lastReport = line;
    // Through stdout's queue: a reader that stops never holds the window.
    libsystem::postOutputLine(line + " | " + text);
  }
}

// With --report-pages, the controller model's state when the program ends:
// its mode, its release, and whether the main and the secondary image it
// received are the updater's whole (none: nothing received; other: anything
// else).
std::shared_ptr<QZ::SIM::BrevikArc> s_reportedArc;

void reportController() {
  const std::shared_ptr<QZ::SIM::BrevikArc> arc = std::move(s_reportedArc);
  if (!arc) return;
  auto same = [](const std::vector<std::uint8_t>& got, const unsigned char* image, std::size_t size) {
    return got.size() == size && std::equal(got.begin(), got.end(), image);
  };
  const auto downloads = arc->downloadedImages();
  // A controller that took an update and was sent back restarts on its own,
  // as a real one does when the program has ended: its state is read once it
  // is back (a limit only a hang reaches).
  if (!downloads.empty() && arc->mode() != QZ::SIM::eMode::eApplication)
    for (int i = 0; i < 600 && arc->mode() != QZ::SIM::eMode::eApplication; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto custom = arc->customImages();
  const char* main = downloads.empty() ? "none"
                     : downloads.size() == 1 && same(downloads[0], QZ::FW::BrevikArc, QZ::FW::BrevikArcSize) ? "whole"
                                                                                                            : "other";
  const auto secondary = custom.find(1);
  const char* pic = custom.empty() ? "none"
                    : custom.size() == 1 && secondary != custom.end() &&
                            same(secondary->second, QZ::FW::BrevikArcPIC, QZ::FW::BrevikArcPICSize)
                        ? "whole"
                        : "other";
  const unsigned release = arc->personality().release;
  libsystem::printOutputLine("controller mode=%s release=%u.%u.%u main=%s secondary=%s",
                             arc->mode() == QZ::SIM::eMode::eApplication ? "application" : "update", release >> 8,
              (release >> 4) & 15, release & 15, main, pic);
}

} // namespace

int main(int argc, char** argv) {
  std::string controller = "outdated", fault;
  bool report = false, transcript = false;
  // The option wins over the variable.
  const char* scaleVariable = std::getenv("QZ_TIME_SCALE");
  std::string scaleText = scaleVariable ? scaleVariable : "";
  const char* scaleSource = scaleVariable ? "QZ_TIME_SCALE" : nullptr;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string value;
    if (takeValue(argv[i], "--controller", controller) || takeValue(argv[i], "--fault", fault)) continue;
    if (takeValue(argv[i], "--instance-folder", value)) {
      if (value.empty() || value[0] != '/') {
        libsystem::printErrorLine("BrevikArcUpdaterSim: --instance-folder wants an absolute path, not \"%s\"",
                                  value.c_str());
        return 2;
      }
      appkit::NSRunningApplicationSetLockFolderForTesting(value);
      continue;
    }
    if (takeValue(argv[i], "--time-scale", value)) {
      scaleText = value;
      scaleSource = "--time-scale";
      continue;
    }
    if (std::strcmp(argv[i], "--transcript") == 0) {
      transcript = true;
      continue;
    }
    if (std::strcmp(argv[i], "--report-pages") == 0) {
      report = true;
      continue;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(&libsystem::postOutputLine);
      return 0;
    }
    rest.push_back(argv[i]); // the framework's own arguments
  }

  if (scaleSource) {
    const std::optional<double> scale = libsystem::clock::parseTimeScale(scaleText);
    if (!scale) {
      libsystem::printErrorLine("BrevikArcUpdaterSim: %s wants a decimal number from %g to %g, not \"%s\"", scaleSource,
                                libsystem::clock::kMinTimeScale, libsystem::clock::kMaxTimeScale, scaleText.c_str());
      return 2;
    }
    libsystem::clock::setTimeScale(*scale);
  }

  BrevikArcPersonality personality;
  BrevikArcFaults faults;
  if (controller == "up-to-date") {
    personality.release = 0x0019;
    personality.customImageVersions = {{1, 6}};
  } else if (controller == "update-mode") {
    personality.initialMode = QZ::SIM::eMode::eDFU;
  } else if (controller != "outdated" && controller != "none") {
    libsystem::printErrorLine("BrevikArcUpdaterSim: unknown controller \"%s\"", controller.c_str());
    usage(&libsystem::postErrorLine);
    return 2;
  }
  if (!fault.empty()) {
    const Fault* chosen = nullptr;
    for (const Fault& f : kFaults)
      if (fault == f.name) chosen = &f;
    if (!chosen) {
      libsystem::printErrorLine("BrevikArcUpdaterSim: unknown fault \"%s\"", fault.c_str());
      usage(&libsystem::postErrorLine);
      return 2;
    }
    chosen->apply(personality, faults);
  }

  // The simulated bus becomes the process's USB host before anything scans.
  setenv("QZ_USB_HOST", "sim", 1);
  std::shared_ptr<QZ::SIM::BrevikArc> arc;
  if (controller != "none") {
    arc = QZ::SIM::BrevikArc::plugIntoProcessBus(personality, faults);
    if (!arc) {
      libsystem::postErrorLine("BrevikArcUpdaterSim: the simulated USB bus is not available");
      return 1;
    }
  }
  if (arc && transcript) {
    const auto start = libsystem::clock::now();
    arc->setRequestObserver([start](const QZ::SIM::SimControlRequest& r) {
      const double ms = std::chrono::duration<double, std::milli>(libsystem::clock::now() - start).count();
      // On the worker's thread: a reader of stderr that stops reading must
      // not hold the update up.
      char line[128];
      std::snprintf(line, sizeof line, "transcript %10.1f ms type %02x request %02x value %04x index %04x length %u",
                    ms, r.bmRequestType, r.bRequest, r.wValue, r.wIndex, static_cast<unsigned>(r.wLength));
      QZ::writeErrorLineLater(line);
    });
  }
  if (report) {
    using namespace corefoundation;
    CFRunLoopObserverRef observer = CFRunLoopObserverCreateWithHandler(
        nullptr, kCFRunLoopBeforeWaiting, true, 0, [](CFRunLoopObserverRef, CFRunLoopActivity) { reportPage(); });
    CFRunLoopAddObserver(CFRunLoopGetMain(), observer, kCFRunLoopCommonModes);
    CFRelease(observer); // the loop keeps it for the life of the program
    s_reportedArc = arc;
    // The queues' end comes after this handler's line.
    libsystem::startStandardLines();
    std::atexit(&reportController);
  }

  rest.push_back(nullptr);
  return QZ::runUpdater(static_cast<int>(rest.size() - 1), rest.data());
}
