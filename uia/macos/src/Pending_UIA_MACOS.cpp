// Native halves that the macOS backend does not supply yet: no native drag
// session (a drag ends at once with nothing dropped).

#include <uia/DragDrop.h>
#include <uia/EventData.h>

namespace QZ::UIA {

void DragDropManager::startNativeDrag(const ClipBoardFormat&, unsigned, std::shared_ptr<DragImage>) {
  handleDragFinishedEvent(DragDropSupport::eOther);
}

} // namespace QZ::UIA
