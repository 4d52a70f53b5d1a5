#pragma once
// The authentication service: records at start whether the process runs with
// root rights. Started and stopped by the library start-up.

namespace QZ::GP {

class Authentication {
public:
  // Records whether the effective and the real user id are both 0; false
  // when the service was already started.
  static bool start();
  static void stop();

private:
  static bool s_bStarted;
  static bool s_bRoot;
};

} // namespace QZ::GP
