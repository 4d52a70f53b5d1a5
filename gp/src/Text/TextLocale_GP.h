#pragma once
// The locale behind the case mapping of the text helpers.

#include <initializer_list>
#include <locale>

namespace QZ::GP::DETAIL {

// The first of the named locales that the system has; the classic locale
// when it has none of them. Never throws.
std::locale firstAvailableLocale(std::initializer_list<const char*> names);

// The text helpers' locale: "en_US.UTF-8", else "C.UTF-8"; made once.
const std::locale& textLocale();

} // namespace QZ::GP::DETAIL
