// The display list from AppKit's screens, rebuilt one second after each
// display reconfiguration, which the application then hears of.

#include <uia/Application.h>
#include <uia/Display.h>
#include <uia/EventIds.h>

#include "macos/src/Window/WindowImpl_UIA_MACOS.h"

#include "appkit/NSScreen.h"
#include "appkit/NSScreenChanges.h"
#include "appkit/NSWindowServer.h"
#include "coregraphics/CGDisplayConfiguration.h"
#include "corefoundation/CFRunLoop.h"
#include "foundation/NSObject.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace QZ::UIA {

namespace cf = corefoundation;
namespace cg = coregraphics;
using namespace appkit;

namespace {

bool s_initialised = false;
std::set<cf::CFRunLoopTimerRef> g_activeTimers;

// The changes after which the display list is rebuilt: all but the
// beginning of a configuration and a move.
constexpr cg::CGDisplayChangeSummaryFlags kRebuildFlags =
    cg::kCGDisplaySetMainFlag | cg::kCGDisplaySetModeFlag | cg::kCGDisplayAddFlag | cg::kCGDisplayRemoveFlag |
    cg::kCGDisplayEnabledFlag | cg::kCGDisplayDisabledFlag | cg::kCGDisplayMirrorFlag | cg::kCGDisplayUnMirrorFlag |
    cg::kCGDisplayDesktopShapeChangedFlag;

void onTimer(cf::CFRunLoopTimerRef timer, void*) {
  DisplayManager::onDisplayChange();
  if (Application* app = Application::getApplication()) {
    EventData none;
    app->sendEvent(EVENT_APP_DISPLAYS_CHANGED, &none);
  }
  if (g_activeTimers.erase(timer)) {
    cf::CFRunLoopTimerInvalidate(timer);
    cf::CFRelease(timer);
  }
}

void reconfigured(cg::CGDirectDisplayID, cg::CGDisplayChangeSummaryFlags flags, void*) {
  if (!(flags & kRebuildFlags)) return;
  cf::CFRunLoopTimerRef timer =
      cf::CFRunLoopTimerCreate(nullptr, cf::CFAbsoluteTimeGetCurrent() + 1.0, 0, 0, 0, &onTimer, nullptr);
  cf::CFRunLoopAddTimer(cf::CFRunLoopGetCurrent(), timer, cf::kCFRunLoopCommonModes);
  g_activeTimers.insert(timer);
}

} // namespace

bool DisplayManager::init() {
  if (!s_initialised) {
    s_initialised = true;
    cg::CGDisplayRegisterReconfigurationCallback(&reconfigured, nullptr);
    onDisplayChange();
  }
  return !s_collDisplays.empty();
}

void DisplayManager::deInit() {
  if (!s_initialised) return;
  s_initialised = false;
  s_collDisplays.clear();
  cg::CGDisplayRemoveReconfigurationCallback(&reconfigured, nullptr);
  for (cf::CFRunLoopTimerRef t : g_activeTimers) {
    cf::CFRunLoopRemoveTimer(cf::CFRunLoopGetCurrent(), t, cf::kCFRunLoopCommonModes);
    cf::CFRunLoopTimerInvalidate(t);
    cf::CFRelease(t);
  }
  g_activeTimers.clear();
}

void DisplayManager::onDisplayChange() {
  s_collDisplays.clear();
  s_rectDisplayBounds = GP::Rect{0, 0, 1, 1};
  // The program chooses its window server first; a test that chose none has
  // no screens.
  if (!appkit::DETAIL::hasWindowServer()) return;
  foundation::NSAutoreleasePool pool;
  const std::vector<NSScreen*>& screens = NSScreen::screensList();
  if (screens.empty()) return;
  // The same flip as the windows' frames.
  for (NSScreen* s : screens) {
    Display d;
    d.frame = COCOA::WindowImplBase::toFramework(s->frame());
    d.visibleFrame = COCOA::WindowImplBase::toFramework(s->visibleFrame());
    d.highResolution = std::fabs(s->backingScaleFactor() - 1.0) > 0.001;
    d.valid = true;
    s_rectDisplayBounds.left = std::min(s_rectDisplayBounds.left, d.frame.left);
    s_rectDisplayBounds.top = std::min(s_rectDisplayBounds.top, d.frame.top);
    s_rectDisplayBounds.right = std::max(s_rectDisplayBounds.right, d.frame.right);
    s_rectDisplayBounds.bottom = std::max(s_rectDisplayBounds.bottom, d.frame.bottom);
    s_collDisplays.push_back(d);
  }
  detectVerticalLayout();
  std::sort(s_collDisplays.begin(), s_collDisplays.end(), Display::tSorter());
}

namespace DETAIL {
// The pending reconfiguration timers (tests).
std::size_t pendingDisplayTimers() { return g_activeTimers.size(); }
} // namespace DETAIL

} // namespace QZ::UIA
