#include "appkit/NSApplication.h"

#include "appkit/NSMenu.h"
#include "appkit/NSWindowServer.h"
#include "corefoundation/CFRunLoop.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "libsystem/StandardLines.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace appkit {

namespace cf = corefoundation;

NSApplication* NSApplication::s_shared = nullptr;

namespace {

struct Termination {
  bool forTesting = false;
  std::function<void()> onTerminate;
};
Termination& termination() {
  static Termination t;
  return t;
}

// The display pass: after every turn of the run loop, at any depth, the
// windows draw what was marked.
void displayPass(bool) {
  NSApplication* app = NSAppOrNull();
  if (!app) return;
  for (NSWindow* w : app->windows())
    if (w->DETAIL_hasDirty()) w->displayIfNeeded();
}

void installDisplayPass() {
  static bool done = false;
  if (done) return;
  done = true;
  cf::DETAIL::addRunHooks({nullptr, &displayPass, nullptr});
}

} // namespace

// The window server's connection is a source of the main run loop in AppKit;
// here a source that never fires stands for it when the driver has none, so
// that a run waits instead of finding its mode empty.
NSApplication::NSApplication() {
  installDisplayPass();
  cf::CFRunLoopSourceContext context{};
  context.perform = [](void*) {};
  cf::CFRunLoopSourceRef keepAlive = cf::CFRunLoopSourceCreate(nullptr, 0, &context);
  cf::CFRunLoopAddSource(cf::CFRunLoopGetMain(), keepAlive, cf::kCFRunLoopCommonModes);
  cf::CFRelease(keepAlive);
}

NSApplication* NSApplication::sharedApplication() {
  if (!s_shared) s_shared = new NSApplication;
  return s_shared;
}

NSApplication* NSAppOrNull() { return NSApplication::DETAIL_sharedOrNull(); }

void NSApplication::postToDelegate(const char* name, void (NSApplicationDelegate::*method)(NSNotification*)) {
  foundation::NSAutoreleasePool pool;
  NSNotification* note = NSNotification::notificationWithName_object(NSString::stringWithUTF8String(name), this);
  if (m_delegate) (m_delegate->*method)(note);
  foundation::NSNotificationCenter::defaultCenter()->postNotification(note);
}

void NSApplication::finishLaunching() {
  if (m_launched) return;
  m_launched = true;
  postToDelegate(NSApplicationWillFinishLaunchingNotification, &NSApplicationDelegate::applicationWillFinishLaunching);
  if (m_terminated) return;
  postToDelegate(NSApplicationDidFinishLaunchingNotification, &NSApplicationDelegate::applicationDidFinishLaunching);
}

void NSApplication::run() {
  m_terminated = false;
  m_running = true;
  finishLaunching();
  while (m_running && !m_terminated) {
    foundation::NSAutoreleasePool pool;
    if (cf::CFRunLoopRunInMode(cf::kCFRunLoopDefaultMode, 1.0e10, false) == cf::kCFRunLoopRunFinished) {
      // Nothing left to wait for in the default mode: wait for the stop.
      cf::CFRunLoopRunInMode(cf::kCFRunLoopDefaultMode, 0.05, false);
    }
  }
  m_running = false;
}

void NSApplication::stop(NSObject*) {
  m_running = false;
  cf::CFRunLoopStop(cf::CFRunLoopGetMain());
  cf::CFRunLoopWakeUp(cf::CFRunLoopGetMain());
}

void NSApplication::terminate(NSObject*) {
  // After a termination nothing more happens: the process has ended, or, in
  // tests, the loop has stopped and requests made before are dropped.
  if (m_terminating || m_terminated) return;
  m_terminating = true;
  NSApplicationTerminateReply reply = m_delegate ? m_delegate->applicationShouldTerminate(this) : NSTerminateNow;
  if (reply == NSTerminateCancel) {
    m_terminating = false;
    return;
  }
  if (reply == NSTerminateLater) return; // replyToApplicationShouldTerminate: decides
  replyToApplicationShouldTerminate(YES);
}

void NSApplication::replyToApplicationShouldTerminate(BOOL shouldTerminate) {
  if (!m_terminating) return;
  if (!shouldTerminate) {
    m_terminating = false;
    return;
  }
  postToDelegate(NSApplicationWillTerminateNotification, &NSApplicationDelegate::applicationWillTerminate);
  Termination& t = termination();
  if (!t.forTesting) std::exit(m_terminationStatus);
  m_terminating = false;
  m_terminated = true;
  m_running = false;
  if (t.onTerminate) t.onTerminate();
  cf::CFRunLoopStop(cf::CFRunLoopGetMain());
}

void NSApplication::DETAIL_terminateNow() {
  if (m_terminated) return;
  m_terminating = true;
  replyToApplicationShouldTerminate(YES);
}

void NSApplicationDelegate::DETAIL_applicationDisplayWasLost(NSApplication* app) {
  libsystem::printErrorLine("%s: the display was lost", program_invocation_short_name);
  app->DETAIL_terminateNow();
}

void NSApplication::DETAIL_displayWasLost() {
  if (m_displayLost) return;
  m_displayLost = true;
  m_terminationStatus = 1;
  // Nothing can answer a modal window any more.
  for (Modal& m : m_modal) m.ended = true;
  if (!m_modal.empty()) cf::CFRunLoopStop(cf::CFRunLoopGetMain());
  if (m_delegate)
    m_delegate->DETAIL_applicationDisplayWasLost(this);
  else
    NSApplicationDelegate().DETAIL_applicationDisplayWasLost(this);
}

void NSApplicationSetTerminationForTesting(std::function<void()> onTerminate) {
  termination().forTesting = true;
  termination().onTerminate = std::move(onTerminate);
}

void NSApplicationResetTerminationForTesting() {
  NSApplication* app = NSApplication::sharedApplication();
  app->DETAIL_resetTermination();
  DETAIL::allowMenuPopupsForTesting();
}

// Events --------------------------------------------------------------------------------

BOOL NSApplication::performKeyEquivalentForEvent(NSEvent* event) {
  // Inside a modal run only the modal window's own views are asked: the
  // menus' commands (Quit among them) wait until the run has ended.
  NSWindow* modal = modalWindow();
  if (modal && m_keyWindow != modal) return NO;
  if (NSWindow* w = m_keyWindow) {
    std::vector<NSView*> stack;
    if (w->contentView()) stack.push_back(w->contentView());
    while (!stack.empty()) {
      NSView* v = stack.back();
      stack.pop_back();
      if (v->performKeyEquivalent(event)) return YES;
      for (NSView* s : v->subviews()) stack.push_back(s);
    }
  }
  if (modal) return NO;
  std::vector<KeyEquivalentHandler> handlers = m_keyEquivalents;
  for (auto& h : handlers)
    if (h(event)) return YES;
  return NO;
}

void NSApplication::sendEvent(NSEvent* event) {
  if (!event) return;
  foundation::NSAutoreleasePool pool;
  event = NSEvent::DETAIL_runLocalMonitors(event);
  if (!event) return;
  NSEventType t = event->type();
  if (t == NSEventTypeKeyDown) {
    // As in AppKit, key equivalents are offered the keys held with Command
    // (or Control, which stands for it on Linux), so that a plain key does
    // not reach the views twice.
    if ((event->modifierFlags() & (NSEventModifierFlagCommand | NSEventModifierFlagControl)) &&
        performKeyEquivalentForEvent(event))
      return;
    if (m_keyWindow) m_keyWindow->sendEvent(event);
    return;
  }
  if (t == NSEventTypeKeyUp) {
    // Command key-ups stay here, as in AppKit.
    if (event->modifierFlags() & NSEventModifierFlagCommand) return;
    if (m_keyWindow) m_keyWindow->sendEvent(event);
    return;
  }
  if (t == NSEventTypeFlagsChanged) {
    if (m_keyWindow) m_keyWindow->sendEvent(event);
    return;
  }
  NSWindow* w = event->window();
  if (!w) return;
  // While a modal window runs, other windows get no mouse input (panels
  // that work when modal excepted).
  if (NSWindow* modal = modalWindow()) {
    auto* panel = dynamic_cast<NSPanel*>(w);
    if (w != modal && !(panel && panel->worksWhenModal()) && t != NSEventTypeMouseMoved) return;
  }
  w->sendEvent(event);
}

// Windows -------------------------------------------------------------------------------

void NSApplication::DETAIL_addWindow(NSWindow* w) {
  if (std::find(m_windows.begin(), m_windows.end(), w) == m_windows.end()) m_windows.push_back(w);
}

void NSApplication::DETAIL_removeWindow(NSWindow* w) {
  auto it = std::find(m_windows.begin(), m_windows.end(), w);
  if (it != m_windows.end()) m_windows.erase(it);
  if (m_keyWindow == w) m_keyWindow = nullptr;
  if (m_mainWindow == w) m_mainWindow = nullptr;
  // A modal window that closes (another client destroyed it, say) ends its
  // run at once, unanswered, as an abort does.
  bool ended = false;
  for (Modal& m : m_modal)
    if (m.window == w && !m.ended) {
      m.response = NSModalResponseAbort;
      m.ended = true;
      ended = true;
    }
  if (ended) {
    cf::CFRunLoopStop(cf::CFRunLoopGetMain());
    cf::CFRunLoopWakeUp(cf::CFRunLoopGetMain());
  }
}

std::vector<NSWindow*> NSApplication::windows() const { return m_windows; }

NSWindow* NSApplication::windowWithWindowNumber(NSInteger number) const {
  for (NSWindow* w : m_windows)
    if (w->windowNumber() == number) return w;
  return nullptr;
}

void NSApplication::DETAIL_setKeyWindow(NSWindow* w) {
  // A closed window is out of the lists, and may soon be freed: never key.
  if (w && w->DETAIL_isClosed()) w = nullptr;
  if (w == m_keyWindow) return;
  NSWindow* old = m_keyWindow;
  m_keyWindow = w;
  if (old) old->resignKeyWindow();
  if (w && m_keyWindow == w) w->becomeKeyWindow();
}

void NSApplication::DETAIL_setMainWindow(NSWindow* w) {
  if (w && w->DETAIL_isClosed()) w = nullptr;
  if (w == m_mainWindow) return;
  NSWindow* old = m_mainWindow;
  m_mainWindow = w;
  if (old) old->resignMainWindow();
  if (w && m_mainWindow == w) w->becomeMainWindow();
}

void NSApplication::activateIgnoringOtherApps(BOOL) {
  if (m_active) return;
  m_active = true;
  postToDelegate(NSApplicationDidBecomeActiveNotification, &NSApplicationDelegate::applicationDidBecomeActive);
}

void NSApplication::deactivate() {
  if (!m_active) return;
  m_active = false;
  postToDelegate(NSApplicationDidResignActiveNotification, &NSApplicationDelegate::applicationDidResignActive);
}

// Modal runs ----------------------------------------------------------------------------

NSWindow* NSApplication::modalWindow() const {
  for (auto it = m_modal.rbegin(); it != m_modal.rend(); ++it)
    if (!it->window->DETAIL_isClosed()) return it->window;
  return nullptr;
}

NSModalResponse NSApplication::runModalForWindow(NSWindow* window) {
  if (!window) return NSModalResponseAbort;
  window->retain();
  m_modal.push_back({window, NSModalResponseAbort, false});
  size_t depth = m_modal.size();
  window->makeKeyAndOrderFront(nullptr);
  cf::CFRunLoopMode mode = foundation::DETAIL::toCFMode(foundation::NSModalPanelRunLoopMode);
  while (!m_modal[depth - 1].ended && !m_terminated && !window->DETAIL_isClosed()) {
    foundation::NSAutoreleasePool pool;
    if (cf::CFRunLoopRunInMode(mode, 1.0e10, false) == cf::kCFRunLoopRunFinished)
      cf::CFRunLoopRunInMode(mode, 0.05, false);
  }
  NSModalResponse response = m_modal[depth - 1].response;
  m_modal.pop_back();
  window->release();
  return response;
}

void NSApplication::stopModalWithCode(NSModalResponse code) {
  if (m_modal.empty()) return;
  m_modal.back().response = code;
  m_modal.back().ended = true;
  cf::CFRunLoopStop(cf::CFRunLoopGetMain());
  cf::CFRunLoopWakeUp(cf::CFRunLoopGetMain());
}

void NSApplication::DETAIL_abortAllModals() {
  if (m_modal.empty()) return;
  for (Modal& m : m_modal) {
    m.response = NSModalResponseAbort;
    m.ended = true;
  }
  cf::CFRunLoopStop(cf::CFRunLoopGetMain());
  cf::CFRunLoopWakeUp(cf::CFRunLoopGetMain());
}

void NSApplication::stopModal() { stopModalWithCode(NSModalResponseStop); }
void NSApplication::abortModal() { stopModalWithCode(NSModalResponseAbort); }

} // namespace appkit
