#pragma once
// Programming errors: DoFail reports one with a message box and ends the
// program with exit status 1.

#include <atomic>
#include <exception>
#include <functional>

namespace QZ::GP {

// Guards against a failure reported while another is being reported.
extern std::atomic<int> s_iAssertReenter;

class Assertion {
public:
  class exception : public std::exception {
  public:
    exception(const char* file, int line, const char* text);
    ~exception() override;
    // "Assertion in <file>:<line> <text>", or without the text when there is none.
    const char* what() const noexcept override;

    const char* m_file;
    int m_line;
    const char* m_text;

  private:
    char m_buffer[1024];
  };

  static bool s_bSilent;
  static bool s_bThrowException;
  static std::function<void(const char* file, int line, const char* text)> s_PreAssertionHandler;
  static std::function<void()> s_TerminationHandler;

  static void setSilent(bool silent) { s_bSilent = silent; }

  // Reports the error and ends the program; may be called from any thread.
  // A file name or text that is null, holds a byte of 0x80 or above or is
  // 1,024 bytes or longer counts as absent. A failure reported while another
  // is being shown stops the process with a breakpoint trap.
  [[noreturn]] static void DoFail(const char* file, int line, const char* text);
};

} // namespace QZ::GP
