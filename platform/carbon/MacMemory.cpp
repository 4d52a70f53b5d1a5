#include "carbon/MacMemory.h"

#include <new>

namespace carbon {

namespace DETAIL {
// The block behind a handle: the handle points at `data`, its first member.
struct Block {
  char* data;
  Size size;
  bool locked;
};
Block* blockOf(Handle h) { return reinterpret_cast<Block*>(h); }
} // namespace DETAIL

namespace {
thread_local OSErr t_memError = noErr;
}

Handle NewHandle(Size byteCount) {
  if (byteCount < 0) {
    t_memError = memFullErr;
    return nullptr;
  }
  auto* block = new (std::nothrow) DETAIL::Block{nullptr, byteCount, false};
  // One byte at least, so that the master pointer of an empty block is not null.
  char* data = block ? new (std::nothrow) char[static_cast<std::size_t>(byteCount ? byteCount : 1)]() : nullptr;
  if (!data) {
    delete block;
    t_memError = memFullErr;
    return nullptr;
  }
  block->data = data;
  t_memError = noErr;
  return &block->data;
}

void DisposeHandle(Handle h) {
  if (!h) {
    t_memError = nilHandleErr;
    return;
  }
  DETAIL::Block* block = DETAIL::blockOf(h);
  delete[] block->data;
  delete block;
  t_memError = noErr;
}

Size GetHandleSize(Handle h) {
  if (!h) {
    t_memError = nilHandleErr;
    return 0;
  }
  t_memError = noErr;
  return DETAIL::blockOf(h)->size;
}

void HLock(Handle h) {
  t_memError = h ? noErr : nilHandleErr;
  if (h) DETAIL::blockOf(h)->locked = true;
}

void HUnlock(Handle h) {
  t_memError = h ? noErr : nilHandleErr;
  if (h) DETAIL::blockOf(h)->locked = false;
}

std::int8_t HGetState(Handle h) {
  t_memError = h ? noErr : nilHandleErr;
  return h && DETAIL::blockOf(h)->locked ? static_cast<std::int8_t>(0x80) : 0;
}

OSErr MemError() { return t_memError; }

} // namespace carbon
