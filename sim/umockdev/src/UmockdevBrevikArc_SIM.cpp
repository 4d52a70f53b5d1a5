#include "sim/UmockdevBrevikArc.h"

#include "UmockdevNodeAccess_SIM.h"

#include <iokit/IOKitLib.h>
#include <iokit/IOUSBLib.h>

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace QZ::SIM {

using namespace iokit;

namespace {

constexpr const char* kPreload = "libumockdev-preload.so.0";
constexpr int kSpeedMbps = 480;

const char* ioctlName(unsigned long request) {
  switch (request) {
  case USBDEVFS_CONTROL: return "CONTROL";
  case USBDEVFS_BULK: return "BULK";
  case USBDEVFS_RESETEP: return "RESETEP";
  case USBDEVFS_SETINTERFACE: return "SETINTERFACE";
  case USBDEVFS_SETCONFIGURATION: return "SETCONFIGURATION";
  case USBDEVFS_GETDRIVER: return "GETDRIVER";
  case USBDEVFS_SUBMITURB: return "SUBMITURB";
  case USBDEVFS_DISCARDURB: return "DISCARDURB";
  case USBDEVFS_REAPURB: return "REAPURB";
  case USBDEVFS_REAPURBNDELAY: return "REAPURBNDELAY";
  case USBDEVFS_CLAIMINTERFACE: return "CLAIMINTERFACE";
  case USBDEVFS_RELEASEINTERFACE: return "RELEASEINTERFACE";
  case USBDEVFS_CONNECTINFO: return "CONNECTINFO";
  case USBDEVFS_IOCTL: return "IOCTL";
  case USBDEVFS_RESET: return "RESET";
  case USBDEVFS_CLEAR_HALT: return "CLEAR_HALT";
  case USBDEVFS_GET_CAPABILITIES: return "GET_CAPABILITIES";
  case USBDEVFS_DISCONNECT_CLAIM: return "DISCONNECT_CLAIM";
  case USBDEVFS_GET_SPEED: return "GET_SPEED";
  default: return "other";
  }
}

// What a request's outcome on the model becomes on the wire: the status the
// kernel would give the URB. A timeout is no outcome at all: the request
// stays unanswered until the client gives up on it.
int urbStatusOf(IOReturn r) {
  switch (r) {
  case kIOReturnSuccess: return 0;
  case kIOUSBPipeStalled: return -EPIPE;
  case kIOReturnNoDevice: return -ENODEV;
  case kIOReturnOverrun: return -EOVERFLOW;
  default: return -EPROTO;
  }
}

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T> using GPtr = std::unique_ptr<T, GObjectUnref>;

// One appearance of the model in the testbed.
struct Enumeration {
  std::shared_ptr<ServiceBackend> backend;
  io_service_t service = 0;
  int devnum = 0;
  std::string node;    // /dev/bus/usb/BBB/DDD
  std::string syspath; // /sys/devices/...
  bool removed = false; // guarded by the state's mutex
};

// What one open descriptor holds: the enumeration it was opened on, the URBs
// answered and not yet reaped, and those the model never answered. Only the
// testbed's ioctl thread touches it.
struct Client {
  std::shared_ptr<Enumeration> enumeration;
  std::deque<UMockdevIoctlData*> done, pending;
  ~Client() {
    for (auto* d : done) g_object_unref(d);
    for (auto* d : pending) g_object_unref(d);
  }
};

} // namespace

struct UmockdevBrevikArc::State {
  BrevikArc* arc = nullptr;
  std::shared_ptr<SimBus> bus;
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;

  mutable std::mutex mutex; // guards what follows up to the mirror's fields
  mutable std::condition_variable changed;
  std::shared_ptr<Enumeration> current;
  // Whether the testbed shows a device: set once it is added, cleared once
  // it is removed (its "remove" event sent), not when an enumeration ends.
  bool shown = false;
  unsigned added = 0;
  int nextDevnum = 2;
  std::map<std::string, unsigned> counts;

  std::mutex kickMutex;
  std::condition_variable kickCv;
  bool kicked = false, stop = false;
  std::thread mirror;
  IONotificationPortRef port = nullptr;
  io_iterator_t arrivals = 0, departures = 0;

  void kick() {
    {
      std::lock_guard<std::mutex> lock(kickMutex);
      kicked = true;
    }
    kickCv.notify_all();
  }

  static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<State*>(self)->handle(client);
    return TRUE;
  }

  static void onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* s = static_cast<State*>(self);
    auto* c = new Client;
    const char* devnode = umockdev_ioctl_client_get_devnode(client);
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (s->current && devnode && s->current->node == devnode) c->enumeration = s->current;
    }
    g_object_set_data_full(G_OBJECT(client), "qz-client", c, [](gpointer p) { delete static_cast<Client*>(p); });
  }

  void handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    auto* c = static_cast<Client*>(g_object_get_data(G_OBJECT(client), "qz-client"));
    long result = 0;
    int error = 0;
    bool gone = true;
    {
      std::lock_guard<std::mutex> lock(mutex);
      counts[ioctlName(request)]++;
      gone = !c || !c->enumeration || c->enumeration->removed;
    }
    GPtr<UMockdevIoctlData> data;
    const std::size_t size = _IOC_SIZE(request);
    if (_IOC_TYPE(request) == 'U' && size > 0) {
      data.reset(umockdev_ioctl_data_resolve(arg, 0, size, nullptr));
      if (!data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
      }
    }
    auto fail = [&](int e) {
      result = -1;
      error = e;
    };

    if (gone && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
      // A descriptor of a device that has left: as the kernel answers it.
      fail(ENODEV);
    } else {
      switch (request) {
      case USBDEVFS_GET_CAPABILITIES:
        *reinterpret_cast<std::uint32_t*>(data->data) = USBDEVFS_CAP_BULK_CONTINUATION |
                                                         USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                         USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        break;
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE:
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_SETCONFIGURATION:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
      case USBDEVFS_DISCONNECT_CLAIM:
        break;
      case USBDEVFS_RESET:
        // A reset that makes the controller come back as another device ends
        // the descriptor, as the kernel's re-enumeration does.
        if (arc->busReset()) fail(ENODEV);
        break;
      case USBDEVFS_GETDRIVER: fail(ENODATA); break; // no kernel driver is bound
      case USBDEVFS_IOCTL:
        fail(reinterpret_cast<usbdevfs_ioctl*>(data->data)->ioctl_code == USBDEVFS_DISCONNECT ? ENODATA : ENOTTY);
        break;
      case USBDEVFS_CONNECTINFO: {
        auto* info = reinterpret_cast<usbdevfs_connectinfo*>(data->data);
        info->devnum = static_cast<unsigned>(c->enumeration->devnum);
        info->slow = 0;
        break;
      }
      case USBDEVFS_GET_SPEED: result = 3; break; // USB_SPEED_HIGH
      case USBDEVFS_CONTROL: control(*c, data.get(), result, error); break;
      case USBDEVFS_SUBMITURB: submit(*c, data.get(), result, error); break;
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY: reap(c, gone, data.get(), result, error); break;
      case USBDEVFS_DISCARDURB: discard(*c, arg, result, error); break;
      default: fail(ENOTTY); break;
      }
    }
    umockdev_ioctl_client_complete(client, result, error); // writes the changed memory back
  }

  // One request to the model; the reply lands in `payload`.
  static IOReturn ask(const Enumeration& e, const std::uint8_t* setup, std::uint8_t* payload, UInt32& done) {
    IOUSBDevRequest r;
    r.bmRequestType = setup[0];
    r.bRequest = setup[1];
    r.wValue = static_cast<UInt16>(setup[2] | setup[3] << 8);
    r.wIndex = static_cast<UInt16>(setup[4] | setup[5] << 8);
    r.wLength = static_cast<UInt16>(setup[6] | setup[7] << 8);
    r.pData = payload;
    r.wLenDone = 0;
    IOReturn status = e.backend->deviceRequest(r);
    done = status == kIOReturnSuccess ? r.wLenDone : 0;
    return status;
  }

  // The synchronous control ioctl (libusb does not use it; other clients may).
  static void control(Client& c, UMockdevIoctlData* data, long& result, int& error) {
    auto* t = reinterpret_cast<usbdevfs_ctrltransfer*>(data->data);
    GPtr<UMockdevIoctlData> buffer;
    if (t->wLength) {
      buffer.reset(umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_ctrltransfer, data), t->wLength, nullptr));
      if (!buffer) {
        result = -1;
        error = EFAULT;
        return;
      }
    }
    const std::uint8_t setup[8] = {t->bRequestType,
                                   t->bRequest,
                                   static_cast<std::uint8_t>(t->wValue),
                                   static_cast<std::uint8_t>(t->wValue >> 8),
                                   static_cast<std::uint8_t>(t->wIndex),
                                   static_cast<std::uint8_t>(t->wIndex >> 8),
                                   static_cast<std::uint8_t>(t->wLength),
                                   static_cast<std::uint8_t>(t->wLength >> 8)};
    UInt32 done = 0;
    IOReturn r = ask(*c.enumeration, setup, buffer ? buffer->data : nullptr, done);
    if (r == kIOUSBTransactionTimeout) {
      result = -1;
      error = ETIMEDOUT;
    } else if (int s = urbStatusOf(r); s != 0) {
      result = -1;
      error = -s;
    } else {
      result = static_cast<long>(done);
    }
  }

  // A submitted URB is answered at once and kept until it is reaped; one the
  // model does not answer stays pending until it is discarded.
  static void submit(Client& c, UMockdevIoctlData* data, long& result, int& error) {
    auto* urb = reinterpret_cast<usbdevfs_urb*>(data->data);
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || (urb->endpoint & 0x7F) != 0) {
      result = -1;
      error = ENOENT; // only the default pipe exists
      return;
    }
    if (urb->buffer_length < 8) {
      result = -1;
      error = EINVAL;
      return;
    }
    GPtr<UMockdevIoctlData> buffer(
        umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length),
                                    nullptr));
    if (!buffer) {
      result = -1;
      error = EFAULT;
      return;
    }
    const std::uint8_t* setup = buffer->data;
    const unsigned wLength = setup[6] | setup[7] << 8;
    if (wLength + 8u > static_cast<unsigned>(urb->buffer_length)) {
      result = -1;
      error = EINVAL;
      return;
    }
    UInt32 done = 0;
    IOReturn r = ask(*c.enumeration, setup, buffer->data + 8, done);
    g_object_ref(data);
    if (r == kIOUSBTransactionTimeout) {
      c.pending.push_back(data);
      return;
    }
    urb->status = urbStatusOf(r);
    urb->actual_length = static_cast<int>(done);
    c.done.push_back(data);
  }

  static void reap(Client* c, bool gone, UMockdevIoctlData* data, long& result, int& error) {
    if (!c) {
      result = -1;
      error = ENODEV;
      return;
    }
    if (gone) {
      // The device has left: what it never answered ends as the kernel ends it.
      for (auto* p : c->pending) {
        reinterpret_cast<usbdevfs_urb*>(p->data)->status = -ENODEV;
        c->done.push_back(p);
      }
      c->pending.clear();
    }
    if (c->done.empty()) {
      // A blocking reap cannot wait here: the client's ioctls come one by one.
      result = -1;
      error = gone ? ENODEV : EAGAIN;
      return;
    }
    UMockdevIoctlData* urb = c->done.front();
    c->done.pop_front();
    umockdev_ioctl_data_set_ptr(data, 0, urb); // the client's own URB address
    g_object_unref(urb);
  }

  // DISCARDURB carries the URB's address itself, not a pointer to resolve.
  static void discard(Client& c, UMockdevIoctlData* arg, long& result, int& error) {
    const auto address = *reinterpret_cast<const gulong*>(arg->data);
    for (auto it = c.pending.begin(); it != c.pending.end(); ++it) {
      if ((*it)->client_addr != address) continue;
      UMockdevIoctlData* urb = *it;
      c.pending.erase(it);
      reinterpret_cast<usbdevfs_urb*>(urb->data)->status = -ENOENT; // reaped as cancelled
      reinterpret_cast<usbdevfs_urb*>(urb->data)->actual_length = 0;
      c.done.push_back(urb);
      return;
    }
    result = -1;
    error = EINVAL; // already answered
  }
};

bool UmockdevBrevikArc::preloaded() {
  const char* p = std::getenv("LD_PRELOAD");
  return p && std::strstr(p, "libumockdev-preload");
}

UmockdevBrevikArc::UmockdevBrevikArc(std::shared_ptr<BrevikArc> arc)
    : m_arc(std::move(arc)), m_bus(std::make_shared<SimBus>()), m_state(std::make_unique<State>()) {
  if (!m_arc) throw std::runtime_error("no controller model");
  if (!preloaded()) throw std::runtime_error("not running under libumockdev-preload (use umockdev-wrapper)");
  State& s = *m_state;
  s.arc = m_arc.get();
  s.bus = m_bus;
  s.testbed = umockdev_testbed_new(); // sets $UMOCKDEV_DIR
  s.handler = umockdev_ioctl_base_new();
  g_signal_connect(s.handler, "handle-ioctl", G_CALLBACK(State::onIoctl), &s);
  g_signal_connect(s.handler, "client-connected", G_CALLBACK(State::onConnected), &s);

  // The model's arrivals and departures on its bus wake the mirror.
  s.port = m_bus->createNotificationPort(0);
  USBHost::setNotificationWakeHandler(s.port, [st = &s] { st->kick(); });
  m_bus->addNotification(s.port, kIOFirstMatchNotification, IOServiceMatching(kIOUSBDeviceClassName), nullptr,
                         nullptr, &s.arrivals);
  m_bus->addNotification(s.port, kIOTerminatedNotification, IOServiceMatching(kIOUSBDeviceClassName), nullptr,
                         nullptr, &s.departures);
  m_arc->plugInto(m_bus);
  syncWithBus();
  if (!present()) {
    tearDown();
    throw std::runtime_error("the controller could not be added to the testbed");
  }
  s.mirror = std::thread([this] { mirrorLoop(); });
}

UmockdevBrevikArc::~UmockdevBrevikArc() { tearDown(); }

void UmockdevBrevikArc::tearDown() {
  State& s = *m_state;
  {
    std::lock_guard<std::mutex> lock(s.kickMutex);
    s.stop = true;
  }
  s.kickCv.notify_all();
  if (s.mirror.joinable()) s.mirror.join();
  m_arc->unplug();
  syncWithBus(); // removes the emulated device
  m_bus->releaseObject(s.arrivals);
  m_bus->releaseObject(s.departures);
  USBHost::destroyNotificationPort(s.port);
  // A client still connected must not reach this adapter once it is gone.
  g_signal_handlers_disconnect_by_data(s.handler, &s);
  g_object_unref(s.handler);
  g_object_unref(s.testbed); // removes the testbed's folder
  DETAIL::denyProducts({}); // the next adapter starts with every node open
}

void UmockdevBrevikArc::mirrorLoop() {
  State& s = *m_state;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(s.kickMutex);
      s.kickCv.wait(lock, [&] { return s.kicked || s.stop; });
      if (s.stop) return;
      s.kicked = false;
    }
    syncWithBus();
  }
}

// Brings the testbed in line with the model's bus: removes the emulated
// device of an enumeration that has ended, adds one for a new enumeration.
void UmockdevBrevikArc::syncWithBus() {
  State& s = *m_state;
  // Re-arms the notifications and drops the references they hand over.
  for (io_iterator_t it : {s.arrivals, s.departures})
    while (io_service_t o = m_bus->iteratorNext(it)) m_bus->releaseObject(o);
  USBHost::dispatchNotifications(s.port);

  const io_service_t service = m_bus->serviceOf(m_arc.get());
  std::shared_ptr<Enumeration> old;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.current && s.current->service == service) return;
    old = s.current;
    if (old) old->removed = true;
    s.current.reset();
  }
  if (old) {
    DETAIL::nodeRemoved(old->node);
    umockdev_testbed_uevent(s.testbed, old->syspath.c_str(), "remove"); // removing sends none
    umockdev_testbed_detach_ioctl(s.testbed, old->node.c_str(), nullptr);
    umockdev_testbed_remove_device(s.testbed, old->syspath.c_str());
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.shown = false;
    }
    s.changed.notify_all();
  }
  if (!service) return;
  auto backend = m_bus->backendOf(service);
  if (!backend) return;

  auto e = std::make_shared<Enumeration>();
  e->backend = std::move(backend);
  e->service = service;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    e->devnum = s.nextDevnum++;
  }
  const eMode mode = m_arc->mode();
  std::vector<std::uint8_t> descriptors = m_arc->deviceDescriptor(mode);
  const std::vector<std::uint8_t> config = m_arc->configurationBlock(mode);
  descriptors.insert(descriptors.end(), config.begin(), config.end());

  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", kBusNumber, e->devnum);
  e->node = node;
  const std::string devpath = "/devices/platform/qz-hcd.0/usb" + std::to_string(kBusNumber) + "/" +
                              std::to_string(kBusNumber) + "-1";
  e->syspath = "/sys" + devpath;
  const int minor = (kBusNumber - 1) * 128 + e->devnum - 1;
  std::string record = "P: " + devpath + "\nN: " + (e->node.c_str() + 5) +
                       "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + e->node +
                       "\nE: MAJOR=189\nE: MINOR=" + std::to_string(minor) +
                       "\nA: busnum=" + std::to_string(kBusNumber) + "\\n\nA: devnum=" + std::to_string(e->devnum) +
                       "\\n\nA: dev=189:" + std::to_string(minor) + "\\n\nA: speed=" + std::to_string(kSpeedMbps) +
                       "\\n\nA: bConfigurationValue=1\\n\nH: descriptors=";
  static const char* hex = "0123456789ABCDEF";
  for (std::uint8_t b : descriptors) {
    record += hex[b >> 4];
    record += hex[b & 15];
  }
  record += "\n";

  // The handler is in place and the enumeration known before the device
  // shows: a client that opens it at once already reaches the model.
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.current = e;
  }
  DETAIL::nodeAdded(e->node, e->backend->productId());
  GError* error = nullptr;
  bool ok = umockdev_testbed_attach_ioctl(s.testbed, e->node.c_str(), s.handler, &error) &&
            umockdev_testbed_add_from_string(s.testbed, record.c_str(), &error); // sends "add" under the preload
  if (!ok) {
    std::fprintf(stderr, "UmockdevBrevikArc: cannot add %s: %s\n", e->node.c_str(),
                 error ? error->message : "unknown error");
    g_clear_error(&error);
    DETAIL::nodeRemoved(e->node);
    std::lock_guard<std::mutex> lock(s.mutex);
    e->removed = true;
    s.current.reset();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.added++;
    s.shown = true;
  }
  s.changed.notify_all();
}

bool UmockdevBrevikArc::present() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->shown;
}

int UmockdevBrevikArc::deviceNumber() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->current ? m_state->current->devnum : 0;
}

std::string UmockdevBrevikArc::deviceNode() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->current ? m_state->current->node : std::string();
}

unsigned UmockdevBrevikArc::enumerations() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->added;
}

bool UmockdevBrevikArc::waitFor(bool present, unsigned enumerations, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_state->mutex);
  return m_state->changed.wait_for(lock, timeout, [&] {
    return m_state->shown == present && m_state->added >= enumerations;
  });
}

void UmockdevBrevikArc::denyAccess(std::set<std::uint16_t> productIds) { DETAIL::denyProducts(std::move(productIds)); }

std::map<std::string, unsigned> UmockdevBrevikArc::ioctlCounts() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->counts;
}

void UmockdevBrevikArc::clearIoctlCounts() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->counts.clear();
}

std::vector<std::string> UmockdevBrevikArc::childEnvironment() const {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.emplace_back(*e);
  env.push_back(std::string("LD_PRELOAD=") + kPreload);
  return env;
}

} // namespace QZ::SIM
