/*
 * Gives the IOKit layer one result type and its fixed-width integer names, with success as zero
 * and failures as distinct constants. IOReturn is an alias of kern_return_t, so results of the two
 * kinds mix without conversion. The failure codes are written as unsigned 32-bit patterns and pass
 * through one constexpr cast, which keeps them usable in constant expressions and case labels.
 */
#pragma once
// IOKit stand-in: return codes (IOReturn) with their macOS values, and the
// basic kernel types.

#include "libsystem/Clock.h" // kern_return_t, KERN_SUCCESS

#include <cstdint>

namespace iokit {

using UInt8 = std::uint8_t;
using UInt16 = std::uint16_t;
using UInt32 = std::uint32_t;
using UInt64 = std::uint64_t;
using SInt32 = std::int32_t;
using IOOptionBits = UInt32;

using libsystem::kern_return_t;
using libsystem::KERN_SUCCESS;
using IOReturn = kern_return_t;

// The codes have their top bit set, so the cast is explicit. In a signed 32-bit result the bits
// stay as they are and the value turns negative: 0xE00002BC reads as -536870212.
constexpr IOReturn ioReturn(std::uint32_t code) { return static_cast<IOReturn>(code); }

inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = ioReturn(0xE00002BC);
inline constexpr IOReturn kIOReturnNoMemory = ioReturn(0xE00002BD);
inline constexpr IOReturn kIOReturnNoResources = ioReturn(0xE00002BE);
inline constexpr IOReturn kIOReturnIPCError = ioReturn(0xE00002BF);
inline constexpr IOReturn kIOReturnNoDevice = ioReturn(0xE00002C0);
inline constexpr IOReturn kIOReturnNotPrivileged = ioReturn(0xE00002C1);
inline constexpr IOReturn kIOReturnBadArgument = ioReturn(0xE00002C2);
inline constexpr IOReturn kIOReturnExclusiveAccess = ioReturn(0xE00002C5);
inline constexpr IOReturn kIOReturnUnsupported = ioReturn(0xE00002C7);
inline constexpr IOReturn kIOReturnInternalError = ioReturn(0xE00002C9);
inline constexpr IOReturn kIOReturnIOError = ioReturn(0xE00002CA);
inline constexpr IOReturn kIOReturnNotOpen = ioReturn(0xE00002CD);
inline constexpr IOReturn kIOReturnBusy = ioReturn(0xE00002D5);
inline constexpr IOReturn kIOReturnTimeout = ioReturn(0xE00002D6);
inline constexpr IOReturn kIOReturnNotAttached = ioReturn(0xE00002D9);
inline constexpr IOReturn kIOReturnNotPermitted = ioReturn(0xE00002E2);
inline constexpr IOReturn kIOReturnUnderrun = ioReturn(0xE00002E7);
inline constexpr IOReturn kIOReturnOverrun = ioReturn(0xE00002E8);
inline constexpr IOReturn kIOReturnAborted = ioReturn(0xE00002EB);
inline constexpr IOReturn kIOReturnNotResponding = ioReturn(0xE00002ED);
inline constexpr IOReturn kIOReturnNotFound = ioReturn(0xE00002F0);

// These lie in a block of their own, 0xE00040xx against 0xE00002xx above, so a stalled pipe or a
// timed-out USB transaction stays distinct from the general codes.
inline constexpr IOReturn kIOUSBConfigNotFound = ioReturn(0xE0004056);
inline constexpr IOReturn kIOUSBPipeStalled = ioReturn(0xE000404F);
inline constexpr IOReturn kIOUSBTransactionTimeout = ioReturn(0xE0004051);

} // namespace iokit
