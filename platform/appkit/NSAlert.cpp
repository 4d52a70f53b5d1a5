/*
 * Builds an alert from reference-counted texts and buttons and passes it to a face that picks the
 * button. NSAlert::runModal turns the index the face returns into a response code. The installed
 * face is shared by the whole process; with none installed, the headless one answers. The scripted
 * face guards its queue and its record with a mutex, so a test may use them from another thread.
 */
#include "appkit/NSAlert.h"

#include "libsystem/StandardLines.h"

#include <atomic>
#include <cstdio>

namespace appkit {

namespace {

// The caller owns the result and must release it once a setter has retained it.
NSString* makeString(const char* utf8) { return (new NSString)->initWithUTF8String(utf8); }

std::string text(const NSString* s) { return s ? std::string(s->UTF8String()) : std::string(); }

void assign(NSString*& slot, NSString* value) {
  if (slot == value) return;
  // Retains the new value before it releases the old one, which may hold the last reference to it.
  foundation::objc_retain(value);
  foundation::objc_release(slot);
  slot = value;
}

NSAlertHeadlessFace s_headless;
std::atomic<NSAlertFace*> s_face{nullptr};

} // namespace

NSButton::~NSButton() {
  foundation::objc_release(m_title);
  foundation::objc_release(m_keyEquivalent);
}

void NSButton::setTitle(NSString* title) { assign(m_title, title); }
void NSButton::setKeyEquivalent(NSString* key) { assign(m_keyEquivalent, key); }
std::string NSButton::keyEquivalentText() const { return text(m_keyEquivalent); }

NSAlert::~NSAlert() {
  foundation::objc_release(m_messageText);
  foundation::objc_release(m_informativeText);
  for (NSButton* b : m_buttons) b->release();
}

void NSAlert::setMessageText(NSString* s) { assign(m_messageText, s); }
void NSAlert::setInformativeText(NSString* s) { assign(m_informativeText, s); }

NSButton* NSAlert::addButtonWithTitle(NSString* title) {
  auto* button = (new NSButton)->init();
  button->setTitle(title);
  const char* key = nullptr;
  // The first button gets Return even when it is titled "Cancel"; Escape goes only to a later one.
  if (m_buttons.empty()) key = "\r";
  else if (text(title) == "Cancel") key = "\033";
  if (key) {
    NSString* k = makeString(key);
    button->setKeyEquivalent(k);
    k->release();
  }
  // The reference made by new passes to the list and is released in the destructor. The caller
  // gets a pointer it does not own.
  m_buttons.push_back(button);
  return button;
}

NSModalResponse NSAlert::runModal() {
  if (m_buttons.empty()) {
    NSString* ok = makeString("OK");
    addButtonWithTitle(ok);
    ok->release();
  }
  NSAlertFace* face = s_face.load();
  long index = (face ? face : &s_headless)->runModal(*this);
  // An index outside the list counts as no answer. With three buttons, index 1 gives 1000 + 1 =
  // 1001, and index 3 gives NSModalResponseAbort.
  if (index < 0 || static_cast<size_t>(index) >= m_buttons.size()) return NSModalResponseAbort;
  return NSAlertFirstButtonReturn + index;
}

// Swaps in one atomic step. The face is not owned here, so it must outlive its use.
NSAlertFace* NSAlertSetFace(NSAlertFace* face) { return s_face.exchange(face); }

// The leftmost match wins. An empty key would match the first button that has no key equivalent.
long NSAlertButtonForKey(const NSAlert& alert, const std::string& key) {
  const auto& buttons = alert.buttons();
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i]->keyEquivalentText() == key) return static_cast<long>(i);
  return -1;
}

long NSAlertHeadlessFace::runModal(const NSAlert& alert) {
  long index = NSAlertButtonForKey(alert, "\r");
  if (index < 0) index = 0;
  std::string answer = alert.buttons().empty() ? std::string() : text(alert.buttons()[index]->title());
  std::string out = text(alert.messageText()) + "\n" + text(alert.informativeText()) + "\n[" + answer + "]\n";
  libsystem::postErrorLine(out);
  return index;
}

void NSAlertScriptedFace::pressButton(size_t index) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_presses.push_back(Press{false, index, {}});
}

void NSAlertScriptedFace::pressKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_presses.push_back(Press{true, 0, key});
}

long NSAlertScriptedFace::runModal(const NSAlert& alert) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Asked asked{text(alert.messageText()), text(alert.informativeText()), alert.alertStyle(), {}, -1};
  for (const NSButton* b : alert.buttons())
    asked.buttons.push_back(Button{text(b->title()), b->tag(), b->keyEquivalentText()});
  // Takes presses until one hits a button. With three buttons, a queued index 5 is dropped and a
  // Return after it answers the default button. An empty queue ends the run with -1 instead of
  // waiting, so presses must be queued beforehand.
  while (!m_presses.empty() && asked.answer < 0) {
    Press p = m_presses.front();
    m_presses.pop_front();
    if (p.isKey) asked.answer = NSAlertButtonForKey(alert, p.key);
    else if (p.index < alert.buttons().size()) asked.answer = static_cast<long>(p.index);
  }
  m_asked.push_back(asked);
  return asked.answer;
}

std::vector<NSAlertScriptedFace::Asked> NSAlertScriptedFace::asked() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_asked;
}

// Presses left over after an alert stay queued for the next one.
size_t NSAlertScriptedFace::pendingPresses() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_presses.size();
}

} // namespace appkit
