// Pictures through format detection, seeded with PNG files.

#include "PictureFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qzfuzz::decodePicture(data, size);
}
