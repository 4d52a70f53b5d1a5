#include "appkit/NSAlertX11Face.h"

#include "appkit/NSApplication.h"
#include "appkit/NSScreen.h"
#include "coregraphics/CGContext.h"

#include "appkit/PanelText.h"
#include "corefoundation/CFString.h"
#include "libsystem/StandardLines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace appkit {

namespace cg = coregraphics;

namespace {

NSPanel* s_panel = nullptr;

std::u32string decode(NSString* s) { return corefoundation::DETAIL::decodeUtf8(s ? s->UTF8String() : ""); }

struct Colour {
  std::uint8_t r, g, b;
};

} // namespace

struct NSAlertX11Face::Fonts {
  DETAIL::PanelFont regular{DETAIL::PanelFont::eWeight::eRegular};
  DETAIL::PanelFont bold{DETAIL::PanelFont::eWeight::eBold};
  const DETAIL::PanelFont& title() const { return bold.isLoaded() ? bold : regular; }

  // Splits the text into lines no wider than the width.
  static std::vector<std::u32string> wrap(const DETAIL::PanelFont& f, int px, const std::u32string& t, double width) {
    std::vector<std::u32string> lines;
    std::u32string line, word;
    auto flushWord = [&] {
      std::u32string tryLine = line.empty() ? word : line + U" " + word;
      if (!line.empty() && f.advance(px, tryLine) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = tryLine;
      }
      word.clear();
    };
    for (char32_t c : t) {
      if (c == U'\n') {
        flushWord();
        lines.push_back(line);
        line.clear();
      } else if (c == U' ') {
        flushWord();
      } else {
        word.push_back(c);
      }
    }
    flushWord();
    if (!line.empty()) lines.push_back(line);
    return lines;
  }
  static void draw(cg::CGContextRef c, const DETAIL::PanelFont& f, int px, double x, double y, const std::u32string& t,
                   Colour col) {
    f.draw(c, px, x, y, t, col.r, col.g, col.b);
  }
};

namespace {

constexpr double kWidth = 440, kPad = 20, kButtonH = 26, kGap = 10;
constexpr int kTitlePx = 14, kTextPx = 12;

class AlertView : public NSView {
public:
  AlertView(const NSAlert& alert, const NSAlertX11Face::Fonts& fonts) : m_alert(alert), m_fonts(fonts) {
    m_title = decode(alert.messageText());
    m_titleLines = fonts.wrap(fonts.title(), kTitlePx, m_title, kWidth - 2 * kPad);
    m_textLines = fonts.wrap(fonts.regular, kTextPx, decode(alert.informativeText()), kWidth - 2 * kPad);
    double right = kWidth - kPad;
    for (NSButton* b : alert.buttons()) {
      std::u32string t = decode(b->title());
      double w = std::max(80.0, fonts.regular.advance(kTextPx, t) + 30);
      m_buttons.push_back({NSMakeRect(right - w, 0, w, kButtonH), t});
      right -= w + kGap;
    }
    double h = kPad + m_titleLines.size() * 20.0 + 8 + m_textLines.size() * 16.0 + kPad;
    for (auto& b : m_buttons) b.rect.origin.y = h;
    m_height = h + kButtonH + kPad;
    // The keyboard focus starts on the default button.
    m_focus = std::max(0L, NSAlertButtonForKey(alert, "\r"));
  }
  double height() const { return m_height; }
  BOOL isFlipped() const override { return YES; }
  BOOL acceptsFirstResponder() override { return YES; }

  void drawRect(NSRect) override {
    cg::CGContextRef c = NSGraphicsContext::currentContext()->CGContext();
    cg::CGContextSetRGBFillColor(c, 0.95, 0.95, 0.95, 1);
    cg::CGContextFillRect(c, bounds());
    double y = kPad + 14;
    for (auto& l : m_titleLines) {
      m_fonts.draw(c, m_fonts.title(), kTitlePx, kPad, y, l, {0, 0, 0});
      y += 20;
    }
    y += 8;
    for (auto& l : m_textLines) {
      m_fonts.draw(c, m_fonts.regular, kTextPx, kPad, y, l, {40, 40, 40});
      y += 16;
    }
    long def = NSAlertButtonForKey(m_alert, "\r");
    for (size_t i = 0; i < m_buttons.size(); ++i) {
      const NSRect& r = m_buttons[i].rect;
      bool isDefault = static_cast<long>(i) == def;
      if (static_cast<long>(i) == m_focus) {
        // The focus: a dark blue ring 2 px wide, 1 px off the button.
        cg::CGContextSetRGBFillColor(c, 0.05, 0.25, 0.60, 1);
        cg::CGContextFillRect(c, NSMakeRect(r.origin.x - 3, r.origin.y - 3, r.size.width + 6, r.size.height + 6));
        cg::CGContextSetRGBFillColor(c, 0.95, 0.95, 0.95, 1);
        cg::CGContextFillRect(c, NSMakeRect(r.origin.x - 1, r.origin.y - 1, r.size.width + 2, r.size.height + 2));
      }
      cg::CGContextSetRGBFillColor(c, 0.55, 0.55, 0.55, 1);
      cg::CGContextFillRect(c, r);
      if (isDefault)
        cg::CGContextSetRGBFillColor(c, 0.16, 0.45, 0.85, 1);
      else
        cg::CGContextSetRGBFillColor(c, 1, 1, 1, 1);
      cg::CGContextFillRect(c, NSMakeRect(r.origin.x + 1, r.origin.y + 1, r.size.width - 2, r.size.height - 2));
      double tw = m_fonts.regular.advance(kTextPx, m_buttons[i].title);
      Colour col = isDefault ? Colour{255, 255, 255} : Colour{0, 0, 0};
      m_fonts.draw(c, m_fonts.regular, kTextPx, r.origin.x + (r.size.width - tw) / 2, r.origin.y + 17,
                   m_buttons[i].title, col);
    }
  }

  void mouseDown(NSEvent* e) override {
    NSPoint p = convertPoint_fromView(e->locationInWindow(), nullptr);
    for (size_t i = 0; i < m_buttons.size(); ++i)
      if (cg::CGRectContainsPoint(m_buttons[i].rect, p)) answer(static_cast<long>(i));
  }

  // Return presses the default button, Space the focused one; Tab and
  // Shift-Tab move the focus; Escape answers as closing the panel does.
  void keyDown(NSEvent* e) override {
    const std::string& k = e->charactersText();
    const long count = static_cast<long>(m_buttons.size());
    if (k == "\033") {
      close();
    } else if (k == " ") {
      if (m_focus >= 0 && m_focus < count) answer(m_focus);
    } else if ((k == "\t" || k == "\x19") && count > 0) {
      // The first button stands at the right: Tab goes to the right
      // (towards it), Shift-Tab to the left, round at the ends.
      bool back = k == "\x19" || (e->modifierFlags() & NSEventModifierFlagShift);
      m_focus = ((m_focus < 0 ? 0 : m_focus) + (back ? 1 : count - 1)) % count;
      setNeedsDisplay(YES);
    } else {
      long i = NSAlertButtonForKey(m_alert, k == "\n" ? "\r" : k);
      if (i >= 0) answer(i);
    }
  }

  void answer(long i) {
    if (m_answer >= 0) return;
    m_answer = i;
    NSApplication::sharedApplication()->stopModal();
  }
  // Escape's button, or no answer.
  void close() {
    if (m_answer >= 0) return;
    m_answer = NSAlertButtonForKey(m_alert, "\033");
    NSApplication::sharedApplication()->stopModal();
  }
  long result() const { return m_answer; }

  // The close button answers as Escape does, and so does the panel's end
  // when another client destroys its window.
  struct Closer : NSWindowDelegate {
    AlertView* view = nullptr;
    BOOL windowShouldClose(NSObject*) override {
      view->close();
      return NO;
    }
    void windowWillClose(NSNotification*) override { view->close(); }
  };

private:
  struct Button {
    NSRect rect;
    std::u32string title;
  };
  const NSAlert& m_alert;
  const NSAlertX11Face::Fonts& m_fonts;
  std::u32string m_title;
  std::vector<std::u32string> m_titleLines, m_textLines;
  std::vector<Button> m_buttons;
  double m_height = 0;
  long m_answer = -1;
  long m_focus = -1; // the button that Space presses
};

} // namespace

NSAlertX11Face::NSAlertX11Face() = default;
NSAlertX11Face::~NSAlertX11Face() = default;

NSPanel* NSAlertX11Face::currentPanel() { return s_panel; }

long NSAlertX11Face::runModal(const NSAlert& alert) {
  if (!m_fonts) m_fonts = std::make_unique<Fonts>();
  if (!m_fonts->regular.isLoaded()) {
    // Without any font the alert still reaches the person, on the terminal.
    libsystem::postErrorLine("alert: fontconfig gives no font for the panel");
    return NSAlertHeadlessFace().runModal(alert);
  }
  foundation::NSAutoreleasePool pool;
  auto* view = new AlertView(alert, *m_fonts);
  view->initWithFrame(NSMakeRect(0, 0, kWidth, view->height()));
  NSApplication* app = NSApplication::sharedApplication();
  // Over the window it asks about (never over a menu popup: its role
  // centres the panel over its owner), else high on the first screen; kept
  // within the screen that holds the owner's centre (the first one when no
  // screen does). Before the server has reported a window of the
  // application shown, none is main or key yet (a message posted as the
  // program starts): then it is the application's first window that shows.
  auto asksAbout = [](NSWindow* w) {
    return w && !w->DETAIL_isClosed() && w->isVisible() && w->DETAIL_role() == NSWindow::DETAIL_Role::eNormal;
  };
  NSWindow* over = nullptr;
  for (NSWindow* w : {app->mainWindow(), app->keyWindow()})
    if (!over && asksAbout(w)) over = w;
  for (NSWindow* w : app->windows())
    if (!over && asksAbout(w)) over = w;
  NSRect screen = NSScreen::mainScreen() ? NSScreen::mainScreen()->frame() : NSMakeRect(0, 0, 800, 600);
  if (over) {
    const NSRect o = over->frame();
    const double cx = o.origin.x + o.size.width / 2, cy = o.origin.y + o.size.height / 2;
    for (NSScreen* s : NSScreen::screensList()) {
      const NSRect f = s->frame();
      if (cx >= f.origin.x && cx < f.origin.x + f.size.width && cy >= f.origin.y && cy < f.origin.y + f.size.height) {
        screen = f;
        break;
      }
    }
  }
  NSRect content = NSMakeRect(screen.origin.x + (screen.size.width - kWidth) / 2,
                              screen.origin.y + (screen.size.height - view->height()) * 2 / 3, kWidth, view->height());
  auto* panel = new NSPanel;
  panel->initWithContentRect_styleMask_backing_defer(content, NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
                                                     NSBackingStoreBuffered, NO);
  panel->setLevel(NSModalPanelWindowLevel);
  panel->setTitle(alert.messageText());
  panel->DETAIL_setRole(NSWindow::DETAIL_Role::eModalDialog, over ? over : app->mainWindow());
  const NSRect placed = panel->frame();
  panel->setFrameOrigin(
      {std::clamp(placed.origin.x, screen.origin.x,
                  std::max(screen.origin.x, screen.origin.x + screen.size.width - placed.size.width)),
       std::clamp(placed.origin.y, screen.origin.y,
                  std::max(screen.origin.y, screen.origin.y + screen.size.height - placed.size.height))});
  panel->contentView()->addSubview(view);
  view->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
  AlertView::Closer closer;
  closer.view = view;
  panel->setDelegate(&closer);
  panel->makeFirstResponder(view);
  NSPanel* previous = s_panel;
  s_panel = panel;
  NSApplication::sharedApplication()->runModalForWindow(panel);
  s_panel = previous;
  long answer = view->result();
  panel->setDelegate(nullptr);
  panel->close();
  view->release();
  panel->release();
  return answer;
}

} // namespace appkit
