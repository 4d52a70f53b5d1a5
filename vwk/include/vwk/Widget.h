#pragma once
// The node of the widget tree: owns its children (shared), knows its parent
// and pane by plain pointers, carries what style rules match (class, id,
// style, attributes, states), its geometry and a word of state flags, and
// the requests that tell its pane what to lay out and repaint.

#include <gp/CharSequence.h>
#include <gp/Geometry.h>
#include <gp/Region.h>
#include <gp/Symbol.h>

#include <vwk/DragDropEventTarget.h>
#include <vwk/DragDropSource.h>

#include <vwk/LazyPicture.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace QZ::UIA {
class Font;
struct DragDropRequestEventData;
struct MouseEventData;
struct MouseWheelEventData;
struct KeyEventData;
} // namespace QZ::UIA

namespace QZ::VWK {

class Pane;
class PaintContext;
class Canvas;

// The stacking direction of a parent's arrangement.
enum eWidgetAlignment : unsigned {
  eAlignLeftToRight = 1,
  eAlignTopToBottom = 16,
  eAlignBottomToTop = 256,
  eAlignRightToLeft = 4096,
};

struct Margin {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Margin&, const Margin&) = default;
};

// Style attributes: name to text.
class AttributesMap {
public:
  // True when the stored value changed (a new name always counts).
  bool setAttribute(const qz::symbol& name, const std::string& value);
  // The stored text, or null.
  const std::string* getAttribute(const qz::symbol& name) const;
  const std::map<qz::symbol, std::string>& items() const { return m_map; }

private:
  std::map<qz::symbol, std::string> m_map;
};

class Widget : public DragDropEventTarget,
               public DragDropSource,
               public std::enable_shared_from_this<Widget> {
public:
  using tChildren = std::vector<std::shared_ptr<Widget>>;

  // State flags.
  enum eFlags : std::uint64_t {
    eActive = 0x1,
    eShown = 0x2,
    eAncestorsActive = 0x4,
    ePaintable = 0x8,
    eEnabled = 0x10,
    eAncestorsEnabled = 0x20,
    eSelected = 0x40,
    eHoverable = 0x80,
    eFocusable = 0x100,
    eKeyInput = 0x400,
    eNoAlign = 0x800,
    eLayoutManaged = 0x1000,
    ePaintBeforeChildren = 0x2000,
    ePaintAfterChildren = 0x4000,
    eClipUpdated = 0x8000,
    eStylePassPending = 0x80000,
    ePostPaintPending = 0x200000,
  };
  // A new widget: active, paintable and enabled (itself and its ancestors),
  // managed by the layout, painted before its children, style pass pending.
  static constexpr std::uint64_t kInitialFlags = eActive | eAncestorsActive | ePaintable | eEnabled |
                                                 eAncestorsEnabled | eLayoutManaged | ePaintBeforeChildren |
                                                 eStylePassPending;
  static const std::uint32_t s_uDefaultInvalidAspects; // 0xFFFFFFFF

  Widget();
  ~Widget() override;
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  // The class symbol style rules match ("Bar", "Label", ...).
  virtual qz::symbol getClass() const = 0;
  virtual bool isDormant() const { return false; }
  virtual void onCustomProcess(bool /*shown*/) {}
  virtual void onAlign() {}
  virtual void onPostPaintAlign() {}
  virtual void onShow(bool /*shown*/) {}
  virtual void onPaint(PaintContext& /*ctx*/) {}
  virtual bool filterMouseEvent(bool /*inside*/, unsigned /*id*/, UIA::MouseEventData* /*data*/) { return false; }
  virtual bool filterDragDropRequestEvent(bool /*inside*/, unsigned /*id*/, UIA::DragDropRequestEventData* /*data*/) {
    return false;
  }
  virtual void onMouse(unsigned /*id*/, UIA::MouseEventData* /*data*/) {}
  virtual void onWheel(UIA::MouseWheelEventData* data);
  virtual bool onKey(unsigned /*id*/, UIA::KeyEventData* /*data*/) { return false; }
  virtual void onTimer() {}
  virtual void onInput() {}
  // The style pass: by default refreshes the widget's drawing cache.
  virtual void onStyleSheetChanged();
  virtual void onChildsAligned() {}
  virtual void setArrangedWidth(int width);
  virtual void setArrangedHeight(int height);
  // The area covered opaquely: by default the union of the children's.
  virtual void getOpaqueRegion(GP::Region& region);
  virtual int getInvalidRegion(GP::Region& region, unsigned aspects);

  // Tree.
  // Appends the child as the last child under `name`, moving it from its
  // old parent. False (and nothing changes) when the child is null, this
  // widget itself or one of its ancestors.
  bool insertChildWidget(const std::shared_ptr<Widget>& child, const std::string& name);
  void clearChildren();
  bool eraseChild(tChildren::const_iterator it);
  const tChildren& getChildren() const { return m_children; }
  // The children by ascending z-index, ties in insertion order.
  const tChildren& getZOrderedChildren();
  Widget* getParent() const { return m_pParent; }
  const qz::symbol& getId() const { return m_id; }
  void setId(const qz::symbol& id) { m_id = id; }
  const qz::symbol& getStyle() const { return m_style; }
  Pane* getPane() const { return m_pPane.load(std::memory_order_acquire); }
  void setPane(Pane* pane);
  void paneDestroyed();

  // Geometry and state.
  const GP::Point& getPos() const { return m_pos; }
  void setPos(const GP::Point& pos);
  const GP::Point& getAbsolutePos() const { return m_absPos; }
  void setAbsolutePos(const GP::Point& pos) { m_absPos = pos; }
  const GP::Point& getSize() const { return m_size; }
  void setSize(const GP::Point& size);
  const GP::Point& getMinSize() const { return m_minSize; }
  const GP::Point& getMaxSize() const { return m_maxSize; }
  void setMinSize(const GP::Point& s) { m_minSize = s; }
  void setMaxSize(const GP::Point& s) { m_maxSize = s; }
  const Margin& getMargin() const { return m_margin; }
  void setMargin(const Margin& margin);
  const Margin& getOuterMargin() const { return m_outerMargin; }
  void setOuterMargin(const Margin& margin) { m_outerMargin = margin; }
  const GP::Rect& getClipRect() const { return m_clipRect; }
  void setClipRect(const GP::Rect& r) { m_clipRect = r; }
  std::int32_t getZIndex() const { return m_zIndex; }
  void setZIndex(std::int32_t z);
  void setNoAlign(bool on);
  bool isNoAlign() const { return (m_flags & eNoAlign) != 0; }
  void setActive(bool active);
  void setEnabled(bool enabled);
  void setCanOver(bool on);
  void setFocus();
  bool isActive() const { return (m_flags & (eActive | eAncestorsActive)) == (eActive | eAncestorsActive); }
  bool isShown() const { return (m_flags & eShown) != 0; }
  bool isEnabled() const { return (m_flags & (eEnabled | eAncestorsEnabled)) == (eEnabled | eAncestorsEnabled); }
  bool isSelected() const { return (m_flags & eSelected) != 0; }
  bool isOver() const;
  bool isDown() const;
  bool isFocus() const;
  bool isInput() const;
  float getBackingScaleFactor() const;

  std::uint64_t getFlags() const { return m_flags; }
  void setFlags(std::uint64_t flags) { m_flags = flags; }
  bool hasFlags(std::uint64_t bits) const { return (m_flags & bits) == bits; }
  void setFlagBits(std::uint64_t bits, bool on) { m_flags = on ? (m_flags | bits) : (m_flags & ~bits); }

  // Style.
  void setStyle(GP::CharSequence<char> name);
  void setAttribute(const qz::symbol& name, const std::string& value);
  const std::string* getAttribute(const qz::symbol& name) const { return m_attributes.getAttribute(name); }
  const AttributesMap& getAttributes() const { return m_attributes; }

  // The value of a style property for this widget in its current state, or
  // the default (found false). T: unsigned, int, bool, std::string, const
  // UIA::Font*, LazyPicture. A string "no" gives T's zero value, found true.
  template <class T> T getStyleProperty(const qz::symbol& name, const T& def, bool* found = nullptr) const;
  std::string getStyleProperty(const char* name, const std::string& def, bool* found = nullptr) const;
  const UIA::Font* getFontProperty() const;
  void styleDefault(const char* styleName);
  void setStyleSheetChanged();
  void removeFromCache();

  // Invalidation and timers, on the main thread (setInvalid reads the pane,
  // which the main thread may destroy).
  void setInvalid(unsigned aspects = 0);
  std::uint32_t getInvalidAspects() const { return m_invalid.load(std::memory_order_relaxed); }
  // Reads and clears the invalid mask in one step.
  std::uint32_t takeInvalidAspects() { return m_invalid.exchange(0); }
  GP::Region& getInvalidRegionStore() { return m_invalidRegion; }
  void setAlign();
  void setParentAlign();
  bool needsAlign() const { return m_needsAlign.load(std::memory_order_relaxed) != 0; }
  // Reads and clears the needs-align byte in one step.
  bool takeNeedsAlign() { return m_needsAlign.exchange(0) != 0; }
  void setTimer(int ticks);
  std::int32_t getPendingTimer() const { return m_pendingTimer; }
  void clearPendingTimer() { m_pendingTimer = 0; }

  // Showing and hiding, run by the align pass.
  void activate(Pane* pane, bool show, bool recursive);

  // Layout: the align step the pane runs on the root, the clip rectangle
  // and the stacking of the children.
  void align(Pane& pane, const GP::Rect& parentClip, GP::Region& collector);
  void updateClipRect(const GP::Rect& parentClip, GP::Region& collector, bool collect);
  void arrangeChilds(eWidgetAlignment alignment, int spacing);
  // The update pass's collection of the areas to repaint.
  void collectInvalidRegions(GP::Region& region);
  // Painting of the widget and its children into the region.
  void paint(Canvas& canvas, const GP::Region& region);
  // Runs onPostPaintAlign once after a clip update.
  void postPaint();
  // The rectangle (absolute position, size) in pane coordinates.
  GP::Rect getAbsoluteRect() const {
    return GP::Rect{m_absPos.x, m_absPos.y, m_absPos.x + m_size.x, m_absPos.y + m_size.y};
  }

protected:
  // Detaches the child at the index (pane, parent) and takes it out.
  std::shared_ptr<Widget> takeChild(std::size_t index);
  // Drops the cached property lists of this widget only, from every sheet.
  void dropOwnCachedProperties();
  // Drops this widget's and its subtree's cached lists from every sheet.
  void dropSubtreeCachedProperties();
  // Clears the invalid masks and regions of the subtree (it lies inside an
  // area that is repainted whole).
  void clearInvalidSubtree();

  qz::symbol m_id;
  Widget* m_pParent = nullptr;
  tChildren m_children;
  std::atomic<Pane*> m_pPane{nullptr};
  GP::Point m_pos;
  GP::Point m_absPos;
  std::int32_t m_zIndex = 0;
  tChildren m_zOrdered;
  GP::Point m_size;
  GP::Point m_minSize;
  GP::Point m_maxSize;
  Margin m_margin;
  Margin m_outerMargin;
  GP::Rect m_clipRect;
  qz::symbol m_style;
  AttributesMap m_attributes;
  std::int32_t m_pendingTimer = 0;
  std::uint64_t m_flags = kInitialFlags;
  std::atomic<std::uint8_t> m_needsAlign{0};
  std::atomic<std::uint32_t> m_invalid{0};
  GP::Region m_invalidRegion;
};

extern template bool Widget::getStyleProperty<bool>(const qz::symbol&, const bool&, bool*) const;
extern template int Widget::getStyleProperty<int>(const qz::symbol&, const int&, bool*) const;
extern template unsigned Widget::getStyleProperty<unsigned>(const qz::symbol&, const unsigned&, bool*) const;
extern template std::string Widget::getStyleProperty<std::string>(const qz::symbol&, const std::string&,
                                                                  bool*) const;
extern template const UIA::Font* Widget::getStyleProperty<const UIA::Font*>(const qz::symbol&,
                                                                            const UIA::Font* const&, bool*) const;
extern template LazyPicture Widget::getStyleProperty<LazyPicture>(const qz::symbol&, const LazyPicture&,
                                                                  bool*) const;

// A widget that paints through a function object, and runs another after its
// children were aligned; T is the widget class deriving from it.
template <class T> class WidgetTemplate : public Widget {
public:
  using tPainter = std::function<void(const T&, PaintContext&)>;
  using tAfterAlign = std::function<void(T&)>;

  void setPainter(tPainter painter) { m_painter = std::move(painter); }
  void setAfterAlign(tAfterAlign f) { m_afterAlign = std::move(f); }
  void onPaint(PaintContext& ctx) override {
    if (m_painter) m_painter(static_cast<const T&>(*this), ctx);
  }
  void onChildsAligned() override {
    if (m_afterAlign) m_afterAlign(static_cast<T&>(*this));
  }

private:
  tPainter m_painter;
  tAfterAlign m_afterAlign;
};

} // namespace QZ::VWK
