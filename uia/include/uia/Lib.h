#pragma once
// The application framework's start and stop.

namespace QZ::UIA {

class Lib {
public:
  // Starts, in order, the keyboard tables, the menus, the windows, the cursor
  // registry and the asynchronous events; when a step fails, stops again and
  // answers false. A second init is not refused.
  static bool init();
  static void deInit();
  static bool isInitialized() { return s_bInitialized; }

  // Settings of the platform's view.
  static bool s_bCocoaDrawRectUnion;  // paint the union of the dirty rectangles
  static double s_iCocoaScrollSensX; // wheel sensitivities
  static double s_iCocoaScrollSensY;

private:
  static bool s_bInitialized;
};

} // namespace QZ::UIA
