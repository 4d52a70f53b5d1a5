#pragma once
// Stand-in of the message sinks, used until the style-sheet library is merged.

#include <functional>
#include <string>
#include <vector>

namespace QZ::VWK {

struct StyleSheetErrorsLogSource {
  static std::vector<std::function<void(std::string)>> m_logSinks;
};

} // namespace QZ::VWK
