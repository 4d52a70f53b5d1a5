#pragma once
// The style attributes the wizard sets.

#include <gp/Symbol.h>

namespace QZ::DETAIL {
extern const qz::symbol s_attrIcon;
extern const qz::symbol s_attrBackground;
extern const qz::symbol s_attrStep;
extern const qz::symbol s_attrProduct;
extern const qz::symbol s_attrTitleLength;
extern const qz::symbol s_attrState;
extern const qz::symbol s_attrHasFocus;
} // namespace QZ::DETAIL
