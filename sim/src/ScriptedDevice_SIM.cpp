/*
 * Plays a device whose answers are set in advance: control requests are looked up in a table, and
 * user client calls walk through a list of replies. The control key is request type, request and
 * value, so requests that differ just in wIndex get the same reply. One mutex guards the
 * enumeration, both sets of replies and the call count, so a script can be swapped while another
 * thread makes requests.
 */
#include "sim/ScriptedDevice.h"

#include <algorithm>
#include <cstring>

namespace QZ::SIM {

using namespace iokit;

ScriptedDevice::ScriptedDevice(SimEnumeration enumeration) : m_enumeration(std::move(enumeration)) {}

std::vector<std::uint8_t> ScriptedDevice::deviceDescriptor(std::uint16_t vendor, std::uint16_t product,
                                                           std::uint16_t release) {
  // The 16-bit fields go low byte first: release 0x0118 becomes 0x18, 0x01 at offsets 12 and 13.
  return {18, 1, 0x00, 0x02, 0, 0, 0, 64,
          static_cast<std::uint8_t>(vendor), static_cast<std::uint8_t>(vendor >> 8),
          static_cast<std::uint8_t>(product), static_cast<std::uint8_t>(product >> 8),
          static_cast<std::uint8_t>(release), static_cast<std::uint8_t>(release >> 8),
          1, 2, 3, 1};
}

std::vector<std::uint8_t> ScriptedDevice::stringDescriptor(const std::string& text) {
  // The first byte is the whole length, so "AB" gives 6, 3, 'A', 0, 'B', 0. It holds up to 126
  // characters (254).
  std::vector<std::uint8_t> d{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text) {
    d.push_back(static_cast<std::uint8_t>(c));
    d.push_back(0);
  }
  return d;
}

void ScriptedDevice::setEnumeration(SimEnumeration e) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_enumeration = std::move(e);
}

void ScriptedDevice::setReply(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue, Reply reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_replies[{bmRequestType, bRequest, wValue}] = std::move(reply);
}

void ScriptedDevice::clearReplies() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_replies.clear();
}

void ScriptedDevice::setUserClientReplies(std::vector<std::vector<std::uint8_t>> replies, IOReturn status) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_userClientReplies = std::move(replies);
  m_userClientStatus = status;
  m_userClientCalls = 0;
}

unsigned ScriptedDevice::userClientCalls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_userClientCalls;
}

SimEnumeration ScriptedDevice::enumerate() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_enumeration;
}

IOReturn ScriptedDevice::controlRequest(SimControlRequest& r) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_replies.find({r.bmRequestType, r.bRequest, r.wValue});
  if (it == m_replies.end()) return kIOUSBPipeStalled;
  const Reply& reply = it->second;
  // The copy stops at the shorter side: 18 scripted bytes for a wLength of 8 give 8.
  std::size_t n = std::min<std::size_t>(r.wLength, reply.bytes.size());
  if (r.isIn() && n) std::memcpy(r.data, reply.bytes.data(), n);
  else n = r.wLength;
  // A scripted lenDone overrides the count, so a reply can report a length other than what was
  // copied.
  r.lenDone = reply.lenDone ? *reply.lenDone : static_cast<std::uint32_t>(n);
  return reply.status;
}

IOReturn ScriptedDevice::userClientCall(std::uint32_t selector, const void*, std::size_t, void* output,
                                        std::size_t* outputSize) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::size_t room = outputSize ? *outputSize : 0;
  // Cleared after the room is read, so the failing returns below report no output.
  if (outputSize) *outputSize = 0;
  if (selector != 3 || m_userClientReplies.empty()) return kIOReturnUnsupported;
  // The last reply repeats: with two replies, calls 0, 1 and 2 get entries 0, 1 and 1. A call that
  // returns a scripted failure counts too.
  const auto& reply = m_userClientReplies[std::min<std::size_t>(m_userClientCalls, m_userClientReplies.size() - 1)];
  ++m_userClientCalls;
  if (m_userClientStatus != kIOReturnSuccess) return m_userClientStatus;
  std::size_t n = std::min(room, reply.size());
  if (output && n) std::memcpy(output, reply.data(), n);
  if (outputSize) *outputSize = n;
  return kIOReturnSuccess;
}

} // namespace QZ::SIM
