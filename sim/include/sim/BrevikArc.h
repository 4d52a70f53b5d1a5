#pragma once
// A model of the Brevik Arc controller on the simulated USB bus, in its two
// modes: the application (run-time) mode under the product id `productId`
// and the DFU mode under (productId & 0xFFF0) | 2, with the same serial
// number. Requests are answered through a table of handlers by mode and
// request; faults are settings checked before the table.
//
// In DFU mode it runs the DFU 1.1 state machine (download, get status, get
// state, abort, clear status, manifestation tolerant or not) and takes
// secondary images through the vendor block request. It keeps what it
// received, and after a complete download that it manifested it comes back
// from its next restart with the new release number, and with the new
// version of every secondary image it took completely.

#include <iokit/SimBus.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
  std::uint16_t release = 0x0018;                  // bcdDevice (0.1.8)
  // The bcdDevice of DFU mode, the update loader's own release; unset, DFU
  // mode reports `release` too. An update does not change it.
  std::optional<std::uint16_t> loaderRelease;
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

  // The firmware the update brings: the release and secondary image
  // versions the controller reports after it.
  std::uint16_t newRelease = 0x0019;
  std::map<std::uint8_t, std::uint16_t> newCustomImageVersions = {{1, 6}};
  // DFU timing: how many dfuDNBUSY replies each block gets and the poll
  // time they ask for; how long manifestation takes.
  unsigned busyPollsPerBlock = 1;
  std::chrono::milliseconds pollTimeout{20};
  std::chrono::milliseconds manifestationTime{500};
  // The poll time announced when manifestation begins; unset, the
  // manifestation time.
  std::optional<std::chrono::milliseconds> manifestationPollTimeout;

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
    eReplace,      // the device answers `replyBytes` (cut to wLength) and does nothing else
  };
  int bmRequestType = -1; // -1: any
  int bRequest = -1;
  int wValue = -1;
  int mode = -1;          // -1 any, else static_cast<int>(eMode)
  int dfuState = -1;      // -1 any, else only while the DFU machine is in this state
  unsigned skip = 0;      // matching requests let through before the fault applies
  unsigned times = 0;     // how many matching requests it meets after those; 0 means all
  eAction action = eAction::eStall;
  std::uint32_t shortLength = 0;
  IOReturn status = iokit::kIOReturnError;
  std::vector<std::uint8_t> replyBytes;
};

struct BrevikArcFaults {
  std::vector<RequestFault> requests;
  // After a mode switch the device leaves the bus and never comes back.
  bool noReturnAfterModeSwitch = false;
  // Comes back from a switch into DFU mode with this serial number instead.
  std::string dfuSerial;
  // Every block stays dfuDNBUSY.
  bool stayBusy = false;
  // Manifestation never ends: a tolerant device stays in dfuMANIFEST, one
  // that is not tolerant never restarts.
  bool stayInManifestation = false;
  // A tolerant device restarts after manifestation all the same, as one that
  // is not tolerant does: it leaves the bus in dfuMANIFEST and comes back in
  // its application with the new firmware (never, with noReturnAfterModeSwitch).
  bool restartInManifestation = false;
  // For this long from the start of manifestation the controller answers no
  // request: each one times out (not every device can answer then).
  std::chrono::milliseconds silentManifestation{0};
  // A tolerant manifestation ends in dfuERROR with this status (0: it does not).
  std::uint8_t manifestationError = 0;
  // The first download that reaches this block number fails it: the status
  // poll after the block reports `blockError` and the machine is in dfuERROR.
  int errorAtBlock = -1;
  std::uint8_t blockError = 0x05; // errCHECK_ERASED
  // The controller waits in DFU mode in dfuERROR with this status, as an
  // earlier failed attempt left it (0: it does not).
  std::uint8_t leftInError = 0;
  // A restart in dfuERROR comes back in DFU mode, still in dfuERROR with its
  // status (the loader finds no working application), until DFU_CLRSTATUS.
  bool errorSurvivesRestart = false;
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
  // A reset on the bus, as a host sends it (a USB reset). After a DFU_DETACH
  // that the controller does not carry out by itself (no bitWillDetach), it
  // is what makes the controller leave and come back in DFU mode, as long as
  // it comes within wDetachTimeOut; true then. Any other reset changes nothing.
  bool busReset();

  eMode mode() const;
  BrevikArcPersonality personality() const;
  void setPersonality(const BrevikArcPersonality& p);
  void setFaults(const BrevikArcFaults& f);
  // The mode switches the controller has made.
  unsigned modeSwitches() const;

  // Every download the controller saw closed, in order, as received.
  std::vector<std::vector<std::uint8_t>> downloadedImages() const;
  // The last complete secondary image by index.
  std::map<std::uint8_t, std::vector<std::uint8_t>> customImages() const;
  // The DFU state as the controller holds it now (DFU 1.1 numbering).
  std::uint8_t dfuState() const;
  // Called with each request before the controller handles it, on the
  // requesting thread and without the controller's lock held.
  void setRequestObserver(std::function<void(const SimControlRequest&)> observer);

  // The descriptors of a mode, as the device sends them.
  std::vector<std::uint8_t> deviceDescriptor(eMode mode) const;
  std::vector<std::uint8_t> configurationBlock(eMode mode) const;

  // SimUSBDevice
  iokit::SimEnumeration enumerate() override;
  IOReturn controlRequest(SimControlRequest& request) override;
  using iokit::SimUSBDevice::onDetach; // the bus's call; the request handler below has its own

protected:
  BrevikArc(BrevikArcPersonality personality, BrevikArcFaults faults);

  // Registers the handler of a request in a mode; a request without one stalls.
  void on(eMode mode, std::uint8_t bmRequestType, std::uint8_t bRequest, Handler handler);
  // Leaves the bus right after the present reply and comes back in `to`
  // after the re-enumeration delay (unless the faults say it does not).
  void switchMode(eMode to);
  // The two halves of a switch: the model's own record (lock held), then the
  // bus's detach and attach, which take the bus's lock and ask the model for
  // its descriptors.
  struct Switch {
    std::shared_ptr<iokit::SimBus> bus;
    bool comesBack = false;
  };
  Switch recordSwitchLocked(eMode to);
  void applySwitch(const Switch& s);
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
  IOReturn onDFUDetach(SimControlRequest& r);

  // The DFU machine (DFU mode).
  IOReturn onDownload(SimControlRequest& r);
  IOReturn onDFUGetStatus(SimControlRequest& r);
  IOReturn onDFUGetState(SimControlRequest& r);
  IOReturn onAbort(SimControlRequest& r);
  IOReturn onClearStatus(SimControlRequest& r);
  // Vendor request index + 0x1C: one block of secondary image `index`
  // (refused in dfuERROR, as a download is).
  IOReturn onWriteCustomBlock(SimControlRequest& r, std::uint8_t index);
  // Moves on what time alone moves on (manifestation).
  void advanceDFU();
  // A request the DFU machine does not take: dfuERROR and a stall.
  IOReturn dfuFail();
  // Whether the controller answers nothing now (silentManifestation).
  bool silentNow();
  void enterDFUIdle();

  static IOReturn reply(SimControlRequest& r, const std::vector<std::uint8_t>& bytes);

  // The descriptors of a mode, with the lock held.
  std::vector<std::uint8_t> deviceDescriptorOf(eMode mode) const;
  std::vector<std::uint8_t> configurationBlockOf(eMode mode) const;

  // Guards everything below; handlers run with it held (and call nothing
  // that takes it again). Not held while the model leaves the bus.
  mutable std::mutex m_mutex;
  BrevikArcPersonality m_personality;
  BrevikArcFaults m_faults;
  eMode m_mode;
  eMode m_nextMode;
  unsigned m_modeSwitches = 0;
  std::vector<unsigned> m_faultHits;
  std::weak_ptr<iokit::SimBus> m_bus;
  std::map<std::tuple<eMode, std::uint8_t, std::uint8_t>, Handler> m_handlers;
  std::function<void(const SimControlRequest&)> m_observer;

  // The DFU machine.
  std::uint8_t m_dfuState = 2;  // dfuIDLE
  std::uint8_t m_dfuStatus = 0; // OK
  std::vector<std::uint8_t> m_download;
  int m_lastBlock = -1;          // number of the last block taken, -1 before the first
  unsigned m_busyLeft = 0;       // dfuDNBUSY replies still due for the present block
  libsystem::clock::time_point m_busyUntil{};
  libsystem::clock::time_point m_detachUntil{}; // appDETACH waits for a bus reset until then
  bool m_manifesting = false;    // manifestation started
  bool m_manifested = false;     // a tolerant device has finished it
  libsystem::clock::time_point m_manifestStart{}, m_manifestUntil{};
  bool m_blockErrorDone = false;  // errorAtBlock has struck
  bool m_keepError = false;       // the next enumeration keeps dfuERROR and its status
  bool m_firmwarePending = false; // the new firmware runs from the next restart
  std::vector<std::vector<std::uint8_t>> m_downloaded;
  std::map<std::uint8_t, std::vector<std::uint8_t>> m_customPartial, m_customImages;
  std::map<std::uint8_t, int> m_customLastBlock;
  std::map<std::uint8_t, bool> m_customPending;
};

} // namespace QZ::SIM
