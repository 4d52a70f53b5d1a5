#pragma once
// Carbon stand-in: relocatable memory blocks reached through handles (a
// pointer to the block's master pointer).

#include <cstdint>

namespace carbon {

using OSErr = std::int16_t;
using Size = long;
using Ptr = char*;
using Handle = char**;

inline constexpr OSErr noErr = 0;
inline constexpr OSErr memFullErr = -108;
inline constexpr OSErr nilHandleErr = -109;

// A block of `byteCount` zero bytes, or null (MemError memFullErr).
Handle NewHandle(Size byteCount);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
// Blocks never move here; locking only records the state.
void HLock(Handle h);
void HUnlock(Handle h);
// The block's flags: bit 7 (0x80) set while it is locked.
std::int8_t HGetState(Handle h);
// The result of the last memory call of this thread.
OSErr MemError();

} // namespace carbon
