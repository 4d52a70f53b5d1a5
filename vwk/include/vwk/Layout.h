#pragma once
// Layout helpers: the margin property names, reading margins from the
// style, and the text-alignment keywords of the style sheets.

#include <vwk/Widget.h>

#include <functional>
#include <string>

namespace QZ::VWK {

// "left" 4096, "right" 1, "center" 0; any other word 4096.
unsigned getHorizontalAlignment(const std::string& word);
// "top" 256, "bottom" 16, "center" 0; any other word 4096 (not 256).
unsigned getVerticalAlignment(const std::string& word);

namespace Algorithm {

enum MarginType : unsigned { eInnerMargin = 0, eOuterMargin = 1 };
enum MarginBorder : unsigned { eBorderAll = 0, eBorderLeft = 1, eBorderRight = 2, eBorderTop = 3, eBorderBottom = 4 };

const qz::symbol& getMarginPropertyName(MarginType type, MarginBorder border);

// Looks one int property up: (name, default, found) -> value.
using tIntLookup = std::function<int(const qz::symbol&, int, bool*)>;

// The all-sides property of the type into all four sides when found, then
// left, right, top and bottom, each defaulting to the side's current value.
void adjustMarginToStyle(Margin& margin, MarginType type, const tIntLookup& lookup);

} // namespace Algorithm

} // namespace QZ::VWK
