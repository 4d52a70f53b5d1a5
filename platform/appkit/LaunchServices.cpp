/*
 * Checks that a URL has a scheme and hands its text to the installed face, or to xdg-open when
 * none is installed. The opener runs as a separate process that a background thread waits for, so
 * the caller gets the result of the start and is not held up.
 */
#include "appkit/LaunchServices.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <thread>

extern char** environ;

namespace appkit {

namespace {

class XdgOpenFace : public LSOpenFace {
public:
  OSStatus openURL(const std::string& url) override {
    // Only a failed start shows here; how xdg-open itself ends is not reported.
    int error = DETAIL::spawnDetached("xdg-open", {url});
    if (error == 0) return 0;
    return error == ENOENT ? kLSApplicationNotFoundErr : kLSLaunchFailedErr;
  }
};

XdgOpenFace s_xdgOpen;
LSOpenFace* s_face = nullptr;

// Whether the URL begins with a scheme: a letter, then letters, digits,
// '+', '-' or '.', then ':'.
bool hasScheme(const std::string& url) {
  // The cast matters because isalpha is undefined for a negative char, as in UTF-8 text.
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (char c : url) {
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

} // namespace

LSOpenFace* LSSetOpenFace(LSOpenFace* face) {
  LSOpenFace* previous = s_face;
  s_face = face;
  return previous;
}

OSStatus LSOpenCFURLRef(corefoundation::CFURLRef url, corefoundation::CFURLRef* outLaunchedURL) {
  // Cleared before the checks, so the caller finds null on every path.
  if (outLaunchedURL) *outLaunchedURL = nullptr;
  if (!url) return paramErr;
  std::string text = url->absoluteText();
  if (!hasScheme(text)) return kLSApplicationNotFoundErr;
  return (s_face ? s_face : &s_xdgOpen)->openURL(text);
}

namespace DETAIL {

int spawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The error is the return value, not errno.
  int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) return error;
  // The child is reaped when it ends, so that no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt the wait, which is then simply repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

} // namespace DETAIL

} // namespace appkit
