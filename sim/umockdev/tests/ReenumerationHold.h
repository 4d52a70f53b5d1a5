#pragma once
// Holds the platform clock while a new enumeration of the model travels to
// libusb. The model comes back on its bus at a time of the platform clock,
// but libusb learns of it through the adapter's thread, the testbed's uevent
// and libusb's own event thread, all in real time, which no time scale
// shrinks and a loaded machine stretches. The driver meanwhile waits a fixed
// span on the platform clock and then scans once: held from the model's
// arrival until the libusb host lists the new device, the clock lets that
// span start counting only once the device can be found, as on a real bus.

#include <iokit/IOKitLib.h>
#include <iokit/IOUSBLib.h>
#include <iokit/SimBus.h>
#include <iokit/USBHost.h>
#include <libsystem/Clock.h>
#include <sim/BrevikArc.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace QZ::SIM::TEST {

class ReenumerationHold {
public:
  // The model on its bus (the testbed's), seen by the installed libusb host.
  ReenumerationHold(std::shared_ptr<iokit::SimBus> bus, std::shared_ptr<BrevikArc> arc)
      : m_bus(std::move(bus)), m_arc(std::move(arc)) {
    m_port = m_bus->createNotificationPort(0);
    // Called on the thread that brings the model back, before its time moves on.
    iokit::USBHost::setNotificationWakeHandler(m_port, [this] {
      libsystem::clock::holdTime();
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_pending;
      }
      m_changed.notify_all();
    });
    m_bus->addNotification(m_port, iokit::kIOFirstMatchNotification,
                           iokit::IOServiceMatching(iokit::kIOUSBDeviceClassName), nullptr, nullptr, &m_arrivals);
    rearm(); // the enumeration the host already lists
    m_seenOwn = m_bus->serviceOf(m_arc.get());
    m_newest = listed(m_seenOwn, 0);
    m_watcher = std::thread([this] { watch(); });
  }

  ~ReenumerationHold() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    m_watcher.join();
    m_bus->releaseObject(m_arrivals);
    iokit::USBHost::destroyNotificationPort(m_port);
    for (; m_pending > 0; --m_pending) libsystem::clock::releaseTime();
  }

  ReenumerationHold(const ReenumerationHold&) = delete;
  ReenumerationHold& operator=(const ReenumerationHold&) = delete;

private:
  // Longer than any enumeration takes on a loaded machine; only a testbed
  // that lost the device reaches it, and the test then fails on its own.
  static constexpr auto kLimit = std::chrono::seconds(60);

  void watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [&] { return m_stop || m_pending > 0; });
      if (m_stop) return;
      lock.unlock();
      follow();
      rearm(); // before the release: the next arrival wakes the port again
      lock.lock();
      // Every arrival so far is behind: a wake that came twice for one
      // enumeration finds it seen and is released at once next time.
      for (; m_pending > 0; --m_pending) libsystem::clock::releaseTime();
    }
  }

  // Waits until the host lists the model's present enumeration, unless it
  // is the one seen last or the model has left again.
  void follow() {
    const auto end = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
      const iokit::io_service_t own = m_bus->serviceOf(m_arc.get());
      if (!own || own == m_seenOwn) return;
      if (const iokit::io_service_t found = listed(own, m_newest)) {
        m_seenOwn = own, m_newest = found;
        return;
      }
      if (std::chrono::steady_clock::now() >= end || stopping()) {
        if (!stopping()) std::fprintf(stderr, "ReenumerationHold: libusb did not list the controller again\n");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  bool stopping() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stop;
  }

  // Drains the arrivals iterator, which arms it for the next arrival.
  void rearm() {
    while (iokit::io_service_t o = m_bus->iteratorNext(m_arrivals)) m_bus->releaseObject(o);
    iokit::USBHost::dispatchNotifications(m_port);
  }

  // The libusb host's service of the model's enumeration `own`: the newest
  // with its product id, published after `after` (0 when none).
  iokit::io_service_t listed(iokit::io_service_t own, iokit::io_service_t after) {
    auto model = m_bus->backendOf(own);
    if (!model) return 0;
    auto host = iokit::usbHost();
    iokit::io_service_t newest = 0;
    for (iokit::io_service_t s : host->presentServices(iokit::kIOUSBDeviceClassName)) {
      auto backend = host->backendOf(s);
      if (backend && backend->productId() == model->productId() && s > after && s > newest) newest = s;
    }
    return newest;
  }

  std::shared_ptr<iokit::SimBus> m_bus;
  std::shared_ptr<BrevikArc> m_arc;
  iokit::IONotificationPortRef m_port = nullptr;
  iokit::io_iterator_t m_arrivals = 0;
  // The model's enumeration last seen on the host (its service on the
  // model's bus), and the host's service of it. The watcher's alone.
  iokit::io_service_t m_seenOwn = 0;
  iokit::io_service_t m_newest = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_pending = 0; // arrivals whose hold is on
  bool m_stop = false;
  std::thread m_watcher;
};

} // namespace QZ::SIM::TEST
