#pragma once
// The platform's keyboard tables, filled once per process.

namespace QZ::UIA::DETAIL {

class Keys {
public:
  static bool init();
  static void deInit();
};

} // namespace QZ::UIA::DETAIL
