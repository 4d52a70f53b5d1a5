// The bundle's Info.plist reader over any text.

#include <corefoundation/CFBundle.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> values;
  const bool ok = corefoundation::DETAIL::readInfoPlist(text, values);
  if (!ok && !values.empty()) std::abort(); // malformed gives no values at all
  return 0;
}
