/*
 * Routes drag and drop through one replaceable delegate held for the whole process. Queries on a
 * DragEventData go to whichever delegate is installed at that moment: the initial one answers that
 * nothing is there, while the windowing one reads the event's exchange object and hands new drags
 * to DragDropManager. Typed queries are built from the raw clipboard ones, so external text, file
 * lists and the internal payload all pass through the same getFormat call.
 */
#include <uia/DragDrop.h>

namespace QZ::UIA {

namespace {

// Stands in when no working delegate is installed, so callers need no null check. Its drag
// starters return at once and drop the finished callback without running it, so nothing may wait
// for that callback while this delegate is in place.
class NOPDragDropDelegate : public IDragDropDelegate {
public:
  bool getFormat(const DragEventData&, ClipBoardFormat&) const override { return false; }
  bool containsFormat(const DragEventData&, const ClipBoardFormatHandle&) const override { return false; }
  DragDropData* getFormat(const DragEventData&, const DragDropFormat&) const override { return nullptr; }
  bool containsFormat(const DragEventData&, const DragDropFormat&) const override { return false; }
  std::optional<std::vector<boost::filesystem::path>> getExternalFileList(const DragEventData&) const override {
    return std::nullopt;
  }
  std::optional<std::string> getExternalText(const DragEventData&) const override { return std::nullopt; }
  DragDropData* getInternalDragDropData(const DragEventData&) const override { return nullptr; }
  bool isExternalText(const DragEventData&) const override { return false; }
  bool isExternalFileList(const DragEventData&) const override { return false; }
  unsigned registerDNDFormat(const char*) const override { return 0; }
  void DoAsyncDragText(const std::string&, DropEffect, std::shared_ptr<DragImage>,
                       std::function<void()>) const override {}
  void DoAsyncDrag(std::shared_ptr<DragDropData>, DropEffect, WindowBase*, std::shared_ptr<DragImage>,
                   std::function<void()>) const override {}
  void DoAsyncDragWithCallback(EventTarget*, std::shared_ptr<DragDropData>, DropEffect, WindowBase*,
                               std::shared_ptr<DragImage>, std::function<void()>) const override {}
  void* getOSHandle(const DragEventData&) const override { return nullptr; }
};

class WindowingDragDropDelegate : public IDragDropDelegate {
public:
  bool getFormat(const DragEventData& data, ClipBoardFormat& format) const override {
    // An event without an exchange object counts as offering nothing; the other queries build on
    // this and inherit the rule.
    return data.exchange && data.exchange->getFormat(format);
  }
  bool containsFormat(const DragEventData& data, const ClipBoardFormatHandle& handle) const override {
    return data.exchange && data.exchange->containsFormat(handle);
  }
  DragDropData* getFormat(const DragEventData& data, const DragDropFormat& format) const override {
    DragDropData* d = getInternalDragDropData(data);
    // Matches by id against the payload of the running internal drag: with a payload of id 7, a
    // format of id 7 gets the pointer and one of id 8 gets null. A drag without an internal
    // payload gives null too.
    return d && d->m_formatId == format.m_formatId ? d : nullptr;
  }
  bool containsFormat(const DragEventData& data, const DragDropFormat& format) const override {
    return getFormat(data, format) != nullptr;
  }
  std::optional<std::vector<boost::filesystem::path>> getExternalFileList(const DragEventData& data) const override {
    FileListClipBoardFormat files;
    // The cast selects the clipboard overload of getFormat rather than the one taking a
    // DragDropFormat.
    if (!getFormat(data, static_cast<ClipBoardFormat&>(files))) return std::nullopt;
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // path list would be copied.
    return std::move(files.m_items);
  }
  std::optional<std::string> getExternalText(const DragEventData& data) const override {
    TextClipBoardFormat text;
    if (!getFormat(data, static_cast<ClipBoardFormat&>(text))) return std::nullopt;
    // Empty text still comes back as a filled optional; only a failed read gives nullopt, so
    // callers can tell the two apart.
    return text.getValue();
  }
  // Only the payload of this process's own drag (InternalClipBoardFormat).
  DragDropData* getInternalDragDropData(const DragEventData& data) const override {
    InternalClipBoardFormat internal;
    // The result is a bare pointer taken from the format object, so it does not keep the payload
    // alive.
    return getFormat(data, static_cast<ClipBoardFormat&>(internal)) ? internal.getData() : nullptr;
  }
  bool isExternalText(const DragEventData& data) const override {
    // Asks only whether a text item is on offer, without reading it, so a later getExternalText
    // can still return nullopt. Nothing here checks which process started the drag.
    return containsFormat(data, TextClipBoardFormat::FormatHandle());
  }
  bool isExternalFileList(const DragEventData& data) const override {
    return containsFormat(data, FileListClipBoardFormat::FormatHandle());
  }
  unsigned registerDNDFormat(const char* name) const override { return DragDropManager::registerFormat(name); }
  void DoAsyncDragText(const std::string& text, DropEffect effects, std::shared_ptr<DragImage> image,
                       std::function<void()> finished) const override {
    TextClipBoardFormat format;
    format.setValue(text);
    DragDropManager::DoDragAsync(format, effects, std::move(image), std::move(finished));
  }
  void DoAsyncDrag(std::shared_ptr<DragDropData> data, DropEffect effects, WindowBase* source,
                   std::shared_ptr<DragImage> image, std::function<void()> finished) const override {
    // The shared payload, image and callback are moved on, so this delegate keeps no share in them
    // once the call returns.
    DragDropManager::DoDragAsync(std::move(data), effects, source, std::move(image), std::move(finished));
  }
  void DoAsyncDragWithCallback(EventTarget* receiver, std::shared_ptr<DragDropData> data, DropEffect effects,
                               WindowBase* source, std::shared_ptr<DragImage> image,
                               std::function<void()> finished) const override {
    DragDropManager::DoDragAsyncWithCallback(receiver, std::move(data), effects, source, std::move(image),
                                             std::move(finished));
  }
  void* getOSHandle(const DragEventData& data) const override {
    return data.exchange ? data.exchange->getOSHandle() : nullptr;
  }
};

std::unique_ptr<IDragDropDelegate>& delegateSlot() {
  // Created on first use and already holding the do-nothing delegate, so getDragDropDelegate has
  // something to dereference even before an Application installs its own.
  static std::unique_ptr<IDragDropDelegate> slot = makeNOPDragDropDelegate();
  return slot;
}

} // namespace

std::unique_ptr<IDragDropDelegate> makeNOPDragDropDelegate() { return std::make_unique<NOPDragDropDelegate>(); }

std::unique_ptr<IDragDropDelegate> makeWindowingDragDropDelegate() {
  return std::make_unique<WindowingDragDropDelegate>();
}

void setDragDropDelegate(std::unique_ptr<IDragDropDelegate> delegate) {
  // A null argument restores the do-nothing delegate, which keeps the slot from ever being empty.
  // The assignment deletes the previous delegate, so a reference obtained earlier from
  // getDragDropDelegate must not be used afterwards.
  delegateSlot() = delegate ? std::move(delegate) : makeNOPDragDropDelegate();
}

IDragDropDelegate& getDragDropDelegate() { return *delegateSlot(); }

bool DragEventData::getFormat(ClipBoardFormat& format) const { return getDragDropDelegate().getFormat(*this, format); }

bool DragEventData::containsFormat(const ClipBoardFormatHandle& handle) const {
  return getDragDropDelegate().containsFormat(*this, handle);
}

} // namespace QZ::UIA
