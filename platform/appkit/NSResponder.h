/*
 * Gives every input handler the same default: call the handler of the same name on the next
 * responder, with the same event pointer. The call is virtual, so the first override along the
 * links receives the event, and it travels further only if that override calls the base method.
 * The questions about first responder and key equivalents are answered on the spot and never
 * forwarded.
 */
#pragma once
// AppKit stand-in: the responder chain. Unhandled input goes on to the next
// responder; the end of the chain drops it.

#include "appkit/NSEvent.h"

namespace appkit {

class NSResponder : public NSObject {
public:
  NSResponder* nextResponder() const { return m_nextResponder; }
  // Null ends the chain. The links must not form a loop, or an event that no responder in it
  // overrides would recurse without end.
  void setNextResponder(NSResponder* r) { m_nextResponder = r; }

  // Refuses by default, so a subclass that wants key input has to override this.
  virtual BOOL acceptsFirstResponder() { return NO; }
  virtual BOOL becomeFirstResponder() { return YES; }
  virtual BOOL resignFirstResponder() { return YES; }

  // With A linked to B and B to null, an event neither overrides goes from A to B, which finds
  // null and returns.
  virtual void mouseDown(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->mouseDown(e);
  }
  virtual void mouseUp(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->mouseUp(e);
  }
  virtual void mouseDragged(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->mouseDragged(e);
  }
  virtual void rightMouseDown(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->rightMouseDown(e);
  }
  virtual void rightMouseUp(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->rightMouseUp(e);
  }
  virtual void rightMouseDragged(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->rightMouseDragged(e);
  }
  virtual void otherMouseDown(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->otherMouseDown(e);
  }
  virtual void otherMouseUp(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->otherMouseUp(e);
  }
  virtual void otherMouseDragged(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->otherMouseDragged(e);
  }
  virtual void mouseMoved(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->mouseMoved(e);
  }
  virtual void mouseEntered(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->mouseEntered(e);
  }
  virtual void mouseExited(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->mouseExited(e);
  }
  virtual void scrollWheel(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->scrollWheel(e);
  }
  virtual void cursorUpdate(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->cursorUpdate(e);
  }
  virtual void keyDown(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->keyDown(e);
  }
  virtual void keyUp(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->keyUp(e);
  }
  virtual void flagsChanged(NSEvent* e) {
    if (m_nextResponder) m_nextResponder->flagsChanged(e);
  }
  // Key equivalents are offered before keyDown:; YES: handled.
  virtual BOOL performKeyEquivalent(NSEvent*) { return NO; }

private:
  // Whoever destroys a responder must first clear or redirect links to it, since forwarding checks
  // only for null.
  NSResponder* m_nextResponder = nullptr; // not retained
};

} // namespace appkit
