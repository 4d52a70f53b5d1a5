#pragma once
// A device that answers what a test tells it to, truthful or not: the
// descriptors it enumerates with, a reply per request, and the replies of a
// kernel driver's user client. For tests of how the USB library copes with
// devices that lie.

#include <iokit/SimBus.h>

#include <map>
#include <mutex>
#include <optional>
#include <tuple>

namespace QZ::SIM {

class ScriptedDevice : public iokit::SimUSBDevice {
public:
  struct Reply {
    std::vector<std::uint8_t> bytes;      // sent back (cut to wLength)
    iokit::IOReturn status = iokit::kIOReturnSuccess;
    std::optional<std::uint32_t> lenDone; // bytes reported, when not the bytes sent

    Reply(std::vector<std::uint8_t> b = {}, iokit::IOReturn s = iokit::kIOReturnSuccess,
          std::optional<std::uint32_t> done = std::nullopt)
        : bytes(std::move(b)), status(s), lenDone(done) {}
  };

  explicit ScriptedDevice(iokit::SimEnumeration enumeration = {});

  // A sound device descriptor with these numbers and string indices 1, 2, 3.
  static std::vector<std::uint8_t> deviceDescriptor(std::uint16_t vendor, std::uint16_t product,
                                                    std::uint16_t release);
  // A string descriptor of ASCII text.
  static std::vector<std::uint8_t> stringDescriptor(const std::string& text);

  void setEnumeration(iokit::SimEnumeration e);
  // The reply to requests with these fields; a request without one stalls.
  void setReply(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue, Reply reply);
  void clearReplies();
  // The user client's replies to selector 3, one per call; the last repeats.
  void setUserClientReplies(std::vector<std::vector<std::uint8_t>> replies,
                            iokit::IOReturn status = iokit::kIOReturnSuccess);
  unsigned userClientCalls() const;

  iokit::SimEnumeration enumerate() override;
  iokit::IOReturn controlRequest(iokit::SimControlRequest& request) override;
  iokit::IOReturn userClientCall(std::uint32_t selector, const void* input, std::size_t inputSize, void* output,
                                 std::size_t* outputSize) override;

private:
  mutable std::mutex m_mutex;
  iokit::SimEnumeration m_enumeration;
  std::map<std::tuple<std::uint8_t, std::uint8_t, std::uint16_t>, Reply> m_replies;
  std::vector<std::vector<std::uint8_t>> m_userClientReplies;
  iokit::IOReturn m_userClientStatus = iokit::kIOReturnSuccess;
  unsigned m_userClientCalls = 0;
};

} // namespace QZ::SIM
