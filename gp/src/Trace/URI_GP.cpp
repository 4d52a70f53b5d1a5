/*
 * Decodes percent escapes and turns '+' into a space; the first malformed escape discards the
 * result and leaves an empty string and a trace line.
 */
#include "gp/URI.h"

#include "gp/DebugTrace.h"

#include <fmt/format.h>

namespace QZ::GP::util {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

} // namespace

std::string decodeURI(const std::string& input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%') {
      // Both digits must lie inside the input, so "%4" is rejected without reading past its end.
      const int hi = i + 2 < input.size() ? hexValue(input[i + 1]) : -1;
      const int lo = hi >= 0 ? hexValue(input[i + 2]) : -1;
      if (lo < 0) {
        const std::string message = fmt::format("Warning: could not decode URI {}", input);
        DebugTrace::printLine("decodeURI", message);
        return std::string();
      }
      // "%41" gives 4 * 16 + 1 = 65, which is 'A'.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

} // namespace QZ::GP::util
