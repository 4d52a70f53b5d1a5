#pragma once
// The platform receiver of asynchronous events: a dispatcher that observes
// one notification name in the default notification centre and delivers each
// posted event on the main thread.

#include "foundation/NSNotification.h"

namespace QZ::UIA {

// The payload of one asynchronous event. The poster hands one reference to
// the receiver, which releases it after delivery.
class ComOrreryLabsAsyncNotification : public foundation::NSObject {
public:
  ComOrreryLabsAsyncNotification* initWithCode_andDest(unsigned code, unsigned dest) {
    theCode = code;
    theDest = dest;
    return this;
  }
  unsigned theCode = 0;
  unsigned theDest = 0;
};

class ComOrreryLabsAsyncNotificationDispatcher : public foundation::NSObject {
public:
  ComOrreryLabsAsyncNotificationDispatcher* init() { return this; }
  // On the posting thread.
  void receiveEvent(foundation::NSNotification* notification);
  // On the main thread.
  void dispatchEvent(ComOrreryLabsAsyncNotification* payload);
};

// The observed name, while the receiver runs (else null).
foundation::NSString* asyncNotificationName();

} // namespace QZ::UIA
