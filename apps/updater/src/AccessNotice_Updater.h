#pragma once
// A controller this user may not open (on Linux: a device node no udev rule
// grants). The USB host reports it once per plug, from inside the scan that
// met it; the user is told in the system's message box which controller it
// is and how access is given, later, on the main thread, once that scan has
// returned. While the notice exists, the host's rule lines name both
// product ids of the controller (application and update mode).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace iokit {
struct AccessRefusal;
}

namespace QZ {

class AccessNotice {
public:
  // Runs a function on the main thread later, never at once (callable from
  // any thread).
  using Post = std::function<void(std::function<void()>)>;

  AccessNotice(std::string productName, Post post);
  // A message not shown yet is dropped.
  ~AccessNotice();
  AccessNotice(const AccessNotice&) = delete;
  AccessNotice& operator=(const AccessNotice&) = delete;

  // Whether a refused device is the controller (either mode), and the
  // message that tells of it.
  static bool isController(const iokit::AccessRefusal& refusal);
  std::string textOf(const iokit::AccessRefusal& refusal) const;

private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
  int m_token = 0;
};

} // namespace QZ
