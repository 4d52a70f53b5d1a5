#include "appkit/NSAlertX11Face.h"

#include "appkit/NSApplication.h"
#include "appkit/NSScreen.h"
#include "coregraphics/CGContext.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace appkit {

namespace cg = coregraphics;

namespace {

std::string s_fontDir = "/usr/share/fonts/truetype/dejavu";
NSPanel* s_panel = nullptr;

std::u32string decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

struct Colour {
  std::uint8_t r, g, b;
};

} // namespace

struct NSAlertX11Face::Fonts {
  FT_Library lib = nullptr;
  FT_Face regular = nullptr, bold = nullptr;
  ~Fonts() {
    if (regular) FT_Done_Face(regular);
    if (bold) FT_Done_Face(bold);
    if (lib) FT_Done_FreeType(lib);
  }
  bool load() {
    if (FT_Init_FreeType(&lib)) return false;
    if (FT_New_Face(lib, (s_fontDir + "/DejaVuSans.ttf").c_str(), 0, &regular)) return false;
    if (FT_New_Face(lib, (s_fontDir + "/DejaVuSans-Bold.ttf").c_str(), 0, &bold)) bold = nullptr;
    return true;
  }

  double advance(FT_Face f, int px, const std::u32string& t) const {
    FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(px));
    double w = 0;
    for (char32_t c : t)
      if (!FT_Load_Char(f, c, FT_LOAD_DEFAULT)) w += f->glyph->advance.x / 64.0;
    return w;
  }

  // Draws the text with its baseline at (x, y) of the current view (flipped
  // coordinates) into the context's surface.
  void draw(cg::CGContextRef c, FT_Face f, int px, double x, double y, const std::u32string& t, Colour col) const {
    FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(px));
    cg::CGAffineTransform m = cg::CGContextGetCTM(c);
    std::uint8_t* data = cg::CGBitmapContextGetData(c);
    long W = static_cast<long>(cg::CGBitmapContextGetWidth(c)), H = static_cast<long>(cg::CGBitmapContextGetHeight(c));
    std::size_t bpr = cg::CGBitmapContextGetBytesPerRow(c);
    cg::CGRect clip = cg::CGRectApplyAffineTransform(cg::CGContextGetClipBoundingBox(c), m);
    for (char32_t ch : t) {
      if (FT_Load_Char(f, ch, FT_LOAD_RENDER)) continue;
      FT_GlyphSlot g = f->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; ++row) {
        for (unsigned colx = 0; colx < g->bitmap.width; ++colx) {
          unsigned cov = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + colx];
          if (!cov) continue;
          double ux = x + g->bitmap_left + colx + 0.5, uy = y - g->bitmap_top + row + 0.5;
          cg::CGPoint d = cg::CGPointApplyAffineTransform({ux, uy}, m);
          if (!cg::CGRectContainsPoint(clip, d)) continue;
          long dx = static_cast<long>(std::floor(d.x)), dy = static_cast<long>(std::floor(d.y));
          if (dx < 0 || dy < 0 || dx >= W || dy >= H) continue;
          std::uint8_t* p = data + static_cast<std::size_t>(H - 1 - dy) * bpr + static_cast<std::size_t>(dx) * 4;
          auto mix = [cov](std::uint8_t dst, std::uint8_t src) {
            return static_cast<std::uint8_t>((src * cov + dst * (255 - cov) + 127) / 255);
          };
          p[0] = mix(p[0], col.b), p[1] = mix(p[1], col.g), p[2] = mix(p[2], col.r), p[3] = 255;
        }
      }
      x += g->advance.x / 64.0;
    }
  }

  // Splits the text into lines no wider than the width.
  std::vector<std::u32string> wrap(FT_Face f, int px, const std::u32string& t, double width) const {
    std::vector<std::u32string> lines;
    std::u32string line, word;
    auto flushWord = [&] {
      std::u32string tryLine = line.empty() ? word : line + U" " + word;
      if (!line.empty() && advance(f, px, tryLine) > width) {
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
};

namespace {

constexpr double kWidth = 440, kPad = 20, kButtonH = 26, kGap = 10;
constexpr int kTitlePx = 14, kTextPx = 12;

class AlertView : public NSView {
public:
  AlertView(const NSAlert& alert, const NSAlertX11Face::Fonts& fonts) : m_alert(alert), m_fonts(fonts) {
    m_title = decode(alert.messageText() ? alert.messageText()->UTF8String() : "");
    FT_Face bold = fonts.bold ? fonts.bold : fonts.regular;
    m_titleLines = fonts.wrap(bold, kTitlePx, m_title, kWidth - 2 * kPad);
    m_textLines =
        fonts.wrap(fonts.regular, kTextPx, decode(alert.informativeText() ? alert.informativeText()->UTF8String() : ""),
                   kWidth - 2 * kPad);
    double right = kWidth - kPad;
    for (NSButton* b : alert.buttons()) {
      std::u32string t = decode(b->title() ? b->title()->UTF8String() : "");
      double w = std::max(80.0, fonts.advance(fonts.regular, kTextPx, t) + 30);
      m_buttons.push_back({NSMakeRect(right - w, 0, w, kButtonH), t});
      right -= w + kGap;
    }
    double h = kPad + m_titleLines.size() * 20.0 + 8 + m_textLines.size() * 16.0 + kPad;
    for (auto& b : m_buttons) b.rect.origin.y = h;
    m_height = h + kButtonH + kPad;
  }
  double height() const { return m_height; }
  BOOL isFlipped() const override { return YES; }
  BOOL acceptsFirstResponder() override { return YES; }

  void drawRect(NSRect) override {
    cg::CGContextRef c = NSGraphicsContext::currentContext()->CGContext();
    cg::CGContextSetRGBFillColor(c, 0.95, 0.95, 0.95, 1);
    cg::CGContextFillRect(c, bounds());
    FT_Face bold = m_fonts.bold ? m_fonts.bold : m_fonts.regular;
    double y = kPad + 14;
    for (auto& l : m_titleLines) {
      m_fonts.draw(c, bold, kTitlePx, kPad, y, l, {0, 0, 0});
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
      cg::CGContextSetRGBFillColor(c, 0.55, 0.55, 0.55, 1);
      cg::CGContextFillRect(c, r);
      if (isDefault)
        cg::CGContextSetRGBFillColor(c, 0.16, 0.45, 0.85, 1);
      else
        cg::CGContextSetRGBFillColor(c, 1, 1, 1, 1);
      cg::CGContextFillRect(c, NSMakeRect(r.origin.x + 1, r.origin.y + 1, r.size.width - 2, r.size.height - 2));
      double tw = m_fonts.advance(m_fonts.regular, kTextPx, m_buttons[i].title);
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

  void keyDown(NSEvent* e) override {
    const std::string& k = e->charactersText();
    long i = NSAlertButtonForKey(m_alert, k == "\n" ? "\r" : k);
    if (i >= 0) answer(i);
  }

  void answer(long i) {
    if (m_answer >= 0) return;
    m_answer = i;
    NSApplication::sharedApplication()->stopModal();
  }
  long result() const { return m_answer; }

  // The close button is Escape's button, or no answer.
  struct Closer : NSWindowDelegate {
    AlertView* view = nullptr;
    BOOL windowShouldClose(NSObject*) override {
      long i = NSAlertButtonForKey(view->m_alert, "\033");
      view->m_answer = i;
      NSApplication::sharedApplication()->stopModal();
      return NO;
    }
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
};

} // namespace

NSAlertX11Face::NSAlertX11Face() : m_fonts(std::make_unique<Fonts>()) {}
NSAlertX11Face::~NSAlertX11Face() = default;

void NSAlertX11Face::setFontDirectory(const std::string& dir) { s_fontDir = dir; }
NSPanel* NSAlertX11Face::currentPanel() { return s_panel; }

long NSAlertX11Face::runModal(const NSAlert& alert) {
  if (!m_fonts->regular && !m_fonts->load()) {
    // Without the fonts the alert still reaches the person, on the terminal.
    std::fprintf(stderr, "alert: the DejaVu fonts in %s cannot be loaded\n", s_fontDir.c_str());
    return NSAlertHeadlessFace().runModal(alert);
  }
  foundation::NSAutoreleasePool pool;
  auto* view = new AlertView(alert, *m_fonts);
  view->initWithFrame(NSMakeRect(0, 0, kWidth, view->height()));
  NSRect screen = NSScreen::mainScreen() ? NSScreen::mainScreen()->frame() : NSMakeRect(0, 0, 800, 600);
  NSRect content = NSMakeRect(screen.origin.x + (screen.size.width - kWidth) / 2,
                              screen.origin.y + (screen.size.height - view->height()) * 2 / 3, kWidth, view->height());
  auto* panel = new NSPanel;
  panel->initWithContentRect_styleMask_backing_defer(content, NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
                                                     NSBackingStoreBuffered, NO);
  panel->setLevel(NSModalPanelWindowLevel);
  panel->setTitle(alert.messageText());
  NSApplication* app = NSApplication::sharedApplication();
  panel->DETAIL_setRole(NSWindow::DETAIL_Role::eModalDialog, app->keyWindow() ? app->keyWindow() : app->mainWindow());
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
