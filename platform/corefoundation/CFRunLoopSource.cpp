/*
 * Creates sources, ties them to a loop and records signals for the running loop to act on. Lists
 * and flags change under the shared loop lock, while the schedule and cancel callbacks are only
 * queued there, in a Deferred. Removal and invalidation both go through detachSourceLocked, which
 * also wakes the loop so that it stops waiting on a source it no longer has.
 */
#include "corefoundation/CFRunLoopInternal.h"

#include <algorithm>

namespace corefoundation {

using namespace DETAIL;

__CFRunLoopSource::~__CFRunLoopSource() {
  if (m_file) {
    {
      Lock lock(loopLock());
      // The back pointer is cleared only if it still names this source, so one that names another
      // source is left alone. The release follows outside the lock.
      if (m_file->m_source == this) m_file->m_source = nullptr;
    }
    CFRelease(m_file);
  }
}

// Sources ---------------------------------------------------------------------------------

namespace {

void detachSourceLocked(CFRunLoopSourceRef s, Deferred& later) {
  if (!s->m_loop) return;
  CFRunLoopRef rl = s->m_loop;
  rl->m_sources.erase(std::remove(rl->m_sources.begin(), rl->m_sources.end(), s), rl->m_sources.end());
  s->m_loop = nullptr;
  s->m_in = Membership{};
  if (s->m_context.cancel) {
    // Copied out, so the queued call does not read the source, whose reference is queued for
    // release as well.
    auto cancel = s->m_context.cancel;
    void* info = s->m_context.info;
    later.calls.push_back([cancel, info, rl] { cancel(info, rl, kCFRunLoopCommonModes); });
  }
  later.releases.push_back(s);
  rl->wakeFromOtherThread();
}

} // namespace

void DETAIL::sourceInvalidateLocked(CFRunLoopSourceRef s, Deferred& later) {
  if (!s->m_valid) return;
  s->m_valid = false;
  s->m_signalled = false;
  detachSourceLocked(s, later);
}

CFTypeID CFRunLoopSourceGetTypeID() { return __CFRunLoopSource::staticTypeID(); }

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order, CFRunLoopSourceContext* context) {
  auto* s = new __CFRunLoopSource();
  s->m_order = order;
  adoptContext(s->m_context, context);
  return s;
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef s, CFRunLoopMode mode) {
  if (!rl || !s) return;
  std::string name = modeName(mode);
  Deferred later;
  Lock lock(loopLock());
  bool joined = joinModeLocked(rl, s, name, [&] {
    rl->m_sources.push_back(s);
    if (s->m_context.schedule) {
      auto schedule = s->m_context.schedule;
      void* info = s->m_context.info;
      // CFSTR strings live for the process, so the queued call can hold this one without retaining
      // it.
      CFRunLoopMode m = CFSTR(name.c_str());
      later.calls.push_back([schedule, info, rl, m] { schedule(info, rl, m); });
    }
  });
  if (joined) rl->wakeFromOtherThread();
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef s, CFRunLoopMode mode) {
  if (!rl || !s) return;
  Deferred later;
  Lock lock(loopLock());
  leaveModeLocked(rl, s, mode, [&] { detachSourceLocked(s, later); });
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef s, CFRunLoopMode mode) {
  return isInMode(rl, s, mode);
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef s) {
  if (!s) return;
  Lock lock(loopLock());
  // Sets a flag and nothing more: a sleeping loop acts on it only once something wakes it. Signals
  // that arrive before the source is performed merge into one.
  if (s->m_valid) s->m_signalled = true;
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef s) { invalidateItem(s, sourceInvalidateLocked); }

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef s) { return isValidItem(s); }

CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef s) { return s ? s->m_order : 0; }

} // namespace corefoundation
