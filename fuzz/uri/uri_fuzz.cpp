// URI decoding of any text.

#include <gp/URI.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string out = QZ::GP::util::decodeURI(input);
  if (out.size() > input.size()) std::abort(); // decoding never lengthens
  return 0;
}
