// A message catalogue (.mo) read from memory, then looked up.

#include <gp/GetText.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QZ::GP::GetTextLoader loader;
  loader.loadDomain(data, size);
  for (const char* text : {"", "Cancel", "Update", "%s of %s"}) {
    auto [p, n] = loader.getLoadedText(text);
    volatile char sink = 0;
    for (std::size_t i = 0; i < n; ++i) sink = sink ^ p[i];
  }
  return 0;
}
