// Native halves that the macOS backend does not supply yet: no native drag
// session (a drag ends at once with nothing dropped). Each says once, on the
// trace, that it is not available in this build.

#include <uia/DragDrop.h>
#include <uia/EventData.h>

#include <gp/DebugTrace.h>

#include <mutex>
#include <string>

namespace QZ::UIA {

namespace {

// Traces once per call site (each passes its own flag).
void notAvailable(std::once_flag& once, const char* what) {
  std::call_once(once, [what] {
    GP::DebugTrace::printLine("+UIA", std::string(what) + " is not available in this build");
  });
}

} // namespace

// A flag of its own at every call site.
#define QZ_UIA_NOT_AVAILABLE(what)                                                                                    \
  do {                                                                                                                 \
    static std::once_flag s_once;                                                                                      \
    notAvailable(s_once, what);                                                                                        \
  } while (false)

void DragDropManager::startNativeDrag(const ClipBoardFormat&, unsigned, std::shared_ptr<DragImage>) {
  QZ_UIA_NOT_AVAILABLE("a native drag session (DragDropManager::startNativeDrag)");
  handleDragFinishedEvent(DragDropSupport::eOther);
}

} // namespace QZ::UIA
