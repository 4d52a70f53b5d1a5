#pragma once
// Events posted from other threads: a registry maps destination ids to
// targets, and the platform receiver delivers each posted event to its
// destination on the main thread.

#include <uia/EventTarget.h>

namespace QZ::UIA {

class AsyncEventTargetImpl {
public:
  // Makes a fresh registry (freeing any previous one), then starts the
  // platform receiver unless noPlatform is true. UIA::Lib::init passes false.
  static bool init(bool noPlatform);
  // Frees the registry and stops the platform receiver.
  static void deInit();

  // Registers a target and answers its destination id (0 without a registry);
  // unregistering waits for a delivery to it that is under way. Callable from
  // any thread.
  static unsigned registerTarget(EventTarget* target);
  static void unregisterTarget(unsigned destinationId);

  // Delivers one posted event on the main thread: the destination's sendEvent
  // with a record that carries no data. False before init, after deInit and
  // for an unknown destination.
  static bool dispatchEvent(unsigned eventId, unsigned destinationId);

  // The platform receiver (uia/macos).
  static bool initPlatform(bool noPlatform);
  static void deInitPlatform();
};

} // namespace QZ::UIA
