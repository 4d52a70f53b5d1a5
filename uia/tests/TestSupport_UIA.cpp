/*
 * Gives the tests one shared module, built on first use, and the headless windows' static integer.
 */
#include "HeadlessWindow.h"

namespace QZ::UIA::TEST {

int HeadlessWindowImpl::s_live = 0;

TestModule& testModule() {
  static TestModule module;
  return module;
}

} // namespace QZ::UIA::TEST
