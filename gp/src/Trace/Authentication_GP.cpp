/*
 * Records at start whether both the real and the effective user are root; starting again before
 * stop returns false.
 */
#include "gp/Authentication.h"

#include <unistd.h>

namespace QZ::GP {

bool Authentication::s_bStarted = false;
bool Authentication::s_bRoot = false;

bool Authentication::start() {
  if (s_bStarted) return false;
  s_bRoot = ::geteuid() == 0 && ::getuid() == 0;
  s_bStarted = true;
  return true;
}

void Authentication::stop() { s_bStarted = false; }

} // namespace QZ::GP
