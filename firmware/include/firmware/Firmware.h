#pragma once
// The firmware images shipped inside the updater: opaque data of the device,
// sent as they are.

namespace QZ::FW {

inline constexpr unsigned BrevikArcSize = 373824;
inline constexpr unsigned BrevikArcPICSize = 16384;

// Main firmware, written by DFU download.
extern const unsigned char BrevikArc[BrevikArcSize];
// Firmware of the device's secondary controller, written as custom image 1.
extern const unsigned char BrevikArcPIC[BrevikArcPICSize];

} // namespace QZ::FW
