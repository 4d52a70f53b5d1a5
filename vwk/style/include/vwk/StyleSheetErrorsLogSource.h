#pragma once
// The process-wide list of sinks that receive the style-sheet and resource
// messages of the widget library. Empty at start-up; the library registers
// none, an embedding program may add its own.

#include <functional>
#include <string>
#include <vector>

namespace QZ::VWK {

struct StyleSheetErrorsLogSource {
  using tSink = std::function<void(std::string)>;

  // Not locked: it must not change while messages are sent.
  static std::vector<tSink> m_logSinks;

  // Hands the finished message to every sink, in order, each with its own copy.
  static void send(const std::string& message);
};

} // namespace QZ::VWK
