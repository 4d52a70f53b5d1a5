#pragma once
// AppKit stand-in: the screens the window server reports, the first screen
// first; frames in Cocoa coordinates (origin at the first screen's
// bottom-left corner).

#include "appkit/AppKitDefines.h"

#include <vector>

namespace appkit {

class NSScreen : public NSObject {
public:
  // The current screens; the list is rebuilt after refreshScreens().
  static const std::vector<NSScreen*>& screensList();
  static NSScreen* mainScreen(); // the first screen, null without screens
  // Asks the window server again (after a screen change).
  static void refreshScreens();

  NSRect frame() const { return m_frame; }
  NSRect visibleFrame() const { return m_frame; }
  CGFloat backingScaleFactor() const { return 1.0; }

private:
  explicit NSScreen(NSRect frame) : m_frame(frame) {}
  NSRect m_frame;
};

} // namespace appkit
