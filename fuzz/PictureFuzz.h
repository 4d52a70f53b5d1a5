#pragma once
// The picture targets: the bytes decoded by format detection (PNG, then
// JPEG, then TGA) into a picture that already holds pixels; a failed load
// must leave it as it was.

#include "FuzzSupport.h"

#include <gp/DebugTrace.h>
#include <uia/Picture.h>

#include <cstdio>
#include <cstdlib>

namespace qzfuzz {

inline int decodePicture(const std::uint8_t* data, std::size_t size) {
  // The readers trace each refusal; not to the fuzzer's output.
  static const bool s_quiet = (QZ::GP::s_fErr = std::fopen("/dev/null", "w")) != nullptr;
  (void)s_quiet;
  InputStream in(data, size);
  QZ::UIA::Picture picture;
  if (!picture.setSize(3, 2)) return 0;
  picture.clear(0x12345678u);
  if (picture.readDetect(in.stream, QZ::UIA::PictureProperties::eOrientation(0), true)) {
    // Every pixel is there to read.
    const std::size_t n = static_cast<std::size_t>(picture.getWidth()) * picture.getHeight();
    volatile std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum = sum + picture.getData()[i];
  } else if (picture.getWidth() != 3 || picture.getHeight() != 2 || picture.getPixel(2, 1) != 0x12345678u) {
    std::abort(); // a failed load changed the picture
  }
  return 0;
}

} // namespace qzfuzz
