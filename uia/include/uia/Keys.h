#pragma once
// The platform's keyboard tables, filled once per process: virtual key codes
// to framework key codes for the current layout, and to the layout-independent
// code of the key's position on a US keyboard.

#include <array>

namespace QZ::UIA::DETAIL {

class Keys {
public:
  static bool init();
  static void deInit();
  // The layout's code for the key, and its position's code through the
  // second argument; keys of 256 and above answer 0 in both.
  static unsigned macOSToUIA(unsigned virtualKey, unsigned& layoutIndependent);

  static std::array<unsigned, 256> s_VKeyToUIA;
  static std::array<unsigned, 256> s_VKeyToUIAScan;
  static bool s_bInit;
};

} // namespace QZ::UIA::DETAIL
