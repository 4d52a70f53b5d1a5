#pragma once
// Drag and drop: the records of the drag events, the process-wide delegate
// through which widgets reach the platform, the manager that turns the
// platform's drag callbacks into events, and the base of drag sources.

#include <uia/ClipBoard.h>
#include <uia/EventTarget.h>

#include <gp/Geometry.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace QZ::UIA {

class Picture;

// An in-process drag payload; its format id tells its kind.
class DragDropData {
public:
  explicit DragDropData(unsigned formatId = 0) : m_formatId(formatId) {}
  virtual ~DragDropData() = default;
  unsigned m_formatId;
};

struct DragDropFormat {
  unsigned m_formatId = 0; // from DragDropManager::registerFormat
};

namespace DragDropSupport {
enum DropEffect : unsigned { eNone = 0, eCopy = 1, eMove = 2, eLink = 4 };
enum DropResult : unsigned {
  eOther = 0,
  eCopied = 1,
  eMoved = 2,
  eLinked = 4,
  ePrivate = 8,
  eNothingDropped = 0x40,
  eDeleted = 0x80,
};
// The picture shown under the pointer, with its offsets from the pointer;
// passed through to the platform.
struct DragImage {
  std::shared_ptr<Picture> picture;
  int offsetX = 0;
  int offsetY = 0;
};
} // namespace DragDropSupport

// The drag records; view coordinates.
struct DragEventData {
  GP::Point position;
  unsigned modifiers = 0;
  ExchangeData* exchange = nullptr; // the native drag pasteboard

  // Ask the process-wide delegate.
  bool getFormat(ClipBoardFormat& format) const;
  bool containsFormat(const ClipBoardFormatHandle& handle) const;
};

// Id 1300: the handler answers with an effect and may name a target and
// observers.
struct DragDropRequestEventData : DragEventData {
  unsigned dropEffect = 0;
  unsigned allowedEffects = 0;
  std::vector<EventTarget*> observers;
  EventTarget* target = nullptr;
};

// Id 1301.
struct DragDropReceiveEventData : DragEventData {
  unsigned dropEffect = 0;
};

// Id 1303.
struct DragDropLeavedEventData {};

class IDragDropDelegate {
public:
  using DropEffect = DragDropSupport::DropEffect;
  using DragImage = DragDropSupport::DragImage;

  virtual ~IDragDropDelegate() = default;
  virtual bool getFormat(const DragEventData& data, ClipBoardFormat& format) const = 0;
  virtual bool containsFormat(const DragEventData& data, const ClipBoardFormatHandle& handle) const = 0;
  virtual DragDropData* getFormat(const DragEventData& data, const DragDropFormat& format) const = 0;
  virtual bool containsFormat(const DragEventData& data, const DragDropFormat& format) const = 0;
  virtual std::optional<std::vector<boost::filesystem::path>> getExternalFileList(const DragEventData& data) const = 0;
  virtual std::optional<std::string> getExternalText(const DragEventData& data) const = 0;
  virtual DragDropData* getInternalDragDropData(const DragEventData& data) const = 0;
  virtual bool isExternalText(const DragEventData& data) const = 0;
  virtual bool isExternalFileList(const DragEventData& data) const = 0;
  virtual unsigned registerDNDFormat(const char* name) const = 0;
  virtual void DoAsyncDragText(const std::string& text, DropEffect effects, std::shared_ptr<DragImage> image,
                               std::function<void()> finished) const = 0;
  virtual void DoAsyncDrag(std::shared_ptr<DragDropData> data, DropEffect effects, WindowBase* source,
                           std::shared_ptr<DragImage> image, std::function<void()> finished) const = 0;
  virtual void DoAsyncDragWithCallback(EventTarget* receiver, std::shared_ptr<DragDropData> data, DropEffect effects,
                                       WindowBase* source, std::shared_ptr<DragImage> image,
                                       std::function<void()> finished) const = 0;
  virtual void* getOSHandle(const DragEventData& data) const = 0;
};

// Replaces the process-wide delegate (null: a new no-op one); the no-op
// delegate is in place from load time, the application installs the
// windowing one.
void setDragDropDelegate(std::unique_ptr<IDragDropDelegate> delegate);
IDragDropDelegate& getDragDropDelegate();
std::unique_ptr<IDragDropDelegate> makeNOPDragDropDelegate();
std::unique_ptr<IDragDropDelegate> makeWindowingDragDropDelegate();

class DNDDelegate {
public:
  static DragDropData* getInternalDragDropData(const DragEventData& data) {
    return getDragDropDelegate().getInternalDragDropData(data);
  }
};

// Main thread only; unguarded static state.
class DragDropManager {
public:
  using DragImage = DragDropSupport::DragImage;

  // The id given to the name, or a new one (the first is the application
  // signature + 1).
  static unsigned registerFormat(const char* name);

  static void DoDragAsync(const ClipBoardFormat& format, unsigned effects, std::shared_ptr<DragImage> image,
                          std::function<void()> finished);
  static void DoDragAsync(std::shared_ptr<DragDropData> data, unsigned effects, WindowBase* source,
                          std::shared_ptr<DragImage> image, std::function<void()> finished);
  // Keeps data as the internal drag data of the drag started now.
  static void DoDragAsyncWithCallback(EventTarget* receiver, std::shared_ptr<DragDropData> data, unsigned effects,
                                      WindowBase* source, std::shared_ptr<DragImage> image,
                                      std::function<void()> finished);
  // The receiver gets the result, finished replaces the pending finished
  // callback, and the platform starts the native drag.
  static void DoDragAsyncWithCallback(EventTarget* receiver, const ClipBoardFormat& format, unsigned effects,
                                      std::shared_ptr<DragImage> image, std::function<void()> finished);

  // From the platform.
  static bool handleDragRequestEvent(WindowBase* window, DragDropRequestEventData* data, EventTarget* target);
  static bool handleDragReceiveEvent(DragDropReceiveEventData* data);
  static bool handleDragLeavedEvent(DragDropLeavedEventData* data);
  static bool handleDragFinishedEvent(DragDropSupport::DropResult result);
  // False: runs the pending finished callback once and releases the
  // internal drag data.
  static void setDragInProgress(bool inProgress);
  static bool isDragInProgress() { return s_dragInProgress; }

  // True when the two pointers are those of the drag this process started.
  static bool isOwnInternalDrag(const DragDropData* data, const WindowBase* source);
  // A target or window that goes is forgotten by the manager.
  static void forgetTarget(const EventTarget* target);

  // The platform's native drag of the format's items (uia/macos).
  static void startNativeDrag(const ClipBoardFormat& format, unsigned effects, std::shared_ptr<DragImage> image);

  static EventTarget* getCurrentTarget() { return s_target; }
  static unsigned getCurrentEffect() { return s_effect; }
  static const std::set<EventTarget*>& getObservers() { return s_observers; }

private:
  static EventTarget* s_target;
  static unsigned s_effect;
  static std::set<EventTarget*> s_observers;
  static EventTarget* s_resultReceiver;
  static std::shared_ptr<DragDropData> s_internalData;
  static WindowBase* s_internalSource;
  static std::function<void()> s_finished;
  static bool s_dragInProgress;
};

// The base of drag sources: decides from mouse events when a drag starts.
class DropSource {
public:
  enum eResult { eNotConsumed = 0, eConsumed = 1, eStartDrag = 2 };

  virtual ~DropSource() = default;
  virtual bool canDragStart(const GP::Point& position) const = 0;
  virtual void setDragStartTimeout(unsigned ms) { m_dragStartTimeout = ms; }

  // 0 not consumed, 1 consumed (a drag may follow), 2 start the drag now.
  int handleDropSourceMouseEvent(unsigned id, EventData* data);

  void setEnabled(bool enabled) { m_enabled = enabled; }
  bool isEnabled() const { return m_enabled; }

protected:
  GP::Point m_pressPosition;
  unsigned m_pressTime = 0; // ms; 0: no press pending
  unsigned m_dragStartTimeout = 0;
  bool m_enabled = true;
};

} // namespace QZ::UIA
