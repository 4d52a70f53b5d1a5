#pragma once
// Decoding of percent-escaped URI text.

#include <string>

namespace QZ::GP::util {

// "%" with two hexadecimal digits becomes that byte and "+" a space; every
// other byte is copied. A "%" without two hexadecimal digits after it gives
// the empty string and the trace line "Warning: could not decode URI <input>"
// under the group "decodeURI".
std::string decodeURI(const std::string& input);

} // namespace QZ::GP::util
