#pragma once
// A model of the Brevik Arc controller on the simulated USB bus, in its two
// modes: the application (run-time) mode under the product id `productId`
// and the DFU mode under (productId & 0xFFF0) | 2, with the same serial
// number. Requests are answered through a table of handlers by mode and
// request; faults are settings checked before the table.

#include <iokit/SimBus.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace QZ::SIM {

using iokit::IOReturn;
using iokit::SimControlRequest;

enum class eMode { eApplication, eDFU };

// What the controller is: identity and the numbers its descriptors carry.
struct BrevikArcPersonality {
  std::uint16_t vendorId = QZ_MAKER_VENDOR_ID;
  std::uint16_t productId = QZ_UPDATED_PRODUCT_ID; // application mode
  std::uint16_t release = 0x0018;                  // bcdDevice (0.1.8), in both modes
  std::string manufacturer = "Lumenor";
  std::string product = "Brevik Arc";
  std::string serial = "BA-0001-7731";
  // The secondary controller's versions, by custom image index.
  std::map<std::uint8_t, std::uint16_t> customImageVersions = {{1, 5}};
  // The DFU functional descriptor: bit 0 bitCanDnload, 1 bitCanUpload,
  // 2 bitManifestationTolerant, 3 bitWillDetach.
  std::uint8_t dfuAttributes = 0x05;
  std::uint16_t detachTimeOut = 1000;
  std::uint16_t transferSize = 4096;
  // The run-time DFU interface's number in the application-mode configuration.
  std::uint8_t runtimeInterface = 2;
  // From leaving the bus after a mode switch to coming back in the other mode.
  std::chrono::milliseconds reenumerationDelay{1000};
  eMode initialMode = eMode::eApplication;

  std::uint16_t dfuProductId() const { return static_cast<std::uint16_t>((productId & 0xFFF0) | 2); }
};

// A fault on requests: which requests it meets and what it does to them.
struct RequestFault {
  enum class eAction {
    eStall,        // the request fails with a pipe stall
    eShort,        // at most `shortLength` bytes are taken or returned
    eError,        // the request fails with `status`
    eUnplugBefore, // the device leaves the bus for good; the request fails
    eUnplugAfter,  // the device answers, then leaves the bus for good
  };
  int bmRequestType = -1; // -1: any
  int bRequest = -1;
  int wValue = -1;
  int mode = -1;          // -1 any, else static_cast<int>(eMode)
  unsigned skip = 0;      // matching requests let through before the fault applies
  unsigned times = 0;     // how many matching requests it meets after those; 0 means all
  eAction action = eAction::eStall;
  std::uint32_t shortLength = 0;
  IOReturn status = iokit::kIOReturnError;
};

struct BrevikArcFaults {
  std::vector<RequestFault> requests;
  // After a mode switch the device leaves the bus and never comes back.
  bool noReturnAfterModeSwitch = false;
  // Comes back from a switch into DFU mode with this serial number instead.
  std::string dfuSerial;
};

class BrevikArc : public iokit::SimUSBDevice, public std::enable_shared_from_this<BrevikArc> {
public:
  using Handler = std::function<IOReturn(SimControlRequest&)>;

  static std::shared_ptr<BrevikArc> create(BrevikArcPersonality personality = {}, BrevikArcFaults faults = {});
  // For the demo run: when the process's USB host is the simulated bus
  // (QZ_USB_HOST=sim), plugs a controller into it; null otherwise.
  static std::shared_ptr<BrevikArc> plugIntoProcessBus(BrevikArcPersonality personality = {},
                                                       BrevikArcFaults faults = {});

  // Plugs the controller into a bus (it stays tied to that bus).
  void plugInto(const std::shared_ptr<iokit::SimBus>& bus);
  // Pulls the cable: leaves the bus now, with no return pending.
  void unplug();

  eMode mode() const;
  BrevikArcPersonality personality() const;
  void setPersonality(const BrevikArcPersonality& p);
  void setFaults(const BrevikArcFaults& f);
  // The mode switches the controller has made.
  unsigned modeSwitches() const;

  // The descriptors of a mode, as the device sends them.
  std::vector<std::uint8_t> deviceDescriptor(eMode mode) const;
  std::vector<std::uint8_t> configurationBlock(eMode mode) const;

  // SimUSBDevice
  iokit::SimEnumeration enumerate() override;
  IOReturn controlRequest(SimControlRequest& request) override;

protected:
  BrevikArc(BrevikArcPersonality personality, BrevikArcFaults faults);

  // Registers the handler of a request in a mode; a request without one stalls.
  void on(eMode mode, std::uint8_t bmRequestType, std::uint8_t bRequest, Handler handler);
  // Leaves the bus right after the present reply and comes back in `to`
  // after the re-enumeration delay (unless the faults say it does not).
  void switchMode(eMode to);
  // The DFU interface number that class requests must name in a mode.
  std::uint8_t dfuInterface(eMode mode) const;

  // Standard requests.
  IOReturn onGetDescriptor(SimControlRequest& r);
  IOReturn onGetStatus(SimControlRequest& r);
  // Vendor request 0xB3: the version of custom image wIndex - 0x1C.
  IOReturn onGetCustomImageVersion(SimControlRequest& r);
  // The two resets of the DFU firmware and DFU_DETACH.
  IOReturn onResetIntoDFU(SimControlRequest& r);
  IOReturn onResetFromDFU(SimControlRequest& r);
  IOReturn onDetach(SimControlRequest& r);

  static IOReturn reply(SimControlRequest& r, const std::vector<std::uint8_t>& bytes);

  // Guards everything below; handlers run with it held.
  mutable std::recursive_mutex m_mutex;
  BrevikArcPersonality m_personality;
  BrevikArcFaults m_faults;
  eMode m_mode;
  eMode m_nextMode;
  unsigned m_modeSwitches = 0;
  std::vector<unsigned> m_faultHits;
  std::weak_ptr<iokit::SimBus> m_bus;
  std::map<std::tuple<eMode, std::uint8_t, std::uint8_t>, Handler> m_handlers;
};

} // namespace QZ::SIM
