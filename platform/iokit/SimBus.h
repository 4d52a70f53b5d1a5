#pragma once
// The simulated USB bus: a USB host whose devices are models in this process.
// Devices attach and detach on the platform clock; every enumeration gets
// fresh services (never a reused number); the device descriptor's numbers
// and the configuration blocks are read when a device enumerates, so the
// getters cause no bus traffic; every control request is recorded in a
// transcript. A request longer than the host carries
// (kMaxControlTransferLength) is refused and never reaches the bus. Thread-safe: any thread may scan and send requests while
// another does.

#include "iokit/USBHost.h"
#include "libsystem/Clock.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace iokit {

// One control request as a simulated device sees it. `data` holds wLength
// bytes: the bytes sent (host to device) or room for the reply.
struct SimControlRequest {
  UInt8 bmRequestType = 0;
  UInt8 bRequest = 0;
  UInt16 wValue = 0;
  UInt16 wIndex = 0;
  UInt16 wLength = 0;
  UInt8* data = nullptr;
  UInt32 lenDone = 0; // set by the device: bytes taken or returned (at most wLength)
  bool isIn() const { return (bmRequestType & 0x80) != 0; }
};

// Registry properties of the HID face of a device; an absent value is left
// out of the registry.
struct SimHIDProperties {
  std::optional<UInt16> vendorId, productId, versionNumber;
  std::optional<std::string> manufacturer, product, serialNumber;
};

// What the bus learns of a device when it enumerates.
struct SimEnumeration {
  std::vector<UInt8> deviceDescriptor;            // as the device sends it (18 bytes when sound)
  std::vector<std::vector<UInt8>> configurations; // blocks by index, as the device sends them
  std::string manufacturer, product, serial;      // string properties of the USB service
  std::optional<SimHIDProperties> hid;            // a HID interface: an IOHIDDevice service too
  std::string driverClass;                        // a kernel driver's service class, or empty
};

// A device model. Its calls come without the bus lock held; a model may
// attach or detach itself from inside a request.
class SimUSBDevice {
public:
  virtual ~SimUSBDevice() = default;
  // Called each time the device enters the bus.
  virtual SimEnumeration enumerate() = 0;
  // One request on the default pipe of the present enumeration.
  virtual IOReturn controlRequest(SimControlRequest& request) = 0;
  // A call of the kernel driver's user client (the driver service's).
  virtual IOReturn userClientCall(UInt32 selector, const void* input, std::size_t inputSize, void* output,
                                  std::size_t* outputSize);
  // Called when the device has left the bus.
  virtual void onDetach() {}
};

// One control request as the bus saw it.
struct SimTranscriptEntry {
  libsystem::clock::time_point time;
  std::thread::id thread;
  io_service_t service = 0;
  const SimUSBDevice* device = nullptr;
  UInt8 bmRequestType = 0, bRequest = 0;
  UInt16 wValue = 0, wIndex = 0, wLength = 0;
  std::vector<UInt8> data;  // host to device: the first bytes sent (at most kKeptBytes)
  UInt64 dataDigest = 0;    // host to device: digest of all wLength bytes sent
  std::vector<UInt8> reply; // device to host: the first bytes returned (at most kKeptBytes)
  UInt32 lenDone = 0;
  IOReturn status = kIOReturnSuccess;
  static constexpr std::size_t kKeptBytes = 64;
};

// FNV-1a, 64 bits: the transcript's digest of request data.
UInt64 simDigest(const void* data, std::size_t size);

class SimBus final : public USBHost {
public:
  using duration = libsystem::clock::duration;

  // Made with std::make_shared (as install() does): its services and its
  // timer reach it through weak references.
  SimBus();
  ~SimBus() override;
  const char* name() const override { return "sim"; }

  // Makes a new, empty bus the process's USB host.
  static std::shared_ptr<SimBus> install();

  // The device enters the bus after the delay (at once for 0). A device
  // already present, or already due to attach, is not attached twice.
  void attach(std::shared_ptr<SimUSBDevice> device, duration delay = duration::zero());
  // The device leaves the bus after the delay. With delay 0 from inside one
  // of the device's requests, it leaves right after that request's reply.
  void detach(const SimUSBDevice* device, duration delay = duration::zero());
  // Pulls the device out now and drops its pending arrivals.
  void unplug(const SimUSBDevice* device);
  bool isAttached(const SimUSBDevice* device);
  // The present service of a class for the device, 0 when none.
  io_service_t serviceOf(const SimUSBDevice* device, const char* className = kIOUSBDeviceClassName);
  // How many times the device has enumerated.
  unsigned enumerations(const SimUSBDevice* device) const;

  // Applies the attaches and detaches that are due (every entry point does).
  void pump();
  std::size_t pendingEvents() const;

  std::vector<SimTranscriptEntry> transcript() const;
  void clearTranscript();

  // Without it no registry connection can be made (a host that did not start).
  void setRegistryAvailable(bool available);

  // Used by the bus's services.
  IOReturn deviceRequest(const std::shared_ptr<SimUSBDevice>& device, io_service_t service,
                         const std::atomic<bool>& present, IOUSBDevRequest& request);

protected:
  bool started() override;
  void refresh() override { pump(); }

private:
  struct Event {
    libsystem::clock::time_point due;
    std::uint64_t seq;
    bool attach;
    std::shared_ptr<SimUSBDevice> device;
  };
  struct Present;
  // What the timer thread shares with the bus; it outlives the bus when the
  // last reference to the bus goes on the timer thread.
  struct Timer {
    std::mutex mutex;
    std::condition_variable cv;
    // Also read without the mutex, by the platform clock.
    std::atomic<bool> stop{false};
    std::atomic<bool> kicked{false};
  };

  void schedule(Event e);
  void applyAttach(const std::shared_ptr<SimUSBDevice>& device);
  void applyDetach(const SimUSBDevice* device);
  std::optional<libsystem::clock::time_point> nextDue() const;
  static void timerLoop(std::weak_ptr<SimBus> bus, std::shared_ptr<Timer> timer);

  mutable std::mutex m_mutex;
  std::shared_ptr<Timer> m_timerState = std::make_shared<Timer>();
  std::vector<Event> m_events;
  std::uint64_t m_seq = 0;
  std::map<const SimUSBDevice*, std::shared_ptr<Present>> m_present;
  // How often each device still alive has entered the bus (a device object
  // that is gone drops out, so a new one at its address starts at 0).
  std::vector<std::pair<std::weak_ptr<const SimUSBDevice>, unsigned>> m_enumerations;
  std::vector<SimTranscriptEntry> m_transcript;
  bool m_registryAvailable = true;
  std::thread m_timer;
  std::mutex m_pumpMutex; // one pump at a time keeps events in order; not taken again by its own thread
};

} // namespace iokit
