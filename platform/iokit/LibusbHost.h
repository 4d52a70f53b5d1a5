#pragma once
// The USB host for real hardware, over libusb-1.0. Matching lists the
// devices libusb sees at that moment (one-shot); a device's enumeration is
// known by its bus, port path and address, and gets a fresh service when it
// comes back. Control requests go through libusb_control_transfer; the
// interface is claimed before interface-recipient requests. libusb's errors
// come back as the IOKit codes the USB library knows.

#include "iokit/USBHost.h"

struct libusb_context;

namespace iokit {

// The IOKit return code for a libusb error (LIBUSB_ERROR_*); 0 stays 0.
IOReturn ioReturnFromLibusb(int libusbError);

class LibusbHost final : public USBHost {
public:
  using InitFunction = int (*)(libusb_context** context);

  // `init` starts libusb (libusb_init when null). When it fails the host has
  // no registry: IOMasterPort fails and nothing is ever matched.
  explicit LibusbHost(InitFunction init = nullptr);
  ~LibusbHost() override;
  const char* name() const override { return "libusb"; }

  // The libusb result of the start (0 when it started).
  int startError() const { return m_startError; }

protected:
  bool started() override { return m_startError == 0; }
  void refresh() override;

private:
  struct State;
  std::unique_ptr<State> m_state;
  int m_startError = 0;
};

} // namespace iokit
