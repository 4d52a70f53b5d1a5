#include "AccessNotice_Updater.h"

#include <dvl2/USBDeviceDB.h>
#include <gp/Message.h>
#include <iokit/USBHost.h>

#include <cctype>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace QZ {

namespace {

// The controller's product ids: application mode and update mode.
bool isControllerProduct(std::uint16_t vendorId, std::uint16_t productId) {
  return vendorId == DVL2::makerVendorId &&
         (productId == DVL2::updatedProductId || productId == DVL2::updatedDFUProductId);
}

// "Brevik Arc" gives 70-brevik-arc.rules: before 73, where uaccess takes effect.
std::string rulesFileOf(const std::string& product) {
  std::string name = "70-";
  for (char c : product) name += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name + ".rules";
}

std::string messageFor(const std::string& product, const iokit::AccessRefusal& refusal) {
  // Complete in itself: the user has no README at hand.
  return "The " + product + " on USB bus " + std::to_string(refusal.bus) + ", device " +
         std::to_string(refusal.device) + " cannot be opened by this user, so it cannot be updated.\n\n" +
         "To give the user at the seat access, put this line into /etc/udev/rules.d/" + rulesFileOf(product) +
         " (as root):\n\n" +
         iokit::accessRuleLine(refusal.vendorId, refusal.productId) + "\n\n" +
         "Then run \"sudo udevadm control --reload-rules && sudo udevadm trigger\", unplug the " + product +
         " and plug it in again.";
}

} // namespace

struct AccessNotice::Shared {
  std::string productName;
  Post post;
  std::mutex mutex;
  bool alive = true;
  bool showing = false;
  std::deque<std::string> pending;

  // On the main thread: the messages in the order of their refusals, one at
  // a time (a message box's modal loop may run what was posted meanwhile).
  static void showPending(const std::shared_ptr<Shared>& self) {
    std::unique_lock<std::mutex> lock(self->mutex);
    if (self->showing) return;
    self->showing = true;
    while (self->alive && !self->pending.empty()) {
      const std::string text = std::move(self->pending.front());
      self->pending.pop_front();
      lock.unlock();
      GP::Message::show(text, GP::Message::eOK, GP::Message::eButtonOK, GP::Message::eIconWarning, nullptr);
      lock.lock();
    }
    self->showing = false;
  }
};

AccessNotice::AccessNotice(std::string productName, Post post) : m_shared(std::make_shared<Shared>()) {
  m_shared->productName = std::move(productName);
  m_shared->post = std::move(post);
  iokit::setRelatedProductIds([](std::uint16_t vendorId, std::uint16_t productId) {
    if (!isControllerProduct(vendorId, productId)) return std::vector<std::uint16_t>{};
    return std::vector<std::uint16_t>{DVL2::updatedProductId, DVL2::updatedDFUProductId};
  });
  // The observer may run on any thread, also while this notice goes: it
  // holds only the shared part.
  std::weak_ptr<Shared> weak = m_shared;
  m_token = iokit::addAccessRefusalObserver([weak](const iokit::AccessRefusal& refusal) {
    if (!isController(refusal)) return;
    auto self = weak.lock();
    if (!self) return;
    // Under the lock, so that the notice's end waits for a post under way
    // (the poster is the application, which goes with the notice).
    std::lock_guard<std::mutex> lock(self->mutex);
    if (!self->alive) return;
    self->pending.push_back(messageFor(self->productName, refusal));
    // Not from inside the scan that met it: later, on the main thread.
    self->post([self] { Shared::showPending(self); });
  });
}

AccessNotice::~AccessNotice() {
  iokit::removeAccessRefusalObserver(m_token);
  iokit::setRelatedProductIds(nullptr);
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  m_shared->alive = false;
  m_shared->pending.clear();
}

bool AccessNotice::isController(const iokit::AccessRefusal& refusal) {
  return isControllerProduct(refusal.vendorId, refusal.productId);
}

std::string AccessNotice::textOf(const iokit::AccessRefusal& refusal) const {
  return messageFor(m_shared->productName, refusal);
}

} // namespace QZ
