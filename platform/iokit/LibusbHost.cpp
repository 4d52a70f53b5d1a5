/*
 * Mirrors the devices libusb lists into the service registry and carries their control requests. A
 * refresh compares the current list with the enumerations already known, publishes services for
 * new ones and terminates those of devices that have gone. Each USB service has a backend that
 * opens its device on first need, keeps the handle for later calls and lets one call at a time use
 * it. The libusb context is shared by the host and these backends, so it is closed only after the
 * last of them is gone. If libusb does not start, there is no context and a refresh does nothing.
 */
#include "iokit/LibusbHost.h"

#include "corefoundation/CFString.h"
#include "iokit/IOHIDKeys.h"
#include "libsystem/Clock.h"
#include "libsystem/StandardLines.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

namespace iokit {

// Timeouts and stalls get the USB-specific codes, not the general ones. Codes without a case,
// LIBUSB_ERROR_OTHER among them, end as kIOReturnError, so a failure never reads as success.
IOReturn ioReturnFromLibusb(int e) {
  switch (e) {
  case LIBUSB_SUCCESS: return kIOReturnSuccess;
  case LIBUSB_ERROR_IO: return kIOReturnIOError;
  case LIBUSB_ERROR_INVALID_PARAM: return kIOReturnBadArgument;
  case LIBUSB_ERROR_ACCESS: return kIOReturnNotPrivileged;
  case LIBUSB_ERROR_NO_DEVICE: return kIOReturnNoDevice;
  case LIBUSB_ERROR_NOT_FOUND: return kIOReturnNotFound;
  case LIBUSB_ERROR_BUSY: return kIOReturnBusy;
  case LIBUSB_ERROR_TIMEOUT: return kIOUSBTransactionTimeout;
  case LIBUSB_ERROR_OVERFLOW: return kIOReturnOverrun;
  case LIBUSB_ERROR_PIPE: return kIOUSBPipeStalled;
  case LIBUSB_ERROR_INTERRUPTED: return kIOReturnAborted;
  case LIBUSB_ERROR_NO_MEM: return kIOReturnNoMemory;
  case LIBUSB_ERROR_NOT_SUPPORTED: return kIOReturnUnsupported;
  default: return kIOReturnError;
  }
}

namespace {

// libusb's context, kept alive by the host and by every device of it.
struct Context {
  // Stays null when the start failed, and the destructor then skips libusb_exit, which would
  // otherwise act on the default context.
  libusb_context* ctx = nullptr;
  ~Context() {
    if (ctx) libusb_exit(ctx);
  }
};

// A control transfer waits at most this long on the platform clock.
constexpr auto kTransferTimeout = std::chrono::seconds(5);

// Converts the platform-clock limit to real milliseconds at each call, so a change of clock rate
// takes effect on the next transfer. The floor of 1 matters because libusb takes 0 as no timeout
// at all: a limit that shrinks to 0.4 ms would round down to 0 and could wait forever.
unsigned timeoutMs() {
  auto real = std::chrono::duration_cast<std::chrono::milliseconds>(libsystem::clock::toReal(kTransferTimeout));
  return static_cast<unsigned>(std::max<long long>(1, real.count()));
}

// Holds its own reference on the libusb device, so it outlives the device list it was found in.
// m_mutex guards the handle, the claimed interfaces and the refusal flag, and is held during
// transfers.
class LibusbBackend final : public ServiceBackend {
public:
  LibusbBackend(std::shared_ptr<Context> ctx, libusb_device* dev, const libusb_device_descriptor& d)
      : m_ctx(std::move(ctx)), m_dev(libusb_ref_device(dev)), m_desc(d) {}

  // The order matters: interfaces are released while the handle is open, the handle is closed
  // before the device reference is dropped, and m_ctx goes last, as members are destroyed after
  // this body.
  ~LibusbBackend() override {
    if (m_handle) {
      for (int i : m_claimed) libusb_release_interface(m_handle, i);
      libusb_close(m_handle);
    }
    libusb_unref_device(m_dev);
  }

  bool isUSBDevice() const override { return true; }
  UInt16 vendorId() const override { return m_desc.idVendor; }
  UInt16 productId() const override { return m_desc.idProduct; }
  UInt16 releaseNumber() const override { return m_desc.bcdDevice; }

  IOReturn configurationBlock(UInt8 index, std::shared_ptr<const std::vector<UInt8>>& block) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (IOReturn r = open(); r != kIOReturnSuccess) return r;
    // The header first, for wTotalLength; then the whole block, kept as far
    // as it came.
    UInt8 head[9] = {};
    // The descriptor type goes in the high byte of wValue and the index in the low byte: type 2
    // with index 1 gives 0x0201.
    int n = libusb_control_transfer(m_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                    static_cast<UInt16>((LIBUSB_DT_CONFIG << 8) | index), 0, head, sizeof head,
                                    timeoutMs());
    if (n < 0) return ioReturnFromLibusb(n);
    // wTotalLength occupies bytes 2 and 3, so a shorter reply cannot tell the size of the block.
    if (n < 4) return kIOUSBConfigNotFound;
    UInt16 total = static_cast<UInt16>(head[2] | (head[3] << 8));
    // Never smaller than the first reply: a total of 0 after a 9-byte header still gives a 9-byte
    // buffer. For a header giving 0x22 0x00 the buffer is 34 bytes.
    std::vector<UInt8> all(std::max<UInt16>(total, static_cast<UInt16>(n)));
    n = libusb_control_transfer(m_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                static_cast<UInt16>((LIBUSB_DT_CONFIG << 8) | index), 0, all.data(),
                                static_cast<UInt16>(all.size()), timeoutMs());
    if (n < 0) return ioReturnFromLibusb(n);
    all.resize(static_cast<std::size_t>(n));
    block = std::make_shared<const std::vector<UInt8>>(std::move(all));
    return kIOReturnSuccess;
  }

  IOReturn checkAccess() override {
    std::optional<AccessRefusal> refusal;
    IOReturn r = kIOReturnSuccess;
    {
      // The lock covers only the opening and the filling of the refusal. Printing and reporting
      // come after it, so a slow reader or a handler that calls back into this backend does not
      // meet a held mutex.
      std::lock_guard<std::mutex> lock(m_mutex);
      r = open();
      if (r != kIOReturnNotPrivileged) return kIOReturnSuccess; // other failures show in the requests
      if (!m_refusalReported) {
        // Once per enumeration: every scan comes back here.
        m_refusalReported = true;
        refusal.emplace();
        refusal->bus = libusb_get_bus_number(m_dev);
        refusal->device = libusb_get_device_address(m_dev);
        refusal->vendorId = m_desc.idVendor;
        refusal->productId = m_desc.idProduct;
        char node[32];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", refusal->bus, refusal->device);
        refusal->node = node;
      }
    }
    if (refusal) {
      // The whole remedy on the line: a program started from a launcher
      // has no README beside it. The rule file is the one the program's
      // notice and the README name.
      libsystem::printErrorLine(
          "USB device on bus %d, device %d (product id 0x%04x) cannot be opened: permission denied on %s; "
          "to give the user at the seat access, put the line %s into /etc/udev/rules.d/70-brevik-arc.rules, "
          "run \"sudo udevadm control --reload-rules && sudo udevadm trigger\" and replug the device",
          refusal->bus, refusal->device, refusal->productId, refusal->node.c_str(),
          accessRuleLine(refusal->vendorId, refusal->productId).c_str());
      reportAccessRefusal(*refusal);
    }
    return r;
  }

  IOReturn deviceRequest(IOUSBDevRequest& req) override {
    // libusb refuses these itself; no device is opened for them.
    if (req.wLength > kMaxControlTransferLength) return kIOReturnBadArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (IOReturn r = open(); r != kIOReturnSuccess) return r;
    // The low five bits name the recipient: 0x21 addresses an interface, 0xC0 the device. The
    // interface number is the low byte of wIndex. A claim is made once and remembered; a failed
    // one is not, so the next request tries again.
    if ((req.bmRequestType & 0x1F) == LIBUSB_RECIPIENT_INTERFACE) {
      int iface = req.wIndex & 0xFF;
      if (!m_claimed.count(iface)) {
        int r = libusb_claim_interface(m_handle, iface);
        if (r != LIBUSB_SUCCESS) return ioReturnFromLibusb(r);
        m_claimed.insert(iface);
      }
    }
    int n = libusb_control_transfer(m_handle, req.bmRequestType, req.bRequest, req.wValue, req.wIndex,
                                    static_cast<unsigned char*>(req.pData), req.wLength, timeoutMs());
    if (n < 0) return ioReturnFromLibusb(n);
    req.wLenDone = static_cast<UInt32>(n);
    return kIOReturnSuccess;
  }

private:
  // The caller holds m_mutex. A failed open leaves the handle null, so the next call tries afresh,
  // for instance after the access rights have changed.
  IOReturn open() {
    if (m_handle) return kIOReturnSuccess;
    int r = libusb_open(m_dev, &m_handle);
    if (r != LIBUSB_SUCCESS) {
      m_handle = nullptr;
      return ioReturnFromLibusb(r);
    }
    // A later claim then detaches a kernel driver from the interface, and the release gives it
    // back.
    libusb_set_auto_detach_kernel_driver(m_handle, 1);
    return kIOReturnSuccess;
  }

  std::shared_ptr<Context> m_ctx;
  libusb_device* m_dev;
  libusb_device_descriptor m_desc;
  std::mutex m_mutex;
  libusb_device_handle* m_handle = nullptr;
  std::set<int> m_claimed;
  bool m_refusalReported = false;
};

class PlainBackend final : public ServiceBackend {};

// Looks at the first configuration only, through the descriptor libusb already holds, so the
// device is not opened. If it cannot be read the answer is false and just the USB service is
// published.
bool hasHIDInterface(libusb_device* dev) {
  libusb_config_descriptor* cfg = nullptr;
  if (libusb_get_config_descriptor(dev, 0, &cfg) != LIBUSB_SUCCESS || !cfg) return false;
  bool hid = false;
  for (int i = 0; i < cfg->bNumInterfaces && !hid; ++i)
    for (int a = 0; a < cfg->interface[i].num_altsetting && !hid; ++a)
      hid = cfg->interface[i].altsetting[a].bInterfaceClass == LIBUSB_CLASS_HID;
  libusb_free_config_descriptor(cfg);
  return hid;
}

} // namespace

// An enumeration: bus, port path and address.
// Bus, port path (one byte per port, ports count from 1) and address.
using EnumerationKey = std::tuple<int, std::uint64_t, int>;

struct LibusbHost::State {
  std::shared_ptr<Context> context;
  std::mutex mutex;
  std::map<EnumerationKey, std::vector<io_service_t>> known;
};

namespace {

// libusb's own log (LIBUSB_DEBUG) from whichever thread logs: through the
// stderr queue, so that a reader that stops never holds a transfer up.
void LIBUSB_CALL logLine(libusb_context*, enum libusb_log_level, const char* line) {
  if (line) libsystem::postErrorLine(line);
}

} // namespace

LibusbHost::LibusbHost(InitFunction init) : m_state(std::make_unique<State>()) {
  // Before the first context: libusb_init logs too. For every context, as
  // libusb writes nothing to stderr itself once a global handler is set.
  static std::once_flag logged;
  std::call_once(logged, [] { libusb_set_log_cb(nullptr, &logLine, LIBUSB_LOG_CB_GLOBAL); });
  auto ctx = std::make_shared<Context>();
  m_startError = init ? init(&ctx->ctx) : libusb_init(&ctx->ctx);
  // The context is cleared before the shared pointer drops it, so nothing that failed to start is
  // shut down. State keeps no context, which is what refresh checks.
  if (m_startError != 0) ctx->ctx = nullptr;
  else m_state->context = std::move(ctx);
}

LibusbHost::~LibusbHost() = default;

void LibusbHost::refresh() {
  if (!m_state->context) return;
  std::lock_guard<std::mutex> lock(m_state->mutex);
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(m_state->context->ctx, &list);
  // A failed listing leaves the known devices alone; treating it as an empty list would terminate
  // all their services.
  if (n < 0) return;
  std::set<EnumerationKey> seen;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device* dev = list[i];
    UInt8 ports[8] = {};
    // libusb returns a negative code on failure and 0 for a root hub; both become an empty path.
    int depth = std::clamp(libusb_get_port_numbers(dev, ports, sizeof ports), 0, static_cast<int>(sizeof ports));
    std::uint64_t path = 0;
    // Ports 2 then 3 give 0x0203. Eight ports of one byte each just fill the 64 bits.
    for (int k = 0; k < depth; ++k) path = path << 8 | ports[k];
    EnumerationKey key{libusb_get_bus_number(dev), path, libusb_get_device_address(dev)};
    // Marked as seen before the descriptor is read. If that read fails the device stays out of the
    // known map, and the next refresh tries it again.
    seen.insert(key);
    if (m_state->known.count(key)) continue;
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(dev, &d) != LIBUSB_SUCCESS) continue;
    std::vector<io_service_t> services;
    CFMutableDictionaryRef props = makeUSBDeviceProperties(d.idVendor, d.idProduct, d.bcdDevice, "", "", "");
    services.push_back(
        publishService(kIOUSBDeviceClassName, std::make_shared<LibusbBackend>(m_state->context, dev, d), props));
    corefoundation::CFRelease(props);
    if (hasHIDInterface(dev)) {
      CFMutableDictionaryRef hp = makeUSBDeviceProperties(d.idVendor, d.idProduct, d.bcdDevice, "", "", "");
      // The HID face carries the HID property names.
      CFMutableDictionaryRef hid = corefoundation::CFDictionaryCreateMutable(
          nullptr, 0, &corefoundation::kCFTypeDictionaryKeyCallBacks, &corefoundation::kCFTypeDictionaryValueCallBacks);
      // The two arrays pair up by position. The HID dictionary retains the number objects it is
      // given, so the source dictionary can be released afterwards.
      const char* from[] = {kUSBVendorID, kUSBProductID, kUSBDeviceReleaseNumber};
      const char* to[] = {kIOHIDVendorIDKey, kIOHIDProductIDKey, kIOHIDVersionNumberKey};
      for (int k = 0; k < 3; ++k)
        corefoundation::CFDictionarySetValue(hid, corefoundation::CFSTR(to[k]),
                                             corefoundation::CFDictionaryGetValue(hp, corefoundation::CFSTR(from[k])));
      services.push_back(publishService(kIOHIDDeviceKey, std::make_shared<PlainBackend>(), hid));
      corefoundation::CFRelease(hid);
      corefoundation::CFRelease(hp);
    }
    m_state->known.emplace(key, std::move(services));
  }
  // The 1 drops the list's reference on each device; those with a backend live on through the
  // backend's own reference.
  libusb_free_device_list(list, 1);
  // A replugged device has a new address, so its old key is missing from the seen set and its old
  // services end here, after the new ones were published above.
  for (auto it = m_state->known.begin(); it != m_state->known.end();) {
    if (seen.count(it->first)) {
      ++it;
      continue;
    }
    for (io_service_t s : it->second) terminateService(s);
    it = m_state->known.erase(it);
  }
}

} // namespace iokit
