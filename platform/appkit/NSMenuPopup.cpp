// Menus shown as popups: a borderless panel listing the menu's items (a
// submenu as a heading followed by its items), drawn with the panels' font
// (PanelText.h), worked with the mouse and the arrow keys, Return to choose,
// Escape or a click elsewhere to dismiss. The popup is tracked in the
// event-tracking run-loop mode, one of the common modes, so timers keep
// running; a chosen item's action is sent once the popup is gone.

#include "appkit/NSMenu.h"

#include "appkit/NSApplication.h"
#include "appkit/NSScreen.h"
#include "appkit/NSView.h"
#include "coregraphics/CGContext.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFURL.h"
#include "foundation/NSRunLoop.h"

#include "appkit/PanelText.h"
#include "corefoundation/CFString.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace appkit {

namespace cf = corefoundation;
namespace cg = coregraphics;

namespace {

constexpr double kRowHeight = 22, kSeparatorHeight = 9, kWidth = 240, kPad = 4;
constexpr int kTextPx = 13;
// The popup's face, loaded at the first popup.
const DETAIL::PanelFont& panelFont() {
  static const DETAIL::PanelFont font(DETAIL::PanelFont::eWeight::eRegular);
  return font;
}

// The bundle's name (CFBundleName) when the program runs from a bundle,
// else the program's own.
std::string applicationName() {
  static const std::string name = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path contents = exe.parent_path().parent_path();
    std::string found;
    if (!ec && exe.parent_path().filename() == "MacOS" && contents.filename() == "Contents") {
      const std::string bundle = contents.parent_path().string();
      cf::CFStringRef path = cf::CFStringCreateWithCString(nullptr, bundle.c_str(), cf::kCFStringEncodingUTF8);
      cf::CFURLRef url = path ? cf::CFURLCreateWithFileSystemPath(nullptr, path, cf::kCFURLPOSIXPathStyle, true) : nullptr;
      cf::CFBundleRef b = url ? cf::CFBundleCreate(nullptr, url) : nullptr;
      cf::CFStringRef key = cf::CFStringCreateWithCString(nullptr, "CFBundleName", cf::kCFStringEncodingUTF8);
      if (b && key) {
        cf::CFTypeRef value = cf::CFBundleGetValueForInfoDictionaryKey(b, key);
        char buffer[256] = {};
        if (value && cf::CFGetTypeID(value) == cf::CFStringGetTypeID() &&
            cf::CFStringGetCString(static_cast<cf::CFStringRef>(value), buffer, sizeof buffer, cf::kCFStringEncodingUTF8))
          found = buffer;
      }
      for (cf::CFTypeRef r : {static_cast<cf::CFTypeRef>(key), static_cast<cf::CFTypeRef>(b),
                              static_cast<cf::CFTypeRef>(url), static_cast<cf::CFTypeRef>(path)})
        if (r) cf::CFRelease(r);
    }
    return found.empty() ? std::string(program_invocation_short_name) : found;
  }();
  return name;
}

struct Row {
  enum Kind { eItem, eHeading, eSeparator } kind;
  NSMenuItem* item; // eItem only
  std::string title;
  double top, height;
};

class PopupView : public NSView {
public:
  explicit PopupView(NSMenu* menu) {
    double y = kPad;
    auto add = [&](Row::Kind k, NSMenuItem* item, std::string title) {
      double h = k == Row::eSeparator ? kSeparatorHeight : kRowHeight;
      m_rows.push_back({k, item, std::move(title), y, h});
      y += h;
    };
    for (NSMenuItem* i : menu->itemArray()) {
      if (i->isSeparatorItem()) {
        add(Row::eSeparator, nullptr, "");
      } else if (NSMenu* sub = i->submenu()) {
        if (sub->numberOfItems() == 0) continue;
        if (!m_rows.empty() && m_rows.back().kind != Row::eSeparator) add(Row::eSeparator, nullptr, "");
        // The application menu's internal title ("Apple") is never shown:
        // its heading is the application's name, as the menu bar shows it.
        NSApplication* app = NSAppOrNull();
        add(Row::eHeading, nullptr, app && sub == app->DETAIL_appleMenu() ? applicationName() : i->titleText());
        for (NSMenuItem* s : sub->itemArray()) {
          if (s->isSeparatorItem()) add(Row::eSeparator, nullptr, "");
          else if (!s->hasSubmenu()) add(Row::eItem, s, "   " + s->titleText());
        }
      } else {
        add(Row::eItem, i, i->titleText());
      }
    }
    m_height = y + kPad;
  }
  double height() const { return m_height; }
  BOOL isFlipped() const override { return YES; }
  BOOL acceptsFirstResponder() override { return YES; }

  void drawRect(NSRect) override {
    cg::CGContextRef c = NSGraphicsContext::currentContext()->CGContext();
    cg::CGContextSetRGBFillColor(c, 0.97, 0.97, 0.97, 1);
    cg::CGContextFillRect(c, bounds());
    cg::CGContextSetRGBFillColor(c, 0.6, 0.6, 0.6, 1);
    cg::CGContextFillRect(c, NSMakeRect(0, 0, kWidth, 1));
    cg::CGContextFillRect(c, NSMakeRect(0, m_height - 1, kWidth, 1));
    cg::CGContextFillRect(c, NSMakeRect(0, 0, 1, m_height));
    cg::CGContextFillRect(c, NSMakeRect(kWidth - 1, 0, 1, m_height));
    for (size_t i = 0; i < m_rows.size(); ++i) {
      const Row& r = m_rows[i];
      if (r.kind == Row::eSeparator) {
        cg::CGContextSetRGBFillColor(c, 0.8, 0.8, 0.8, 1);
        cg::CGContextFillRect(c, NSMakeRect(6, r.top + 4, kWidth - 12, 1));
        continue;
      }
      bool selected = static_cast<int>(i) == m_selected;
      if (selected) {
        cg::CGContextSetRGBFillColor(c, 0.16, 0.45, 0.85, 1);
        cg::CGContextFillRect(c, NSMakeRect(2, r.top, kWidth - 4, r.height));
      }
      std::uint8_t grey = selected ? 255 : r.kind == Row::eHeading ? 90 : (r.item->isEnabled() ? 0 : 150);
      panelFont().draw(c, kTextPx, 10, r.top + 16, corefoundation::DETAIL::decodeUtf8(r.title), grey, grey, grey);
    }
  }

  int rowAt(NSPoint p) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
      if (p.y >= m_rows[i].top && p.y < m_rows[i].top + m_rows[i].height) return static_cast<int>(i);
    return -1;
  }
  bool choosable(int i) const {
    return i >= 0 && static_cast<size_t>(i) < m_rows.size() && m_rows[static_cast<size_t>(i)].kind == Row::eItem &&
           m_rows[static_cast<size_t>(i)].item->isEnabled();
  }
  void select(int i) {
    if (i == m_selected) return;
    m_selected = i;
    setNeedsDisplay(YES);
  }
  void move(int step) {
    int n = static_cast<int>(m_rows.size());
    for (int k = 1; k <= n; ++k) {
      int i = ((m_selected < 0 ? (step > 0 ? -1 : n) : m_selected) + step * k % n + n) % n;
      if (choosable(i)) {
        select(i);
        return;
      }
    }
  }

  void mouseDown(NSEvent* e) override {
    int i = rowAt(convertPoint_fromView(e->locationInWindow(), nullptr));
    if (choosable(i)) select(i);
  }
  void mouseUp(NSEvent* e) override {
    int i = rowAt(convertPoint_fromView(e->locationInWindow(), nullptr));
    if (choosable(i)) finish(m_rows[static_cast<size_t>(i)].item);
  }
  void mouseDragged(NSEvent* e) override {
    int i = rowAt(convertPoint_fromView(e->locationInWindow(), nullptr));
    select(choosable(i) ? i : -1);
  }
  void keyDown(NSEvent* e) override {
    const std::u16string& u = e->charactersIgnoringModifiers()->units();
    char16_t c = u.empty() ? 0 : u[0];
    if (c == 0xF701) move(1);
    else if (c == 0xF700) move(-1);
    else if (c == 0x1B || c == 0xF70D) finish(nullptr);
    else if ((c == 0x0D || c == 0x03 || c == ' ') && choosable(m_selected)) finish(m_rows[static_cast<size_t>(m_selected)].item);
  }

  void finish(NSMenuItem* chosen) {
    if (m_done) return;
    m_done = true;
    m_chosen = chosen;
    cf::CFRunLoopStop(cf::CFRunLoopGetMain());
  }
  bool done() const { return m_done; }
  NSMenuItem* chosen() const { return m_chosen; }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const Row& r : m_rows)
      if (r.kind != Row::eSeparator) out.push_back(r.title);
    return out;
  }
  NSRect rectOfTag(NSInteger tag) const {
    for (const Row& r : m_rows)
      if (r.kind == Row::eItem && r.item->tag() == tag) return NSMakeRect(0, r.top, kWidth, r.height);
    return NSMakeRect(0, 0, 0, 0);
  }

private:
  std::vector<Row> m_rows;
  double m_height = 0;
  int m_selected = -1;
  bool m_done = false;
  NSMenuItem* m_chosen = nullptr;
};

// A borderless panel that takes the keys.
class PopupPanel : public NSPanel {
public:
  BOOL canBecomeKeyWindow() override { return YES; }
};

// A popup whose window closes under it (another client destroyed it) is
// dismissed at once, as Escape dismisses it.
struct PopupCloser : NSWindowDelegate {
  PopupView* view = nullptr;
  void windowWillClose(NSNotification*) override { view->finish(nullptr); }
};

NSPanel* s_popup = nullptr;
PopupView* s_popupView = nullptr;
bool s_popupRequested = false; // popUpMainMenu's popup is yet to open
bool s_popupsRefused = false;   // the program is ending

void willOpen(NSMenu* menu) {
  menu->update();
  if (NSMenuDelegate* d = menu->delegate()) d->menuWillOpen(menu);
  for (NSMenuItem* i : menu->itemArray())
    if (NSMenu* sub = i->submenu()) willOpen(sub);
}

} // namespace

BOOL NSMenu::popUpMenuPositioningItem_atLocation_inView(NSMenuItem*, NSPoint location, NSView* view) {
  if (s_popup || s_popupsRefused || numberOfItems() == 0) return NO;
  retain();
  foundation::NSAutoreleasePool pool;
  willOpen(this);
  NSPoint screen = location;
  if (view && view->window()) screen = view->window()->convertPointToScreen(view->convertPoint_toView(location, nullptr));
  auto* v = new PopupView(this);
  v->initWithFrame(NSMakeRect(0, 0, kWidth, v->height()));
  // The top-left corner at the point, kept on the first screen.
  NSRect frame = NSMakeRect(screen.x, screen.y - v->height(), kWidth, v->height());
  if (NSScreen* first = NSScreen::mainScreen()) {
    NSRect s = first->frame();
    frame.origin.x = std::clamp(frame.origin.x, s.origin.x, std::max(s.origin.x, s.origin.x + s.size.width - kWidth));
    frame.origin.y = std::clamp(frame.origin.y, s.origin.y, std::max(s.origin.y, s.origin.y + s.size.height - v->height()));
  }
  auto* panel = new PopupPanel;
  panel->initWithContentRect_styleMask_backing_defer(frame, NSWindowStyleMaskBorderless, NSBackingStoreBuffered, NO);
  panel->setLevel(NSPopUpMenuWindowLevel);
  panel->DETAIL_setRole(NSWindow::DETAIL_Role::ePopup);
  panel->setReleasedWhenClosed(NO);
  panel->setContentView(v);
  panel->setTitle(NSString::stringWithUTF8String("Menu"));
  PopupCloser closer;
  closer.view = v;
  panel->setDelegate(&closer);
  NSApplication* app = NSApplication::sharedApplication();
  // Held while the popup is up: it may close (and be freed) meanwhile.
  NSWindow* previousKey = foundation::objc_retain(app->keyWindow());
  panel->makeKeyAndOrderFront(nullptr);
  panel->makeFirstResponder(v);
  s_popup = panel;
  s_popupView = v;
  // A press in another window dismisses the popup, and so does one outside
  // every window of the application (the server gives it to the popup, at a
  // point outside it); keys work it whichever window the server gives them
  // to and whichever is key (the focus may come back to the window behind
  // while the popup is up, and the popup hold the keyboard).
  NSObject* monitor = NSEvent::addLocalMonitorForEventsMatchingMask_handler(
      NSEventMaskFromType(NSEventTypeLeftMouseDown) | NSEventMaskFromType(NSEventTypeRightMouseDown) |
          NSEventMaskFromType(NSEventTypeOtherMouseDown) | NSEventMaskFromType(NSEventTypeKeyDown),
      [panel, v](NSEvent* e) -> NSEvent* {
        if (e->type() == NSEventTypeKeyDown) {
          // Key equivalents (Control-Q) go on to the application's menus.
          if (e->modifierFlags() & (NSEventModifierFlagCommand | NSEventModifierFlagControl)) return e;
          v->keyDown(e);
          return nullptr;
        }
        if (e->window() == panel) {
          NSPoint p = e->locationInWindow();
          NSSize size = panel->frame().size;
          if (p.x >= 0 && p.y >= 0 && p.x < size.width && p.y < size.height) return e;
        }
        v->finish(nullptr);
        return nullptr;
      });
  cf::CFRunLoopMode mode = foundation::DETAIL::toCFMode(foundation::NSEventTrackingRunLoopMode);
  while (!v->done() && !panel->DETAIL_isClosed()) {
    foundation::NSAutoreleasePool turn;
    if (cf::CFRunLoopRunInMode(mode, 1.0e10, false) == cf::kCFRunLoopRunFinished) cf::CFRunLoopRunInMode(mode, 0.05, false);
  }
  NSEvent::removeMonitor(monitor);
  NSMenuItem* chosen = foundation::objc_retain(v->chosen());
  s_popup = nullptr;
  s_popupView = nullptr;
  panel->setDelegate(nullptr);
  panel->close();
  panel->release();
  v->release();
  // The keys go back to the window that had them, else to the main window
  // (focus changes while the popup held the keyboard moved no key window).
  NSWindow* back = previousKey && !previousKey->DETAIL_isClosed() ? previousKey : app->mainWindow();
  if (back && !back->DETAIL_isClosed()) back->makeKeyWindow();
  foundation::objc_release(previousKey);
  BOOL done = NO;
  if (chosen) {
    done = chosen->DETAIL_performAction() ? YES : NO;
    chosen->release();
  }
  if (NSMenuDelegate* d = delegate()) d->menuDidClose(this);
  release();
  return done;
}

namespace DETAIL {

NSWindow* currentMenuPopup() { return s_popup; }

NSRect currentMenuPopupItemRect(NSInteger tag) {
  if (!s_popup || !s_popupView) return NSMakeRect(0, 0, 0, 0);
  NSRect r = s_popupView->rectOfTag(tag);
  if (r.size.width == 0) return r;
  NSRect inWindow = s_popupView->convertRect_toView(r, nullptr);
  return s_popup->convertRectToScreen(inWindow);
}

std::vector<std::string> currentMenuPopupTitles() { return s_popupView ? s_popupView->titles() : std::vector<std::string>{}; }

void popUpMainMenu(NSPoint screenPoint) {
  // One popup at a time: a request while one is open (it takes its own
  // F10 as Escape) or already asked for (queued keys) adds none.
  if (s_popup || s_popupRequested) return;
  // A modal window (a question) blocks the menu, as it blocks the windows
  // behind it: F10 there asks for nothing, and nothing opens later either,
  // once it is answered, over what the answer shows.
  if (NSApplication::sharedApplication()->modalWindow()) return;
  s_popupRequested = true;
  // Later, from the run loop: the caller may be inside the window server's
  // event handling.
  cf::CFRunLoopTimerRef timer = cf::CFRunLoopTimerCreateWithHandler(
      nullptr, cf::CFAbsoluteTimeGetCurrent(), 0, 0, 0, [screenPoint](cf::CFRunLoopTimerRef) {
        if (!s_popupRequested) return; // dismissed before it opened
        s_popupRequested = false;
        NSApplication* app = NSApplication::sharedApplication();
        if (app->modalWindow()) return;
        if (NSMenu* m = app->mainMenu()) m->popUpMenuPositioningItem_atLocation_inView(nullptr, screenPoint, nullptr);
      });
  cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), timer, cf::kCFRunLoopDefaultMode);
  cf::CFRelease(timer);
}

void dismissMenuPopups(bool forGood) {
  if (forGood) s_popupsRefused = true;
  s_popupRequested = false;
  if (s_popupView) s_popupView->finish(nullptr);
}

void allowMenuPopupsForTesting() { s_popupsRefused = false; }

} // namespace DETAIL

} // namespace appkit
