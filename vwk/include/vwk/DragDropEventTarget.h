#pragma once
// The drop side of a widget: handler objects that accept a drag request
// (by a predicate over the request, or by the type of the program's own
// drag data), receive the drop, and hear when the drag leaves.

#include <uia/EventTarget.h>

#include <functional>
#include <memory>
#include <vector>

namespace QZ::UIA {
class DragDropData;
struct DragDropRequestEventData;
struct DragDropReceiveEventData;
} // namespace QZ::UIA

namespace QZ::VWK {

class DragDropHandler {
public:
  virtual ~DragDropHandler();
  // Receives the dropped data; the answer is the drop event's result (by
  // default nothing is taken).
  virtual bool onDrop(UIA::DragDropReceiveEventData* data);
  // Run when the accepted drag leaves or ends (may be empty).
  std::function<void()> m_onLeave;
};

class DragDropRequestHandler : public DragDropHandler {
public:
  std::function<bool(UIA::DragDropRequestEventData&)> m_accepts;
};

class DragDropTypedHandler : public DragDropHandler {
public:
  unsigned m_type = 0;
  std::function<bool(UIA::DragDropRequestEventData&, UIA::DragDropData&, unsigned)> m_accepts;
};

struct DragDropLeaveObserver {
  std::function<void()> m_onLeave;
};

class DragDropEventTarget : public UIA::EventTarget {
public:
  ~DragDropEventTarget() override;

  // 1300 request, 1301 drop, 1303 leave; anything else the base's.
  bool onEvent(unsigned id, UIA::EventData* data) override;
  void onObserverEvent(unsigned id, UIA::EventData* data) override;
  // Clears the current handler, then asks the typed handlers (for the
  // program's own drag data) and the request handlers in list order.
  bool dispatchRequest(UIA::DragDropRequestEventData& request);

  void addRequestHandler(std::shared_ptr<DragDropRequestHandler> h) { m_requestHandlers.push_back(std::move(h)); }
  void addTypedHandler(std::shared_ptr<DragDropTypedHandler> h) { m_typedHandlers.push_back(std::move(h)); }
  void addLeaveObserver(DragDropLeaveObserver o) { m_leaveObservers.push_back(std::move(o)); }
  DragDropHandler* getCurrentHandler() const { return m_pCurrent; }

private:
  std::vector<std::shared_ptr<DragDropRequestHandler>> m_requestHandlers;
  std::vector<std::shared_ptr<DragDropTypedHandler>> m_typedHandlers;
  std::vector<DragDropLeaveObserver> m_leaveObservers;
  DragDropHandler* m_pCurrent = nullptr;
};

} // namespace QZ::VWK
