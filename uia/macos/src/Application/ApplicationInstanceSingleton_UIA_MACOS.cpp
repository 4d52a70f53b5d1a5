// The single-instance check: another running process of this program's
// bundle identifier.

#include <uia/ApplicationInstanceSingleton.h>

#include <gp/Bundle.h>

#include "appkit/NSApplication.h"
#include "corefoundation/CFBundle.h"
#include "libsystem/StandardLines.h"

#include <cerrno>
#include <cstdio>

namespace QZ::UIA {

using namespace appkit;
namespace cf = corefoundation;

bool ApplicationInstanceSingleton::hasConflictingInstance(const std::string& instanceId, Mode) {
  if (instanceId.empty()) return false;
  cf::CFStringRef id = cf::CFBundleGetIdentifier(GP::getCurrentDSOHandle());
  std::string text;
  if (id) {
    char buffer[512] = {};
    if (cf::CFStringGetCString(id, buffer, sizeof buffer, cf::kCFStringEncodingUTF8)) text = buffer;
  }
  // Outside a bundle the program's name stands for the identifier.
  if (text.empty()) text = program_invocation_short_name;
  foundation::NSAutoreleasePool pool;
  const std::vector<NSRunningApplication*> running =
      NSRunningApplication::runningApplicationsWithBundleIdentifier(NSString::stringWithUTF8String(text.c_str()));
  if (running.size() <= 1) {
    // Alone, but guarded for this session only: said once.
    const std::string notice = NSRunningApplication::DETAIL_lockNotice();
    if (!notice.empty()) libsystem::printErrorLine("%s: %s", program_invocation_short_name, notice.c_str());
    return false;
  }
  // The copy that runs comes to the front; this one says why it ends.
  for (NSRunningApplication* other : running) {
    if (other->isCurrent()) continue;
    const std::string failure = NSRunningApplication::DETAIL_lockFailure();
    if (!failure.empty()) {
      libsystem::printErrorLine("%s: %s; not starting unguarded", program_invocation_short_name, failure.c_str());
    } else if (other->processIdentifier() > 0) {
      other->activateWithOptions(NSApplicationActivateAllWindows | NSApplicationActivateIgnoringOtherApps);
      // What was done, as the window manager answered.
      const char* done = "";
      switch (other->DETAIL_activation()) {
      case appkit::DETAIL::Activation::eNoWindow: break;
      case appkit::DETAIL::Activation::eBroughtForward: done = ", brought to the front"; break;
      case appkit::DETAIL::Activation::eMarkedForAttention:
        done = ", not brought to the front: the window manager marked its window for attention";
        break;
      case appkit::DETAIL::Activation::eAsked: done = ", the window manager was asked to bring it to the front"; break;
      }
      libsystem::printErrorLine("%s: already running as process %d%s", program_invocation_short_name,
                                static_cast<int>(other->processIdentifier()), done);
    } else {
      libsystem::printErrorLine("%s: already running", program_invocation_short_name);
    }
    break;
  }
  return true;
}

} // namespace QZ::UIA
