// The size limit of decoded pictures: a file's header is outside input, and
// a few bytes can claim an image of gigabytes.

#include <uia/Picture.h>

#include <gp/DebugTrace.h>

#include <fmt/format.h>

namespace QZ::UIA {

bool Picture::isDecodableSize(long long width, long long height, const char* format) {
  if (width >= 0 && height >= 0 && width <= kMaxDecodedSide && height <= kMaxDecodedSide &&
      width * height <= kMaxDecodedPixels)
    return true;
  const std::string message =
      fmt::format("{} image of {} x {} pixels refused: larger than {} x {} or {} pixels", format, width, height,
                  kMaxDecodedSide, kMaxDecodedSide, kMaxDecodedPixels);
  GP::DebugTrace::printLine("+Picture", message);
  return false;
}

} // namespace QZ::UIA
