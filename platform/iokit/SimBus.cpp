/*
 * Simulates a USB bus in memory: device models are attached and detached at times on the platform
 * clock, appear as registry services and answer control requests. Moves go into an event queue,
 * and the pump applies those that are due, on the calling thread or on a timer thread started for
 * the first delayed move. Requests run the pump before and after the device answers and are
 * recorded in a transcript. m_pumpMutex lets one thread at a time change the bus, while m_mutex
 * guards the data briefly and is not held while device code or notifications run. Thread-local
 * state keeps nested calls from deadlocking.
 */
#include "iokit/SimBus.h"

#include "corefoundation/CFNumber.h"
#include "corefoundation/CFString.h"
#include "iokit/IOHIDKeys.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace iokit {

using namespace corefoundation;
namespace clk = libsystem::clock;

namespace {

// Depth of device requests on this thread: zero-delay moves made by a device
// while it answers wait until the reply has gone out.
thread_local int t_requestDepth = 0;
// The bus whose pump runs on this thread, if any.
thread_local const SimBus* t_pumping = nullptr;

// Restores the earlier value instead of null, so when the pump of one bus leads into that of
// another, the outer bus is marked again once the inner one ends.
struct PumpingHere {
  explicit PumpingHere(const SimBus* bus) : saved(t_pumping) { t_pumping = bus; }
  ~PumpingHere() { t_pumping = saved; }
  const SimBus* saved;
};

// Bytes 0x34 0x12 give 0x1234. A descriptor too short for both bytes gives 0 instead of a read
// past its end.
UInt16 le16(const std::vector<UInt8>& d, std::size_t at) {
  return d.size() >= at + 2 ? static_cast<UInt16>(d[at] | (d[at + 1] << 8)) : 0;
}

// Refers to the bus weakly, as services can outlive it; a request made after the bus is gone gets
// kIOReturnNoDevice.
class SimUSBBackend final : public ServiceBackend {
public:
  SimUSBBackend(std::weak_ptr<SimBus> bus, std::shared_ptr<SimUSBDevice> device, SimEnumeration e)
      : m_bus(std::move(bus)), m_device(std::move(device)), m_enum(std::move(e)) {}

  bool isUSBDevice() const override { return true; }
  // Offsets 8, 10 and 12 are those of idVendor, idProduct and bcdDevice in a standard USB device
  // descriptor.
  UInt16 vendorId() const override { return le16(m_enum.deviceDescriptor, 8); }
  UInt16 productId() const override { return le16(m_enum.deviceDescriptor, 10); }
  UInt16 releaseNumber() const override { return le16(m_enum.deviceDescriptor, 12); }

  IOReturn configurationBlock(UInt8 index, std::shared_ptr<const std::vector<UInt8>>& block) override {
    if (!present) return kIOReturnNoDevice;
    if (index >= m_enum.configurations.size()) return kIOUSBConfigNotFound;
    // Each call makes a fresh copy, owned by the caller's pointer, so the block stays valid after
    // a detach.
    block = std::make_shared<const std::vector<UInt8>>(m_enum.configurations[index]);
    return kIOReturnSuccess;
  }

  IOReturn deviceRequest(IOUSBDevRequest& request) override {
    auto bus = m_bus.lock();
    if (!bus) return kIOReturnNoDevice;
    return bus->deviceRequest(m_device, service, present, request);
  }

  // Atomic because a detach on one thread clears it while a request on another reads it. It never
  // becomes true again: a new attach makes a new backend.
  std::atomic<bool> present{true};
  std::atomic<io_service_t> service{0};

private:
  std::weak_ptr<SimBus> m_bus;
  std::shared_ptr<SimUSBDevice> m_device;
  SimEnumeration m_enum;
};

class SimDriverBackend final : public ServiceBackend {
public:
  explicit SimDriverBackend(std::shared_ptr<SimUSBDevice> device) : m_device(std::move(device)) {}

  IOReturn openUserClient(UInt32 type) override {
    if (!present) return kIOReturnNoDevice;
    return type == 0 ? kIOReturnSuccess : kIOReturnBadArgument;
  }

  IOReturn callMethod(UInt32 selector, const UInt64*, UInt32, const void* inputStruct, std::size_t inputStructCnt,
                      UInt64*, UInt32* outputCnt, void* outputStruct, std::size_t* outputStructCnt) override {
    if (!present) return kIOReturnNoDevice;
    if (outputCnt) *outputCnt = 0;
    // Room for the output is what the caller states; without a count it is 0 and the device gets
    // an empty buffer.
    std::size_t room = outputStructCnt ? *outputStructCnt : 0;
    // The device writes into a buffer of its own, so that it cannot overrun the caller's.
    std::vector<UInt8> out(room);
    std::size_t size = room;
    IOReturn r = m_device->userClientCall(selector, inputStruct, inputStructCnt, out.data(), &size);
    // A device may state more than it was given room for: with room for 16 bytes and a stated 64,
    // just 16 are copied and reported. On failure nothing is copied and the count becomes 0.
    size = std::min(size, room);
    if (r == kIOReturnSuccess && outputStruct && size) std::memcpy(outputStruct, out.data(), size);
    if (outputStructCnt) *outputStructCnt = r == kIOReturnSuccess ? size : 0;
    return r;
  }

  std::atomic<bool> present{true};

private:
  std::shared_ptr<SimUSBDevice> m_device;
};

class SimPlainBackend final : public ServiceBackend {};

// The caller owns the returned dictionary and releases it. A property without a value is left out
// altogether, so a reader can tell a missing id from an id of 0.
CFMutableDictionaryRef makeHIDProperties(const SimHIDProperties& h) {
  CFMutableDictionaryRef d =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  auto num = [&](const char* key, const std::optional<UInt16>& v) {
    if (!v) return;
    // Widened first, because CFNumberCreate reads four bytes through the pointer for this number
    // type and the source has two.
    SInt32 x = *v;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &x);
    CFDictionarySetValue(d, CFSTR(key), n);
    CFRelease(n);
  };
  auto str = [&](const char* key, const std::optional<std::string>& v) {
    if (!v) return;
    // Text that is not valid UTF-8 yields no string, and the key is then left out.
    if (CFStringRef s = CFStringCreateWithCString(nullptr, v->c_str(), kCFStringEncodingUTF8)) {
      CFDictionarySetValue(d, CFSTR(key), s);
      CFRelease(s);
    }
  };
  num(kIOHIDVendorIDKey, h.vendorId);
  num(kIOHIDProductIDKey, h.productId);
  num(kIOHIDVersionNumberKey, h.versionNumber);
  str(kIOHIDManufacturerKey, h.manufacturer);
  str(kIOHIDProductKey, h.product);
  str(kIOHIDSerialNumberKey, h.serialNumber);
  return d;
}

} // namespace

IOReturn SimUSBDevice::userClientCall(UInt32, const void*, std::size_t, void*, std::size_t* outputSize) {
  if (outputSize) *outputSize = 0;
  return kIOReturnUnsupported;
}

// The 64-bit FNV-1a hash: each byte is mixed in before the multiplication, so the order of bytes
// counts. With size 0 the pointer is not read and the starting value comes back.
UInt64 simDigest(const void* data, std::size_t size) {
  UInt64 h = 0xcbf29ce484222325ull;
  auto* p = static_cast<const UInt8*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// One attached device with what was published for it. The entries of classes and services match by
// index, which serviceOf relies on.
struct SimBus::Present {
  std::shared_ptr<SimUSBDevice> device;
  std::vector<io_service_t> services; // USB service first
  std::vector<std::string> classes;
  std::shared_ptr<SimUSBBackend> usb;
  std::shared_ptr<SimDriverBackend> driver;
};

SimBus::SimBus() = default;

SimBus::~SimBus() {
  {
    std::lock_guard<std::mutex> lock(m_timerState->mutex);
    // Set under the timer's mutex, so the timer thread cannot check the flag, miss the change and
    // then sleep through the notification.
    m_timerState->stop = true;
  }
  m_timerState->cv.notify_all();
  if (m_timer.joinable()) {
    // The last reference can be dropped on the timer thread itself, where a join would wait for
    // its own end. The detached thread still shares the Timer state, so that outlives the bus.
    if (m_timer.get_id() == std::this_thread::get_id()) m_timer.detach(); // it ends on its own
    else m_timer.join();
  }
  // Backends held by the registry may remain; clearing their flags makes them refuse further
  // calls.
  for (auto& [dev, p] : m_present) {
    if (p->usb) p->usb->present = false;
    if (p->driver) p->driver->present = false;
  }
}

std::shared_ptr<SimBus> SimBus::install() {
  auto bus = std::make_shared<SimBus>();
  installUSBHost(bus);
  return bus;
}

bool SimBus::started() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_registryAvailable;
}

void SimBus::setRegistryAvailable(bool available) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_registryAvailable = available;
}

// Queues the event, wakes the timer so that it recomputes its wait, then pumps on this thread.
// During a device's answer the pump is left to the end of deviceRequest. The sequence number is
// given under the lock and keeps events with equal times in order of scheduling.
void SimBus::schedule(Event e) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    e.seq = m_seq++;
    bool delayed = e.due > clk::now();
    m_events.push_back(std::move(e));
    // Delayed moves also happen when nobody looks at the bus (for watchers).
    if (delayed && !m_timer.joinable() && !weak_from_this().expired()) {
      clk::announceUser(); // the timer waits on the platform clock
      m_timer = std::thread(timerLoop, std::weak_ptr<SimBus>(std::static_pointer_cast<SimBus>(shared_from_this())),
                            m_timerState);
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_timerState->mutex);
    m_timerState->kicked = true;
  }
  m_timerState->cv.notify_all();
  if (t_requestDepth == 0) pump();
}

void SimBus::attach(std::shared_ptr<SimUSBDevice> device, duration delay) {
  if (!device) return;
  schedule(Event{clk::now() + delay, 0, true, std::move(device)});
}

// The bare pointer is only compared, never followed, until an owner is found among the attached
// devices or in the queue. So a detach in 3 s can follow an attach due in 2 s that has not
// happened yet. For an unknown device nothing is queued.
void SimBus::detach(const SimUSBDevice* device, duration delay) {
  if (!device) return;
  std::shared_ptr<SimUSBDevice> keep;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto p = m_present.find(device); p != m_present.end()) keep = p->second->device;
    for (auto& e : m_events)
      if (!keep && e.device.get() == device) keep = e.device;
  }
  if (!keep) return;
  schedule(Event{clk::now() + delay, 0, false, std::move(keep)});
}

// Takes effect at once and also cancels the device's queued moves, so an attach still pending does
// not bring it back later.
void SimBus::unplug(const SimUSBDevice* device) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.erase(std::remove_if(m_events.begin(), m_events.end(),
                                  [&](const Event& e) { return e.device.get() == device; }),
                   m_events.end());
  }
  // This thread already holds m_pumpMutex here, and locking it again would deadlock. Other threads
  // wait below until the running pump ends.
  if (t_pumping == this) { // from a device or notification of this thread's pump
    applyDetach(device);
    return;
  }
  std::lock_guard<std::mutex> pumpLock(m_pumpMutex);
  PumpingHere here(this);
  applyDetach(device);
}

// Pumps first, so a move that has come due counts even if nothing has applied it yet.
bool SimBus::isAttached(const SimUSBDevice* device) {
  pump();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_present.count(device) != 0;
}

io_service_t SimBus::serviceOf(const SimUSBDevice* device, const char* className) {
  pump();
  std::lock_guard<std::mutex> lock(m_mutex);
  auto p = m_present.find(device);
  if (p == m_present.end()) return 0;
  for (std::size_t i = 0; i < p->second->classes.size(); ++i)
    if (p->second->classes[i] == className) return p->second->services[i];
  return 0;
}

// Counts attaches, also past ones, as long as the device object lives; a device never attached
// gives 0.
unsigned SimBus::enumerations(const SimUSBDevice* device) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& [d, n] : m_enumerations)
    if (d.lock().get() == device) return n;
  return 0;
}

std::size_t SimBus::pendingEvents() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events.size();
}

void SimBus::pump() {
  // Called again from inside this thread's pump (a device model attaching
  // itself, a notification looking at the bus): the running pump takes the
  // new events in order before it returns.
  if (t_pumping == this) return;
  std::lock_guard<std::mutex> pumpLock(m_pumpMutex);
  PumpingHere here(this);
  // One event is taken per round and m_mutex released before it is applied, because device code
  // and notifications may call the bus. Time and queue are read anew each round, so events added
  // meanwhile are found.
  for (;;) {
    Event e;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto now = clk::now();
      auto next = m_events.end();
      for (auto it = m_events.begin(); it != m_events.end(); ++it)
        if (it->due <= now && (next == m_events.end() || std::tie(it->due, it->seq) < std::tie(next->due, next->seq)))
          next = it;
      if (next == m_events.end()) return;
      e = std::move(*next);
      m_events.erase(next);
    }
    if (e.attach) applyAttach(e.device);
    else applyDetach(e.device.get());
  }
}

// Runs with m_pumpMutex held, so no other attach can slip in between the check and the insertion.
// A second attach of a present device is ignored and not counted.
void SimBus::applyAttach(const std::shared_ptr<SimUSBDevice>& device) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_present.count(device.get())) return;
  }
  SimEnumeration e = device->enumerate();
  auto p = std::make_shared<Present>();
  p->device = device;
  auto self = std::static_pointer_cast<SimBus>(weak_from_this().lock());
  // Copied out now, as the enumeration is moved into the backend below.
  auto hid = e.hid;
  std::string driverClass = e.driverClass;
  std::string manufacturer = e.manufacturer, product = e.product, serial = e.serial;
  p->usb = std::make_shared<SimUSBBackend>(self, device, std::move(e));
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entered before the services are published, so a notification that asks isAttached during
    // publication already gets true.
    m_present[device.get()] = p;
    // Entries of destroyed devices are dropped here. Matching goes through the weak pointer, so a
    // new device at a reused address does not inherit an old count.
    std::erase_if(m_enumerations, [](const auto& e) { return e.first.expired(); });
    auto e = std::find_if(m_enumerations.begin(), m_enumerations.end(),
                          [&](const auto& x) { return x.first.lock() == device; });
    if (e == m_enumerations.end()) m_enumerations.emplace_back(device, 1);
    else ++e->second;
  }
  CFMutableDictionaryRef props = makeUSBDeviceProperties(p->usb->vendorId(), p->usb->productId(),
                                                         p->usb->releaseNumber(), manufacturer, product, serial);
  io_service_t usb = publishService(kIOUSBDeviceClassName, p->usb, props);
  CFRelease(props);
  p->usb->service = usb;
  std::vector<std::pair<std::string, io_service_t>> published{{kIOUSBDeviceClassName, usb}};
  if (hid) {
    CFMutableDictionaryRef hp = makeHIDProperties(*hid);
    published.emplace_back(kIOHIDDeviceKey, publishService(kIOHIDDeviceKey, std::make_shared<SimPlainBackend>(), hp));
    CFRelease(hp);
  }
  if (!driverClass.empty()) {
    p->driver = std::make_shared<SimDriverBackend>(device);
    CFMutableDictionaryRef dp = makeUSBDeviceProperties(p->usb->vendorId(), p->usb->productId(),
                                                        p->usb->releaseNumber(), manufacturer, product, serial);
    published.emplace_back(driverClass, publishService(driverClass, p->driver, dp));
    CFRelease(dp);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& [cls, id] : published) {
    p->classes.push_back(cls);
    p->services.push_back(id);
  }
}

// The local pointer keeps the device alive through onDetach after the map has let it go. The flags
// are cleared before the services end, so a request made from a termination notification already
// finds the device gone.
void SimBus::applyDetach(const SimUSBDevice* device) {
  std::shared_ptr<Present> p;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_present.find(device);
    if (it == m_present.end()) return;
    p = it->second;
    m_present.erase(it);
  }
  if (p->usb) p->usb->present = false;
  if (p->driver) p->driver->present = false;
  for (io_service_t s : p->services) terminateService(s);
  p->device->onDetach();
}

std::optional<clk::time_point> SimBus::nextDue() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_events.empty()) return std::nullopt;
  return std::min_element(m_events.begin(), m_events.end(),
                          [](const Event& a, const Event& b) { return a.due < b.due; })
      ->due;
}

// Holds the bus only while pumping and asking for the next due time, and just the Timer state
// while asleep; a lasting reference here would keep the bus from ever being destroyed.
void SimBus::timerLoop(std::weak_ptr<SimBus> bus, std::shared_ptr<Timer> timer) {
  clk::arriveAsUser();
  for (;;) {
    std::optional<clk::time_point> due;
    {
      auto self = bus.lock();
      if (!self) return;
      self->pump();
      due = self->nextDue();
    } // the bus may end here, on this thread; its destructor lets the thread go
    {
      // A wait on the platform clock, so that its manual face wakes it; it
      // ends before the thread moves on.
      clk::Wait wait(
          due ? *due : clk::kNever, [timer] { timer->cv.notify_all(); },
          [timer] { return timer->stop.load() || timer->kicked.load(); });
      std::unique_lock<std::mutex> lock(timer->mutex);
      auto woken = [&] { return timer->stop || timer->kicked || (due && wait.due()); };
      while (!woken()) {
        const auto left = wait.realTimeout();
        // The largest duration means no deadline. Passed to wait_for, it could overflow when added
        // to the current time.
        if (left == clk::duration::max()) timer->cv.wait(lock);
        else timer->cv.wait_for(lock, left);
      }
    }
    std::lock_guard<std::mutex> lock(timer->mutex);
    // Cleared before the loop pumps again. schedule queues its event before it sets the flag, so
    // an event whose wake-up is cleared here is still found by that pump.
    timer->kicked = false;
    if (timer->stop) return;
  }
}

IOReturn SimBus::deviceRequest(const std::shared_ptr<SimUSBDevice>& device, io_service_t service,
                               const std::atomic<bool>& present, IOUSBDevRequest& request) {
  // Due moves come first, so a device whose detach time has passed refuses the request. Nested
  // requests skip this and leave moves to the outermost one.
  if (t_requestDepth == 0) pump();
  // Refused by the host, as libusb refuses it: nothing reaches the bus.
  if (request.wLength > maxControlTransferLength()) return kIOReturnBadArgument;
  SimTranscriptEntry e;
  e.time = clk::now();
  e.thread = std::this_thread::get_id();
  e.service = service;
  e.device = device.get();
  e.bmRequestType = request.bmRequestType;
  e.bRequest = request.bRequest;
  e.wValue = request.wValue;
  e.wIndex = request.wIndex;
  e.wLength = request.wLength;
  // Bit 7 of bmRequestType gives the direction: 0xC0 reads from the device, 0x40 writes to it.
  bool in = (request.bmRequestType & 0x80) != 0;
  if (!in && request.wLength) {
    auto* bytes = static_cast<const UInt8*>(request.pData);
    e.dataDigest = simDigest(bytes, request.wLength);
    // The digest covers the whole payload, while the entry keeps only its first kKeptBytes bytes.
    e.data.assign(bytes, bytes + std::min<std::size_t>(request.wLength, SimTranscriptEntry::kKeptBytes));
  } else if (!in) {
    e.dataDigest = simDigest(nullptr, 0);
  }

  // A request to a detached device is still recorded, with its status, but the device model is not
  // called.
  if (!present) {
    e.status = kIOReturnNoDevice;
  } else {
    // The device works on a buffer of its own: whatever it does, it cannot
    // write past the caller's wLength bytes.
    std::vector<UInt8> buffer(request.wLength);
    if (!in && request.wLength) std::memcpy(buffer.data(), request.pData, request.wLength);
    SimControlRequest r;
    r.bmRequestType = request.bmRequestType;
    r.bRequest = request.bRequest;
    r.wValue = request.wValue;
    r.wIndex = request.wIndex;
    r.wLength = request.wLength;
    r.data = buffer.data();
    ++t_requestDepth;
    e.status = device->controlRequest(r);
    --t_requestDepth;
    // A device that reports 64 bytes for a wLength of 8 counts as 8, which bounds the copies
    // below. On failure the caller's buffer and wLenDone stay as they were.
    e.lenDone = std::min<UInt32>(r.lenDone, request.wLength);
    if (in) e.reply.assign(buffer.begin(), buffer.begin() + std::min<std::size_t>(e.lenDone, SimTranscriptEntry::kKeptBytes));
    if (e.status == kIOReturnSuccess) {
      if (in && e.lenDone) std::memcpy(request.pData, buffer.data(), e.lenDone);
      request.wLenDone = e.lenDone;
    }
  }
  IOReturn status = e.status;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded once the device has answered, so a request made from inside that answer appears
    // ahead of the outer one.
    m_transcript.push_back(std::move(e));
  }
  // The reply is already in the caller's buffer, so moves the device made while answering can now
  // be applied.
  if (t_requestDepth == 0) pump();
  return status;
}

std::vector<SimTranscriptEntry> SimBus::transcript() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_transcript;
}

void SimBus::clearTranscript() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_transcript.clear();
}

} // namespace iokit
