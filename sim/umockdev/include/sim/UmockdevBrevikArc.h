#pragma once
// The Brevik Arc model behind an emulated Linux USB device, for tests of the
// real USB path (libusb and programs built on it). A umockdev testbed serves
// sysfs (enumeration) and the usbdevfs ioctls (transfers) of the device node;
// every control URB submitted there becomes one request to the model, whose
// reply, stall or silence (a request it never answers) goes back to the
// client. The model stays a plain simulated device: it lives on a simulated
// bus of its own, which nobody else uses, and the adapter mirrors that bus:
// when the model leaves it (DFU_DETACH, the 0xF2 and 0xF3 resets, unplugging)
// the emulated device is removed, and when it comes back it enumerates again
// under a new device number with the descriptors of its new mode.
//
// The process must run under libumockdev-preload (umockdev-wrapper), and only
// one adapter may exist at a time: the testbed sets $UMOCKDEV_DIR for the
// whole process. Make it before the libusb context that is to see it. The
// model's requests run on the testbed's ioctl thread, which serves every
// client: a request observer set on the model must not block.

#include <iokit/SimBus.h>
#include <sim/BrevikArc.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace QZ::SIM {

class UmockdevBrevikArc {
public:
  // Plugs the model into the adapter's own bus and shows it in a new testbed.
  // Throws std::runtime_error when there is no preload or no testbed.
  explicit UmockdevBrevikArc(std::shared_ptr<BrevikArc> arc);
  ~UmockdevBrevikArc();
  UmockdevBrevikArc(const UmockdevBrevikArc&) = delete;
  UmockdevBrevikArc& operator=(const UmockdevBrevikArc&) = delete;

  // Whether this process runs under libumockdev-preload.
  static bool preloaded();

  BrevikArc& model() const { return *m_arc; }
  // The model's bus, with its transcript of every request the model saw.
  const std::shared_ptr<iokit::SimBus>& bus() const { return m_bus; }

  // The emulated device now: present or not, its device number and node.
  bool present() const;
  int busNumber() const { return kBusNumber; }
  int deviceNumber() const;
  std::string deviceNode() const;
  // How many times the device was added to the testbed.
  unsigned enumerations() const;
  // Waits (real time) until the emulated device is present, or absent, with
  // at least `enumerations` additions behind it.
  bool waitFor(bool present, unsigned enumerations, std::chrono::milliseconds timeout) const;

  // From now on, opening the device node of an enumeration under one of
  // these product ids fails with EACCES, as the kernel answers a user whom
  // the node's permissions leave out (no udev rule grants access); sysfs
  // stays readable, so the device is still listed. This process only: a
  // child opens every node. An empty set grants access again.
  void denyAccess(std::set<std::uint16_t> productIds);

  // How many times each usbdevfs ioctl came, by name (for tests and benchmarks).
  std::map<std::string, unsigned> ioctlCounts() const;
  void clearIoctlCounts();

  // The environment for a child process that is to see the device: this
  // process's, with LD_PRELOAD naming only the umockdev preload (a child
  // built without sanitizers must not load their runtime).
  std::vector<std::string> childEnvironment() const;

  static constexpr int kBusNumber = 1;

private:
  struct State;
  void mirrorLoop();
  void syncWithBus();
  void tearDown();

  std::shared_ptr<BrevikArc> m_arc;
  std::shared_ptr<iokit::SimBus> m_bus;
  std::unique_ptr<State> m_state;
};

} // namespace QZ::SIM
