/*
 * Ends the program on a failed assertion, or throws when exceptions are switched on. DoFail drops
 * unusable strings, calls the pre-assertion handler, shows a message box, calls the termination
 * handler and exits with status 1. A counter catches a second failure that arrives while the first
 * is still being handled.
 */
#include "gp/Assertion.h"

#include "gp/DebugTrace.h"
#include "gp/Message.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace QZ::GP {

// The first failure takes this from 1 to 0 and goes on; a nested or concurrent one finds 0, puts
// its count back and traps.
std::atomic<int> s_iAssertReenter{1};

bool Assertion::s_bSilent = true;
bool Assertion::s_bThrowException = false;
std::function<void(const char*, int, const char*)> Assertion::s_PreAssertionHandler;
std::function<void()> Assertion::s_TerminationHandler;

namespace {

constexpr size_t kMaxText = 1024;
// How a file name that counts as absent is shown.
constexpr const char* kNoFile = "<unknown file>";

// Null, too long or not plain ASCII: absent.
const char* present(const char* s) {
  if (!s) return nullptr;
  // At most 1,024 bytes are read, so the longest accepted string has 1,023 characters and an
  // unterminated one is not followed further.
  for (size_t i = 0; i < kMaxText; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0) return s;
    if (c >= 0x80) return nullptr;
  }
  return nullptr;
}

} // namespace

Assertion::exception::exception(const char* file, int line, const char* text)
    : m_file(file), m_line(line), m_text(text) {
  const char* f = file ? file : kNoFile;
  if (text) std::snprintf(m_buffer, sizeof m_buffer, "Assertion in %s:%d %s", f, line, text);
  else std::snprintf(m_buffer, sizeof m_buffer, "Assertion in %s:%d", f, line);
}

Assertion::exception::~exception() = default;

// The text was formatted in the constructor, so nothing here can fail.
const char* Assertion::exception::what() const noexcept { return m_buffer; }

void Assertion::DoFail(const char* file, int line, const char* text) {
  file = present(file);
  text = present(text);

  // Thrown before the counter is touched, so a caller that catches it leaves later failures
  // unaffected.
  if (s_bThrowException) throw exception(file, line, text);

  if (s_iAssertReenter.fetch_sub(1) <= 0) {
    s_iAssertReenter.fetch_add(1);
    std::raise(SIGTRAP);
    std::_Exit(1); // a debugger let it go on: end here, without a second box
  }

  if (s_PreAssertionHandler) s_PreAssertionHandler(file, line, text);

  char message[kMaxText];
  const char* f = file ? file : kNoFile;
  if (text) std::snprintf(message, sizeof message, "Error %s:%d\n\n%s", f, line, text);
  else std::snprintf(message, sizeof message, "Error %s:%d", f, line);

  Message::show(message, Message::eOK, Message::eNoButton, Message::eIconNone, nullptr);

  if (s_TerminationHandler) s_TerminationHandler();
  fcloseall();
  std::exit(1);
}

} // namespace QZ::GP
