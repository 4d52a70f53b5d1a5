/*
 * Exercises the DFU driver against simulated devices on a simulated bus. A typical test describes
 * a device by a personality and injected faults, plugs it in, connects the shared DFUDevice,
 * clears the bus transcript and then makes a call whose result, status and wire requests it
 * compares. The transcript carries times, so waits and their bounds are read from it and from the
 * simulated clock. One DFUDevice lives through all the cases of a test, so each new connection
 * must let go of the device before it.
 */
#include "dvl2/DFUDevice.h"
#include "dvl2/Logging.h"
#include "dvl2/USBDeviceDB.h"

#include "SimFixture.h"

#include <libsystem/Syslog.h>
#include <sim/BrevikArc.h>
#include <sim/ScriptedDevice.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <sstream>

using namespace QZ::DVL2;
using namespace std::chrono_literals;
using QZ::SIM::BrevikArc;
using QZ::SIM::BrevikArcFaults;
using QZ::SIM::BrevikArcPersonality;
using QZ::SIM::RequestFault;
using QZ::SIM::ScriptedDevice;
using QZ::SIM::eMode;

namespace {

// Request numbers of the DFU class; with type 0x21 the data goes to the device, with 0xA1 it comes
// back.
constexpr std::uint8_t kDNLOAD = 1, kGETSTATUS = 3, kGETSTATE = 5;

// i * 13 alone would repeat every 256 bytes; the shifted term adds one per 512 bytes, so a large
// block sent twice or out of place changes the comparison. With seed 1, byte 0 is 1 and byte 512
// is 2.
std::vector<std::uint8_t> image(std::size_t n, unsigned seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + seed + (i >> 9));
  return v;
}

// The device's answer is replaced by the given bytes, whatever length the host asked for; an empty
// vector makes a reply of no bytes.
RequestFault replaceReply(std::uint8_t type, std::uint8_t request, std::vector<std::uint8_t> bytes) {
  RequestFault f;
  f.bmRequestType = type;
  f.bRequest = request;
  f.action = RequestFault::eAction::eReplace;
  f.replyBytes = std::move(bytes);
  return f;
}

// Leaves the action at its default, which makes the request fail as a stalled pipe. Callers narrow
// it with skip, to let the first ones through, or times, to limit how often it strikes.
RequestFault stall(std::uint8_t type, std::uint8_t request) {
  RequestFault f;
  f.bmRequestType = type;
  f.bRequest = request;
  return f;
}

// One request as a test expects it, without data or result; the defaulted comparison covers all
// five fields.
struct Wire {
  std::uint8_t type, request;
  std::uint16_t value, index, length;
  bool operator==(const Wire&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Wire& s) {
  // The byte fields are cast to int, as a stream would otherwise print them as characters, and dec
  // is restored for the fields after them and for the stream's next user.
  return os << std::hex << "{0x" << int(s.type) << " 0x" << int(s.request) << std::dec << " v" << s.value << " i"
            << s.index << " l" << s.length << "}";
}

class DFUDeviceTest : public TEST::SimBusFixture {
protected:
  // The connection goes before the device and the device before the bus, so nothing is left
  // holding a service of a bus already torn down.
  void TearDown() override {
    device.disconnect();
    if (arc) arc->unplug();
    SimBusFixture::TearDown();
  }
  // A controller waiting in DFU mode, connected.
  void connectInDFU(BrevikArcPersonality p = {}, BrevikArcFaults f = {}) {
    // The mode is forced whatever the personality says, and the transcript is cleared last, so
    // that a test counts just the requests it causes itself.
    p.initialMode = eMode::eDFU;
    plug(p, f);
    ASSERT_TRUE(device.connect(bus->serviceOf(arc.get())));
    ASSERT_EQ(device.getMode(), DFUDevice::eDFUMode);
    bus->clearTranscript();
  }
  void plug(BrevikArcPersonality p = {}, BrevikArcFaults f = {}) {
    // The earlier device leaves the bus first; with the same serial number on both, a search by
    // serial could otherwise find the old one.
    device.disconnect();
    if (arc) arc->unplug();
    arc = BrevikArc::create(p, f);
    arc->plugInto(bus);
  }
  // The requests of a kind in the transcript.
  std::vector<Wire> requests(std::uint8_t type, int request = -1) {
    // Keeps wire order, so results can be compared with a list of expected requests. A negative
    // request number takes each request of the type.
    std::vector<Wire> r;
    for (auto& e : bus->transcript())
      if (e.bmRequestType == type && (request < 0 || e.bRequest == request))
        r.push_back({e.bmRequestType, e.bRequest, e.wValue, e.wIndex, e.wLength});
    return r;
  }
  std::size_t count(std::uint8_t type, std::uint8_t request) { return requests(type, request).size(); }

  DFUDevice device;
  std::shared_ptr<BrevikArc> arc;
};

// A device whose configuration block a test writes, with a sound identity.
std::shared_ptr<ScriptedDevice> withConfiguration(std::vector<std::uint8_t> block, std::uint16_t product = 0x1111,
                                                  const std::string& serial = "S-1") {
  // Writes the real size into wTotalLength, low byte first: 27 bytes become 0x1B, 0x00. The block
  // must have at least four bytes for this.
  block[2] = static_cast<std::uint8_t>(block.size() & 0xFF);
  block[3] = static_cast<std::uint8_t>(block.size() >> 8);
  iokit::SimEnumeration e;
  e.deviceDescriptor = ScriptedDevice::deviceDescriptor(makerVendorId, product, 0x0100);
  e.configurations.push_back(std::move(block));
  auto d = std::make_shared<ScriptedDevice>(e);
  d->setReply(0x80, 6, 0x0100, ScriptedDevice::Reply(e.deviceDescriptor));
  // 0x0303 is the string descriptor with index 3, used here for the serial number that the driver
  // compares when it looks for a device again.
  d->setReply(0x80, 6, 0x0303, ScriptedDevice::Reply(ScriptedDevice::stringDescriptor(serial)));
  return d;
}

} // namespace

// One DFUDevice goes from a run-time to a DFU-mode connection, and the fields read must follow the
// device at hand. Run-time mode reports the personality's interface number, DFU mode interface 0
// and the other product id.
TEST_F(DFUDeviceTest, ConnectReadsTheDFUInterfaceOfEitherMode) {
  BrevikArcPersonality p;
  p.dfuAttributes = 0x0B;
  p.detachTimeOut = 2500;
  p.transferSize = 2048;
  plug(p);
  EXPECT_TRUE(device.connect(bus->serviceOf(arc.get())));
  EXPECT_TRUE(device.isConnected());
  EXPECT_EQ(device.getMode(), DFUDevice::eRunTime);
  EXPECT_EQ(device.getInterfaceNumber(), p.runtimeInterface);
  EXPECT_EQ(device.getAttributes(), 0x0B);
  EXPECT_EQ(device.getDetachTimeOut(), 2500);
  EXPECT_EQ(device.getTransferSize(), 2048);
  EXPECT_EQ(device.getDeviceInfo().m_serialNumber, p.serial);

  p.initialMode = eMode::eDFU;
  plug(p);
  EXPECT_TRUE(device.connect(bus->serviceOf(arc.get())));
  EXPECT_EQ(device.getMode(), DFUDevice::eDFUMode);
  EXPECT_EQ(device.getInterfaceNumber(), 0);
  EXPECT_EQ(device.getDeviceInfo().m_productId, p.dfuProductId());
}

// A device whose configuration cannot be read must not inherit the DFU mode
// and transfer size of the device connected before it.
TEST_F(DFUDeviceTest, ADeviceWithoutAReadableConfigurationKeepsNoEarlierDFUFields) {
  // Fills the fields first, so that zeros at the end can come only from the second connection.
  connectInDFU();
  ASSERT_NE(device.getTransferSize(), 0);
  auto broken = withConfiguration({4, 2, 0, 0}); // shorter than a configuration descriptor
  bus->attach(broken);
  // connect() returns whether a DFU interface was found, not whether the device is open: it gives
  // false here while isConnected() stays true.
  EXPECT_FALSE(device.connect(bus->serviceOf(broken.get())));
  EXPECT_TRUE(device.isConnected());
  EXPECT_EQ(device.getMode(), DFUDevice::eNoDFU);
  EXPECT_EQ(device.getTransferSize(), 0);
  EXPECT_EQ(device.getAttributes(), 0);
  device.disconnect();
  bus->unplug(broken.get());
}

// Each case appends interface and other descriptors to one configuration header and states what
// the walk over them should find. Class 0xFE with subclass 1 makes a candidate, and its protocol
// and interface number decide the mode: protocol 2, or protocol 0 on interface 0, is DFU mode;
// protocol 1, or 0 on another interface, is run-time mode.
TEST_F(DFUDeviceTest, TheDescriptorWalkFindsTheInterfaceThatHasItsFunctionalDescriptor) {
  const std::vector<std::uint8_t> config{9, 2, 0, 0, 1, 1, 0, 0x80, 50};
  auto interface = [](std::uint8_t number, std::uint8_t cls, std::uint8_t sub, std::uint8_t proto) {
    return std::vector<std::uint8_t>{9, 4, number, 0, 0, cls, sub, proto, 0};
  };
  // Attributes 0x04, then little-endian words: 0x10, 0x00 is a detach time-out of 16 and 0x00,
  // 0x04 a transfer size of 1024.
  const std::vector<std::uint8_t> functional{9, 0x21, 0x04, 0x10, 0x00, 0x00, 0x04, 0x10, 0x01}; // 1024 bytes
  const std::vector<std::uint8_t> endpoint{7, 5, 0x81, 3, 64, 0, 1};
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> parts;
    bool found;
    // The mode as a number: 0 without DFU, 1 for run time, 2 for DFU mode.
    std::uint8_t mode;
    std::uint16_t number;
  } cases[] = {
      {"protocol 0 on interface 0 is DFU mode", {interface(0, 0xFE, 1, 0), functional}, true, 2, 0},
      {"protocol 0 on another interface is run-time mode", {interface(3, 0xFE, 1, 0), functional}, true, 1, 3},
      {"protocol 2 on interface 4", {interface(4, 0xFE, 1, 2), functional}, true, 2, 4},
      {"a candidate without its functional descriptor is passed over",
       {interface(1, 0xFE, 1, 1), endpoint, interface(2, 0xFE, 1, 1), functional}, true, 1, 2},
      {"a functional descriptor shorter than 7 bytes", {interface(1, 0xFE, 1, 1), {6, 0x21, 4, 0, 0, 4}}, false, 0, 0},
      {"protocol 3 is no candidate", {interface(1, 0xFE, 1, 3), functional}, false, 0, 0},
      {"another subclass is no candidate", {interface(1, 0xFE, 2, 1), functional}, false, 0, 0},
      {"no DFU interface", {interface(0, 0x03, 0, 0), endpoint}, false, 0, 0},
      {"the functional descriptor runs past the block", {interface(1, 0xFE, 1, 1), {9, 0x21, 4, 0}}, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> block = config;
    for (auto& part : c.parts) block.insert(block.end(), part.begin(), part.end());
    auto d = withConfiguration(block);
    bus->attach(d);
    ::testing::internal::CaptureStdout();
    // Standard output is captured around the call because the descriptor walk prints a line for a
    // length that runs past the block.
    EXPECT_EQ(device.connect(bus->serviceOf(d.get())), c.found) << c.name;
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(device.isConnected()) << c.name; // connected even without a DFU interface
    EXPECT_EQ(device.getMode(), c.mode) << c.name;
    if (c.found) {
      EXPECT_EQ(device.getInterfaceNumber(), c.number) << c.name;
      EXPECT_EQ(device.getTransferSize(), 1024) << c.name;
      EXPECT_EQ(device.getDetachTimeOut(), 16) << c.name;
      EXPECT_EQ(device.getAttributes(), 0x04) << c.name;
    } else {
      EXPECT_EQ(device.getTransferSize(), 0) << c.name;
      EXPECT_EQ(device.getAttributes(), 0) << c.name;
    }
    device.disconnect();
    bus->unplug(d.get());
  }
  EXPECT_FALSE(device.queryDFUInfo()); // no configuration descriptor without a device
}

// A block shorter than the transfer size ends the image, and the closing zero-length download then
// carries that block's number again; after a full last block it carries the next number. So 130
// bytes in blocks of 64 give numbers 0, 1, 2 and 2, and 128 bytes give 0, 1 and 2.
TEST_F(DFUDeviceTest, AnImageGoesInBlocksOfTheTransferSizeAndTheClosingDownloadRepeatsAShortBlocksNumber) {
  struct Case {
    std::size_t length;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> downloads; // number, length
  } cases[] = {
      {50, {{0, 50}, {0, 0}}},
      {128, {{0, 64}, {1, 64}, {2, 0}}},
      {130, {{0, 64}, {1, 64}, {2, 2}, {2, 0}}},
  };
  for (const Case& c : cases) {
    BrevikArcPersonality p;
    p.transferSize = 64;
    connectInDFU(p);
    auto data = image(c.length);
    DFU::GetStatus status;
    ASSERT_TRUE(device.writeImage(data.data(), static_cast<unsigned>(data.size()), status)) << c.length;
    EXPECT_EQ(status.bStatus, 0);
    std::vector<Wire> expected;
    for (auto [number, length] : c.downloads) expected.push_back({0x21, kDNLOAD, number, 0, length});
    EXPECT_EQ(requests(0x21, kDNLOAD), expected) << c.length;
    ASSERT_EQ(arc->downloadedImages().size(), 1u);
    EXPECT_EQ(arc->downloadedImages()[0], data) << c.length;
    EXPECT_EQ(arc->dfuState(), 2) << c.length; // back in dfuIDLE after manifestation
  }
}

TEST_F(DFUDeviceTest, ADownloadThatCannotStartSendsNothing) {
  libsystem::SyslogCapture syslog;
  auto data = image(100);
  DFU::GetStatus status;
  BrevikArcPersonality p;
  plug(p);
  ASSERT_TRUE(device.connect(bus->serviceOf(arc.get()))); // run-time mode
  bus->clearTranscript();
  // Null data and length 0 are refused before the mode is looked at: both give errTARGET in
  // run-time mode, where a sound image gives errWRITE.
  EXPECT_FALSE(device.writeImage(nullptr, 100, status));
  EXPECT_EQ(status.bStatus, DFU::errTARGET);
  EXPECT_FALSE(device.writeImage(data.data(), 0, status));
  EXPECT_EQ(status.bStatus, DFU::errTARGET);
  EXPECT_FALSE(device.writeImage(data.data(), 100, status));
  EXPECT_EQ(status.bStatus, DFU::errWRITE);
  p.transferSize = 0;
  connectInDFU(p);
  // Filled with a pattern so that a field the driver leaves alone shows up as 0x55 instead of
  // passing as zero.
  std::memset(&status, 0x55, sizeof status);
  EXPECT_FALSE(device.writeImage(data.data(), 100, status));
  EXPECT_EQ(status.bStatus, DFU::errUNKNOWN);
  EXPECT_EQ(status.bState, 0); // cleared first
  EXPECT_TRUE(bus->transcript().empty());
  auto m = syslog.messages();
  // One message for the four refusals: just the transfer size of 0 is written to the system log.
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].first, LOG_ERR);
  EXPECT_EQ(m[0].second, "DFUDevice: Unsupported wTransferSize (0)\n");
}

// What the driver would refuse before sending anything is known before the
// first image is written: the refusals say so, and say it exactly when the
// writes refuse.
TEST_F(DFUDeviceTest, TheRefusalsAreKnownBeforeAnythingIsWritten) {
  // The secondary image goes in 256-byte blocks whatever the device announces, which is why a
  // transfer size of 0 refuses the main image and not this one. In the last case the data fills
  // numbers 0 to 65,535, and the closing empty block would need 65,536.
  struct Case {
    const char* name;
    bool dfuMode;
    std::uint16_t transferSize;
    unsigned length;
    const char* image;  // a part of the download's refusal, null when accepted
    const char* custom; // the same for the secondary image
  } cases[] = {
      {"run-time mode", false, 4096, 1000, "not in DFU mode", "not in DFU mode"},
      {"an empty image", true, 4096, 0, "empty", "empty"},
      {"wTransferSize 0", true, 0, 1000, "wTransferSize 0", nullptr},
      {"wTransferSize 1", true, 1, 1000, nullptr, nullptr},
      {"wTransferSize 8192", true, 8192, 1000, nullptr, nullptr},
      {"wTransferSize 65535", true, 65535, 1000, nullptr, nullptr},
      // 65,536 blocks of 256 bytes and the last one: one more than wValue numbers.
      {"more secondary blocks than wValue numbers", true, 4096, 65536u * 256, nullptr, "more blocks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrevikArcPersonality p;
    p.transferSize = c.transferSize;
    if (c.dfuMode) {
      connectInDFU(p);
    } else {
      plug(p);
      ASSERT_TRUE(device.connect(bus->serviceOf(arc.get())));
      bus->clearTranscript();
    }
    const std::string image = device.imageRefusal(c.length), custom = device.customImageRefusal(c.length);
    if (c.image) EXPECT_NE(image.find(c.image), std::string::npos) << image;
    else EXPECT_EQ(image, "");
    if (c.custom) EXPECT_NE(custom.find(c.custom), std::string::npos) << custom;
    else EXPECT_EQ(custom, "");
    // Refused: nothing goes on the wire.
    const std::vector<std::uint8_t> data(std::max(c.length, 1u), 0x5A);
    DFU::GetStatus status;
    // Just the refused cases are written; the empty transcript shows that the refusal came before
    // the first request.
    if (c.image) {
      EXPECT_FALSE(device.writeImage(data.data(), c.length, status));
      EXPECT_TRUE(bus->transcript().empty());
    }
    if (c.custom) {
      EXPECT_FALSE(device.writeCustom(data.data(), c.length, 1));
      EXPECT_TRUE(bus->transcript().empty());
    }
  }
}

// A device takes any block up to its wTransferSize; the host carries at
// most 4,096 bytes in one request. Above that the blocks are of 4,096 bytes,
// numbered as usual, whatever the device announces; up to it they are of
// wTransferSize.
TEST_F(DFUDeviceTest, BlocksKeepWithinWhatTheHostCarries) {
  constexpr unsigned kHostLimit = 4096;
  const auto data = image(3 * kHostLimit + 100);
  // Above 8,191 too: the block buffer holds every block that is sent.
  for (std::uint16_t size : {1000, 4096, 4097, 6000, 8191, 8192, 9000, 65535}) {
    SCOPED_TRACE(size);
    BrevikArcPersonality p;
    p.transferSize = size;
    connectInDFU(p);
    ASSERT_EQ(device.getMaxControlTransferLength(), kHostLimit);
    DFU::GetStatus status;
    ASSERT_TRUE(device.writeImage(data.data(), static_cast<unsigned>(data.size()), status));
    ASSERT_EQ(arc->downloadedImages().size(), 1u);
    EXPECT_EQ(arc->downloadedImages()[0], data);
    // The transfer size is capped by the host limit: 1000 gives 13 blocks for the 12,388 bytes,
    // the last of 388, while 6000 gives 4 blocks, of which the last has 100.
    const unsigned block = std::min<unsigned>(size, kHostLimit);
    const auto downloads = requests(0x21, kDNLOAD);
    const unsigned blocks = static_cast<unsigned>((data.size() + block - 1) / block);
    ASSERT_EQ(downloads.size(), blocks + 1u); // and the closing one
    for (unsigned b = 0; b < blocks; ++b) {
      EXPECT_EQ(downloads[b].value, b);
      EXPECT_EQ(downloads[b].length, b + 1 < blocks ? block : data.size() - (blocks - 1) * block);
    }
    EXPECT_EQ(downloads[blocks].length, 0);
  }
}

TEST_F(DFUDeviceTest, TheStateAfterTheDownloadDecidesHowItEnds) {
  // Each fault fixes the answer to the state request after the closing download. appIDLE and
  // dfuMANIFEST-WAIT-RESET end the download well; dfuDNLOAD-IDLE, dfuERROR and a state that cannot
  // be read fail it. None of them leads to another status request.
  struct Case {
    const char* name;
    RequestFault fault;
    bool ok;
    std::uint8_t bStatus, bState;
    std::size_t statusPollsAfter; // GETSTATUS requests after the closing download
  } cases[] = {
      {"appIDLE", replaceReply(0xA1, kGETSTATE, {0}), true, 0, 0, 0},
      {"dfuMANIFEST-WAIT-RESET", replaceReply(0xA1, kGETSTATE, {8}), true, 0, 8, 0},
      {"dfuDNLOAD-IDLE", replaceReply(0xA1, kGETSTATE, {5}), false, DFU::errUNKNOWN, 0, 0},
      {"dfuERROR", replaceReply(0xA1, kGETSTATE, {10}), false, DFU::errUNKNOWN, 0, 0},
      {"a state request that stalls leaves dfuERROR", stall(0xA1, kGETSTATE), false, DFU::errUNKNOWN, 0, 0},
      {"a state reply of no bytes leaves dfuERROR", replaceReply(0xA1, kGETSTATE, {}), false, DFU::errUNKNOWN, 0, 0},
  };
  for (const Case& c : cases) {
    BrevikArcFaults f;
    f.requests = {c.fault};
    BrevikArcPersonality p;
    p.transferSize = 64;
    p.busyPollsPerBlock = 0;
    connectInDFU(p, f);
    auto data = image(64);
    DFU::GetStatus status;
    EXPECT_EQ(device.writeImage(data.data(), 64, status), c.ok) << c.name;
    EXPECT_EQ(status.bStatus, c.bStatus) << c.name;
    // The table gives no meaningful state for a failure, so it is compared just on success.
    if (c.ok) {
      EXPECT_EQ(status.bState, c.bState) << c.name;
    }
    auto t = bus->transcript();
    // The closing download is the one with length 0; counting from there leaves out the status
    // requests that belong to the block.
    auto close = std::find_if(t.begin(), t.end(), [](auto& e) { return e.bRequest == kDNLOAD && e.wLength == 0; });
    ASSERT_NE(close, t.end()) << c.name;
    EXPECT_EQ(std::count_if(close, t.end(), [](auto& e) { return e.bRequest == kGETSTATUS; }),
              static_cast<long>(c.statusPollsAfter))
        << c.name;
  }
}

TEST_F(DFUDeviceTest, StatusRepliesThatFailABlock) {
  // A status reply has six bytes: bStatus, three bytes of poll time, bState and a string index.
  // One of five bytes is therefore refused, and state 2, dfuIDLE, is wrong after a block, where
  // dfuDNLOAD-IDLE is due. bStatus is nonzero just where the device itself reported an error,
  // 0x0A.
  struct Case {
    const char* name;
    RequestFault fault;
    std::uint8_t bStatus;
  } cases[] = {
      {"a stalled status request", stall(0xA1, kGETSTATUS), 0},
      {"a short status reply", replaceReply(0xA1, kGETSTATUS, {0, 0, 0, 0, 5}), 0},
      {"a device error", replaceReply(0xA1, kGETSTATUS, {0x0A, 0, 0, 0, 10, 0}), 0x0A},
      {"a wrong state", replaceReply(0xA1, kGETSTATUS, {0, 0, 0, 0, 2, 0}), 0},
      {"a stalled block", stall(0x21, kDNLOAD), 0},
  };
  for (const Case& c : cases) {
    BrevikArcFaults f;
    f.requests = {c.fault};
    f.requests[0].skip = 1; // the first block goes through
    BrevikArcPersonality p;
    p.transferSize = 64;
    p.busyPollsPerBlock = 0;
    connectInDFU(p, f);
    auto data = image(200);
    DFU::GetStatus status;
    EXPECT_FALSE(device.writeImage(data.data(), 200, status)) << c.name;
    EXPECT_EQ(status.bStatus, c.bStatus) << c.name;
    // 200 bytes make four blocks of 64; the second fails, so two downloads go out, and neither the
    // rest nor the closing one.
    EXPECT_EQ(count(0x21, kDNLOAD), 2u) << c.name; // nothing after the failed block
    EXPECT_TRUE(arc->downloadedImages().empty()) << c.name;
  }
}

TEST_F(DFUDeviceTest, BusyBlocksArePolledWithinTheirPollTimeAndABlockThatStaysBusyFails) {
  BrevikArcPersonality p;
  p.transferSize = 64;
  p.busyPollsPerBlock = 1;
  p.pollTimeout = 3000ms; // the driver looks again after 1 s, before it has passed
  connectInDFU(p);
  auto data = image(100);
  DFU::GetStatus status;
  EXPECT_TRUE(device.writeImage(data.data(), 100, status));
  EXPECT_GE(count(0xA1, kGETSTATUS), 4u); // two blocks, each busy at least once
  EXPECT_EQ(arc->downloadedImages().at(0), data);

  BrevikArcFaults f;
  // The device never leaves dfuDNBUSY, so the first block uses up the whole busy limit and no
  // second one is sent; the status keeps the last state read.
  f.stayBusy = true;
  p.pollTimeout = 1000ms;
  connectInDFU(p, f);
  EXPECT_FALSE(device.writeImage(data.data(), 100, status));
  EXPECT_EQ(status.bStatus, DFU::errUNKNOWN);
  EXPECT_EQ(status.bState, DFU::dfuDNBUSY);
  EXPECT_EQ(count(0x21, kDNLOAD), 1u);
  // One minute of one-second polls, not for ever.
  EXPECT_GE(count(0xA1, kGETSTATUS), 2u);
  // The bound follows from the constant, one poll per second and two to spare, so it moves with
  // kBusyLimitMs.
  EXPECT_LE(count(0xA1, kGETSTATUS), DFUDevice::kBusyLimitMs / 1000 + 2);
}

TEST_F(DFUDeviceTest, ATolerantDeviceIsPolledThroughManifestationAndOneThatStaysInItFails) {
  BrevikArcPersonality p;
  p.transferSize = 64;
  // Longer than the one-second step between state requests, so the driver has to ask more than
  // once before it sees dfuIDLE.
  p.manifestationTime = 1500ms;
  connectInDFU(p);
  auto data = image(64);
  DFU::GetStatus status;
  EXPECT_TRUE(device.writeImage(data.data(), 64, status));
  EXPECT_EQ(status.bStatus, 0);
  EXPECT_EQ(status.bState, DFU::dfuIDLE);
  EXPECT_TRUE(device.isConnected());
  EXPECT_EQ(device.getMode(), DFUDevice::eDFUMode); // no rescan: still the DFU-mode connection

  BrevikArcFaults f;
  f.stayInManifestation = true;
  connectInDFU(p, f);
  EXPECT_FALSE(device.writeImage(data.data(), 64, status));
  EXPECT_EQ(status.bStatus, DFU::errUNKNOWN);
  // One state request after the download, then one per second until the
  // waits add up to the bound.
  EXPECT_EQ(count(0xA1, kGETSTATE), DFUDevice::kManifestationLimitSeconds + 1);
}

// A device that claims to be tolerant but restarts after manifestation
// answers the state requests with "no device": it is looked for on the bus
// by its serial number, as one that is not tolerant, within the same bound.
TEST_F(DFUDeviceTest, ATolerantDeviceThatLeavesTheBusInManifestationIsFoundAgainOrGivenUpAtTheBound) {
  struct Case {
    const char* name;
    bool comesBack;
  } cases[] = {{"back in its application", true}, {"gone for good", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrevikArcPersonality p;
    p.transferSize = 64;
    BrevikArcFaults f;
    f.restartInManifestation = true;
    // The same restart with and without a return to the bus, so the two cases part only in the
    // search.
    f.noReturnAfterModeSwitch = !c.comesBack;
    connectInDFU(p, f);
    auto data = image(64);
    DFU::GetStatus status;
    const bool ok = device.writeImage(data.data(), 64, status);
    // Read straight after the call, before the transcript is copied, so that the test's own work
    // does not count as waiting.
    const auto end = libsystem::clock::now();
    auto t = bus->transcript();
    auto close = std::find_if(t.begin(), t.end(), [](auto& e) { return e.bRequest == kDNLOAD && e.wLength == 0; });
    ASSERT_NE(close, t.end());
    EXPECT_EQ(arc->downloadedImages().size(), 1u);
    if (c.comesBack) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(status.bStatus, DFU::OK);
      EXPECT_EQ(status.bState, DFU::dfuMANIFEST_WAIT_RESET);
      EXPECT_TRUE(device.isConnected());
      EXPECT_EQ(device.getMode(), DFUDevice::eRunTime);
      EXPECT_EQ(device.getDeviceInfo().m_releaseNumber, p.newRelease);
      EXPECT_LT(end - close->time, 10s) << "found within a few steps, not at the bound";
      bus->clearTranscript();
      EXPECT_TRUE(device.returnToAPPMode()); // at once
      EXPECT_TRUE(bus->transcript().empty());
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(status.bStatus, DFU::errUNKNOWN);
      EXPECT_GE(end - close->time, std::chrono::seconds(DFUDevice::kManifestationLimitSeconds));
      // A search step is 10 s long, hence the margin above the bound.
      EXPECT_LT(end - close->time, std::chrono::seconds(DFUDevice::kManifestationLimitSeconds + 10));
    }
  }
}

TEST_F(DFUDeviceTest, ADeviceThatIsNotTolerantIsFoundAgainInRunTimeModeOrGivenUpAfterABoundedWait) {
  // Same product id, another serial: every rescan reads its identity once.
  auto decoy = withConfiguration({9, 2, 0, 0, 0, 1, 0, 0x80, 50}, updatedProductId, "DECOY");
  bus->attach(decoy);
  // A rescan reads a candidate's device descriptor, request 6 with value 0x0100. The decoy matches
  // by product id but not by serial number, so the count of its reads equals the number of
  // rescans.
  auto rescans = [&] {
    std::size_t n = 0;
    for (auto& e : bus->transcript()) n += e.device == decoy.get() && e.bRequest == 6 && e.wValue == 0x0100;
    return n;
  };

  // Slower time, so that the requests between the waits, and the model's
  // restart, stay well under the 10-s steps that tell the counts apart.
  libsystem::clock::setTimeScale(100.0);
  BrevikArcPersonality p;
  // Neither the tolerant bit 0x04 nor the detach bit 0x08 is set, so the driver rescans in steps
  // of 10 s instead of polling.
  p.dfuAttributes = 0x01;
  p.transferSize = 64;
  connectInDFU(p);
  auto data = image(64);
  DFU::GetStatus status;
  EXPECT_TRUE(device.writeImage(data.data(), 64, status));
  EXPECT_EQ(status.bState, DFU::dfuMANIFEST_WAIT_RESET);
  EXPECT_EQ(rescans(), 1u);
  EXPECT_TRUE(device.isConnected());
  EXPECT_EQ(device.getMode(), DFUDevice::eRunTime);
  EXPECT_EQ(device.getDeviceInfo().m_productId, p.productId);
  EXPECT_EQ(device.getDeviceInfo().m_releaseNumber, p.newRelease);
  bus->clearTranscript();
  EXPECT_TRUE(device.returnToAPPMode()); // at once
  EXPECT_TRUE(bus->transcript().empty());

  // wDetachTimeOut counts seconds here; whatever it says, the waits stop
  // when they add up to a minute, with a last rescan at that minute.
  struct Case {
    // More detach time buys more rescans until the minute is reached: 0 gives one within 20 s, 15
    // gives two within 30 s, and 55 and 1000 both stop at six and 60 s.
    std::uint16_t detachTimeOut;
    std::size_t rescans;
    std::chrono::seconds given; // platform time from the closing download to the failure
  } cases[] = {{0, 1, 20s}, {15, 2, 30s}, {55, 6, 60s}, {1000, 6, 60s}};
  for (const Case& c : cases) {
    BrevikArcFaults gone;
    gone.noReturnAfterModeSwitch = true;
    p.detachTimeOut = c.detachTimeOut;
    connectInDFU(p, gone);
    EXPECT_FALSE(device.writeImage(data.data(), 64, status)) << c.detachTimeOut;
    const auto end = libsystem::clock::now();
    EXPECT_EQ(status.bStatus, DFU::errUNKNOWN) << c.detachTimeOut;
    EXPECT_EQ(rescans(), c.rescans) << c.detachTimeOut;
    auto t = bus->transcript();
    auto close = std::find_if(t.begin(), t.end(), [](auto& e) { return e.bRequest == kDNLOAD && e.wLength == 0; });
    ASSERT_NE(close, t.end());
    EXPECT_GE(end - close->time, c.given) << c.detachTimeOut;
    // The waits are the gaps of a whole step between the requests from the
    // closing download on (and up to the failure); the requests themselves
    // add time that a loaded machine stretches, so the sum of the gaps is no
    // measure of the waits.
    std::vector<libsystem::clock::time_point> times;
    for (auto e = close; e != t.end(); ++e) times.push_back(e->time);
    // Without the end time, a wait that no request follows would not show as a gap.
    times.push_back(end);
    long waits = 0;
    // Each gap of 10 s or more counts as one wait: three gaps stand for the 30 s expected with a
    // time-out of 15.
    for (std::size_t i = 1; i < times.size(); ++i) waits += times[i] - times[i - 1] >= 10s;
    EXPECT_EQ(waits * 10s, c.given) << c.detachTimeOut;
  }
  libsystem::clock::setTimeScale(1000.0);
  bus->unplug(decoy.get());
}

TEST_F(DFUDeviceTest, ACustomImageGoesIn256ByteBlocksEndingWithTheRest) {
  connectInDFU();
  // 16,384 bytes are exactly 64 blocks, so an empty block numbered 64 has to mark the end, 65
  // requests in all; the 300 bytes further down end with a short block of 44, which marks the end
  // by itself.
  auto pic = image(16384, 5);
  EXPECT_TRUE(device.writeCustom(pic.data(), 16384, 1));
  auto sent = requests(0x41);
  ASSERT_EQ(sent.size(), 65u);
  for (std::uint16_t b = 0; b < 64; ++b) EXPECT_EQ(sent[b], (Wire{0x41, 0x1D, b, 0, 256}));
  EXPECT_EQ(sent[64], (Wire{0x41, 0x1D, 64, 0, 0}));
  EXPECT_EQ(arc->customImages().at(1), pic);

  bus->clearTranscript();
  auto odd = image(300, 9);
  EXPECT_TRUE(device.writeCustom(odd.data(), 300, 1));
  EXPECT_EQ(requests(0x41), (std::vector<Wire>{{0x41, 0x1D, 0, 0, 256}, {0x41, 0x1D, 1, 0, 44}}));
  EXPECT_EQ(arc->customImages().at(1), odd);

  BrevikArcFaults f;
  RequestFault third = stall(0x41, 0x1D);
  // Two blocks pass and the third stalls; the count of 3 shows that nothing follows it.
  third.skip = 2;
  f.requests = {third};
  connectInDFU({}, f);
  EXPECT_FALSE(device.writeCustom(pic.data(), 16384, 1));
  EXPECT_EQ(requests(0x41).size(), 3u);

  plug();
  ASSERT_TRUE(device.connect(bus->serviceOf(arc.get()))); // run-time mode
  bus->clearTranscript();
  EXPECT_FALSE(device.writeCustom(pic.data(), 16384, 1));
  EXPECT_FALSE(device.writeCustom(nullptr, 16384, 1));
  EXPECT_TRUE(bus->transcript().empty());
}

TEST_F(DFUDeviceTest, TheCustomImageVersionIsWrittenOnlyWhenTwoBytesCameBack) {
  BrevikArcPersonality p;
  p.customImageVersions = {{1, 0x0106}};
  plug(p);
  ASSERT_TRUE(device.connect(bus->serviceOf(arc.get())));
  // A value the device does not give here, so a failed read that touches the variable is seen.
  unsigned version = 99;
  EXPECT_TRUE(device.getCustomImageVersion(1, version));
  EXPECT_EQ(version, 0x0106u);
  EXPECT_EQ(requests(0xC0), (std::vector<Wire>{{0xC0, 0xB3, 0, 0x1D, 2}}));
  version = 99;
  EXPECT_FALSE(device.getCustomImageVersion(2, version)); // stalls
  EXPECT_EQ(version, 99u);

  BrevikArcFaults f;
  // One byte instead of two: the request succeeds, but half a version must not be taken for a
  // whole one.
  f.requests = {replaceReply(0xC0, 0xB3, {7})};
  p.initialMode = eMode::eDFU; // any mode will do
  plug(p, f);
  ASSERT_TRUE(device.connect(bus->serviceOf(arc.get())));
  EXPECT_FALSE(device.getCustomImageVersion(1, version));
  EXPECT_EQ(version, 99u);
}

TEST_F(DFUDeviceTest, ModeSwitchRequestsFollowTheDetachAttribute) {
  // Bit 0x08 of the attributes decides: set, as in 0x0D, DFU_DETACH goes out with 1000 as wValue
  // both ways; clear, as in 0x05, request 0xF2 enters DFU mode and 0xF3 leaves it. wIndex is the
  // DFU interface of the mode being left, 2 at run time and 0 in DFU mode.
  struct Case {
    std::uint8_t attributes;
    Wire into, outOf;
  } cases[] = {
      {0x05, {0x21, 0xF2, 0, 2, 0}, {0x21, 0xF3, 0, 0, 0}},
      {0x0D, {0x21, 0x00, 1000, 2, 0}, {0x21, 0x00, 1000, 0, 0}},
  };
  for (const Case& c : cases) {
    BrevikArcPersonality p;
    p.dfuAttributes = c.attributes;
    plug(p);
    ASSERT_TRUE(device.connect(bus->serviceOf(arc.get())));
    bus->clearTranscript();
    EXPECT_TRUE(device.returnToAPPMode()); // run-time mode already: nothing sent
    EXPECT_TRUE(bus->transcript().empty());
    EXPECT_TRUE(device.sendDFUDetach());
    EXPECT_TRUE(device.isConnected()); // the connection is not touched
    EXPECT_TRUE(device.reconnectInDFUMode());
    EXPECT_EQ(device.getMode(), DFUDevice::eDFUMode);
    EXPECT_EQ(device.getDeviceInfo().m_productId, p.dfuProductId());
    EXPECT_EQ(device.getTransferSize(), p.transferSize);
    EXPECT_TRUE(device.returnToAPPMode());
    // The whole list of class requests is compared, so a detach sent twice, by
    // reconnectInDFUMode() for instance, would fail here.
    EXPECT_EQ(requests(0x21), (std::vector<Wire>{c.into, c.outOf})) << int(c.attributes);
  }
}

TEST_F(DFUDeviceTest, FailedRequestsAreTracedInDetailWhenAsked) {
  std::ostringstream out;
  // The logging settings are static and outlast the test; they are reset below, above all the
  // stream pointer, as out dies with this function.
  Logging::detail::__reportLevelAsUInt = 1;
  Logging::allowedCategories = {"DFUDevice"};
  Logging::destinationStream[1] = &out;
  BrevikArcFaults f;
  f.requests = {stall(0x21, 6), stall(0x21, 0xF3)};
  connectInDFU({}, f);
  EXPECT_FALSE(device.sendDFUAbort());
  EXPECT_FALSE(device.returnToAPPMode());
  device.disconnect();
  // Without a connection the request fails with the driver's own code 0x0BADBABE, which the trace
  // prints without its leading zero.
  EXPECT_FALSE(device.sendDFUDetach());
  Logging::detail::__reportLevelAsUInt = 2;
  Logging::allowedCategories.clear();
  Logging::destinationStream[1] = nullptr;
  EXPECT_EQ(out.str(),
            "DFUDevice: DFU_ABORT failed with status 0xe000404f (Pipe has stalled)\n"
            "DFUDevice: XMOS_DFU_RESETFROMDFU failed with status 0xe000404f (Pipe has stalled)\n"
            "DFUDevice: XMOS_DFU_RESETINTODFU failed with status 0xbadbabe (device not connected)\n");
}

TEST_F(DFUDeviceTest, ReconnectingInDFUModeWantsTheSameSerialNumber) {
  BrevikArcFaults other;
  // After the switch the device comes back under another serial number: it sits on the bus in DFU
  // mode, yet must not be taken for the one that was left.
  other.dfuSerial = "BA-9999-0000";
  plug({}, other);
  ASSERT_TRUE(device.connect(bus->serviceOf(arc.get())));
  ASSERT_TRUE(device.sendDFUDetach());
  EXPECT_FALSE(device.reconnectInDFUMode());
  EXPECT_FALSE(device.isConnected());
  EXPECT_TRUE(bus->isAttached(arc.get())); // it is there, but it is not ours

  BrevikArcFaults gone;
  // The second way to fail: the device does not return, so the search ends empty-handed.
  gone.noReturnAfterModeSwitch = true;
  plug({}, gone);
  ASSERT_TRUE(device.connect(bus->serviceOf(arc.get())));
  ASSERT_TRUE(device.sendDFUDetach());
  EXPECT_FALSE(device.reconnectInDFUMode());
}

TEST_F(DFUDeviceTest, ADeviceNeverConnectedIsLookedForUnderTheGenericFilterWithProductId2) {
  // A DFU-mode configuration under product id 2 and no serial number: any such device will do.
  auto d = withConfiguration({9, 2, 0, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFE, 1, 2, 0, 9, 0x21, 4, 0, 0, 0, 1,
                              0x10, 0x01},
                             2);
  // The block holds a configuration, an interface of protocol 2 and a functional descriptor whose
  // size bytes 0x00, 0x01 give 256. With no earlier connection there is no serial number to
  // compare.
  bus->attach(d);
  EXPECT_TRUE(device.reconnectInDFUMode());
  EXPECT_EQ(device.getHandle(), bus->serviceOf(d.get()));
  EXPECT_EQ(device.getMode(), DFUDevice::eDFUMode);
  EXPECT_EQ(device.getTransferSize(), 256);
  device.disconnect();
  bus->unplug(d.get());
}

TEST_F(DFUDeviceTest, StatesAndStatusCodesGoByTheirDFUNames) {
  // Position is the code: state 5 is dfuDNLOAD-IDLE and status 5 is errCHECK_ERASED.
  const char* states[] = {"appIDLE",          "appDETACH",   "dfuIDLE",
                          "dfuDNLOAD-SYNC",   "dfuDNBUSY",   "dfuDNLOAD-IDLE",
                          "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET",
                          "dfuUPLOAD-IDLE",   "dfuERROR"};
  const char* codes[] = {"OK",       "errTARGET",       "errFILE",    "errWRITE",   "errERASE",    "errCHECK_ERASED",
                         "errPROG",  "errVERIFY",       "errADDRESS", "errNOTDONE", "errFIRMWARE", "errVENDOR",
                         "errUSBR",  "errPOR",          "errUNKNOWN", "errSTALLEDPKT"};
  for (std::uint8_t i = 0; i < std::size(states); ++i) EXPECT_STREQ(DFU::stateName(i), states[i]);
  for (std::uint8_t i = 0; i < std::size(codes); ++i) EXPECT_STREQ(DFU::statusName(i), codes[i]);
  // The first values past each table, and the largest byte, must not index beyond it.
  EXPECT_STREQ(DFU::stateName(11), "unknown");
  EXPECT_STREQ(DFU::statusName(0x10), "unknown");
  EXPECT_STREQ(DFU::statusName(0xFF), "unknown");
}

TEST_F(DFUDeviceTest, ThePolicyFollowsTheDetachAndManifestationBits) {
  using P = DFU::DevicePolicy;
  // Two bits are read: 0x08 chooses the mode switch, and 0x04 chooses polling over rescanning,
  // which also sets the step, 1 s or 10 s. 0x05 has just the second, 0x09 just the first, and the
  // other bits of 0xFF change nothing.
  struct Case {
    std::uint8_t attributes;
    P::eModeSwitch modeSwitch;
    P::eManifestation manifestation;
    std::chrono::milliseconds step;
  } cases[] = {
      {0x00, P::eModeSwitch::eFirmwareReset, P::eManifestation::eRescan, 10s},
      {0x05, P::eModeSwitch::eFirmwareReset, P::eManifestation::ePoll, 1s},
      {0x09, P::eModeSwitch::eDetach, P::eManifestation::eRescan, 10s},
      {0xFF, P::eModeSwitch::eDetach, P::eManifestation::ePoll, 1s},
  };
  for (const Case& c : cases) {
    P p = P::of(c.attributes);
    EXPECT_EQ(p.modeSwitch, c.modeSwitch) << int(c.attributes);
    EXPECT_EQ(p.manifestation, c.manifestation) << int(c.attributes);
    EXPECT_EQ(p.manifestationStep(), c.step) << int(c.attributes);
  }
}

// Not every device answers while it manifests: a tolerant one that does not
// is asked again after the poll time it announced, up to the bound; only an
// error or the bound fails the download.
TEST_F(DFUDeviceTest, ATolerantDeviceThatCannotAnswerWhileItManifestsIsAskedAgainAfterItsPollTime) {
  struct Case {
    const char* name;
    std::chrono::milliseconds manifestation, silence;
    // No value leaves the announcement to the simulated device, which then gives its manifestation
    // time, as the first case's name and gap show; 0 announces nothing, and the driver falls back
    // to 1 s.
    std::optional<std::chrono::milliseconds> announced;
    bool stay;
    std::uint8_t error;
    bool ok;
    std::chrono::milliseconds retryGap; // the least time from a failed request to the next
  } cases[] = {
      {"silent for 8 s, announcing 8 s", 8s, 8s, std::nullopt, false, 0, true, 8s},
      {"silent for 8 s, announcing 2 s", 8s, 8s, 2s, false, 0, true, 2s},
      {"silent for 5 s, announcing nothing", 5s, 5s, 0ms, false, 0, true, 1s},
      {"silent for 3 s, then an error", 3s, 3s, std::nullopt, false, DFU::errVERIFY, false, 3s},
      {"silent for good", 1s, 10000s, 20s, true, 0, false, 20s},
  };
  // Slower time, so that the first state request comes well inside the silence.
  libsystem::clock::setTimeScale(100.0);
  for (const Case& c : cases) {
    BrevikArcPersonality p;
    p.transferSize = 64;
    p.busyPollsPerBlock = 0;
    p.manifestationTime = c.manifestation;
    p.manifestationPollTimeout = c.announced;
    BrevikArcFaults f;
    f.silentManifestation = c.silence;
    f.stayInManifestation = c.stay;
    f.manifestationError = c.error;
    connectInDFU(p, f);
    auto data = image(64);
    DFU::GetStatus status;
    EXPECT_EQ(device.writeImage(data.data(), 64, status), c.ok) << c.name;
    const auto end = libsystem::clock::now();
    auto t = bus->transcript();
    auto close = std::find_if(t.begin(), t.end(), [](auto& e) { return e.bRequest == kDNLOAD && e.wLength == 0; });
    ASSERT_NE(close, t.end()) << c.name;
    const auto bound = close->time + std::chrono::seconds(DFUDevice::kManifestationLimitSeconds);
    std::size_t failed = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i].status == iokit::kIOReturnSuccess) continue;
      ++failed;
      EXPECT_EQ(t[i].bRequest, kGETSTATE) << c.name; // only the state requests in manifestation went unanswered
      // The next request waits for the poll time announced (the last one up to the bound).
      if (i + 1 < t.size()) {
        // A wait is cut short at the bound: with 20 s announced and a failure 5 s before the
        // bound, 5 s are enough.
        const libsystem::clock::duration least = std::min<libsystem::clock::duration>(c.retryGap, bound - t[i].time);
        EXPECT_GE(t[i + 1].time - t[i].time, least) << c.name;
      }
    }
    // Without at least one unanswered request the case would not have met the silence at all.
    EXPECT_GE(failed, 1u) << c.name;
    if (c.ok) {
      EXPECT_EQ(status.bStatus, DFU::OK) << c.name;
      EXPECT_EQ(arc->downloadedImages().size(), 1u) << c.name;
      EXPECT_EQ(arc->dfuState(), DFU::dfuIDLE) << c.name;
    } else {
      EXPECT_EQ(status.bStatus, DFU::errUNKNOWN) << c.name;
    }
    if (c.stay) {
      EXPECT_GE(end - close->time, std::chrono::seconds(DFUDevice::kManifestationLimitSeconds)) << c.name;
      EXPECT_LT(end - close->time, std::chrono::seconds(DFUDevice::kManifestationLimitSeconds + 10)) << c.name;
    }
  }
}

// A device that an earlier attempt left in dfuERROR stalls the first block;
// DFU_CLRSTATUS, once, takes it back to dfuIDLE and the download starts again.
TEST_F(DFUDeviceTest, ADeviceLeftInDFUErrorIsClearedOnceAndTheDownloadStartsAgain) {
  constexpr std::uint8_t kCLRSTATUS = 4;
  // The empty reply takes the place of the device's own handling, so the request succeeds and the
  // device stays in dfuERROR.
  RequestFault ignoredClear = replaceReply(0x21, kCLRSTATUS, {});
  RequestFault firstBlockStalls = stall(0x21, kDNLOAD);
  // Stalls once, so a driver that repeated the block would succeed and be found out by the result
  // and the count.
  firstBlockStalls.times = 1;
  struct Case {
    const char* name;
    std::uint8_t leftInError;
    std::vector<RequestFault> faults;
    std::size_t length;
    bool ok;
    // The stalled first block counts, so 2 means one refusal and one repeat after clearing.
    std::size_t clears, firstBlocks;
    const char* traced; // the system log's lines, in order
  } cases[] = {
      {"left in dfuERROR with errCHECK_ERASED", DFU::errCHECK_ERASED, {}, 200, true, 1, 2,
       "DFUDevice: the device is in dfuERROR with errCHECK_ERASED; clearing its status\n"},
      {"a short image, left in dfuERROR with errPROG", DFU::errPROG, {}, 50, true, 1, 2,
       "DFUDevice: the device is in dfuERROR with errPROG; clearing its status\n"},
      {"the status does not clear", DFU::errCHECK_ERASED, {ignoredClear}, 200, false, 1, 1,
       "DFUDevice: the device is in dfuERROR with errCHECK_ERASED; clearing its status\n"
       "DFUDevice: the device is in dfuERROR after DFU_CLRSTATUS\n"},
      {"the clearing request stalls", DFU::errCHECK_ERASED, {stall(0x21, kCLRSTATUS)}, 200, false, 1, 1,
       "DFUDevice: the device is in dfuERROR with errCHECK_ERASED; clearing its status\n"},
      {"a first block refused in dfuIDLE is not sent again", 0, {firstBlockStalls}, 200, false, 0, 1, ""},
  };
  for (const Case& c : cases) {
    libsystem::SyslogCapture syslog;
    BrevikArcPersonality p;
    p.transferSize = 64;
    BrevikArcFaults f;
    f.leftInError = c.leftInError;
    f.requests = c.faults;
    connectInDFU(p, f);
    auto data = image(c.length);
    DFU::GetStatus status;
    EXPECT_EQ(device.writeImage(data.data(), static_cast<unsigned>(data.size()), status), c.ok) << c.name;
    EXPECT_EQ(count(0x21, kCLRSTATUS), c.clears) << c.name;
    auto blocks = requests(0x21, kDNLOAD);
    // The length test keeps out the closing download, which for the 50-byte image also has number
    // 0.
    EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(), [](auto& w) { return w.value == 0 && w.length; }),
              static_cast<long>(c.firstBlocks))
        << c.name;
    std::string traced;
    for (auto& m : syslog.messages()) traced += m.second;
    EXPECT_EQ(traced, c.traced) << c.name;
    if (c.ok) {
      EXPECT_EQ(arc->downloadedImages().at(0), data) << c.name;
      // Stalled block, its status, the clearing and the state, then block 0 again.
      auto t = bus->transcript();
      ASSERT_GE(t.size(), 5u);
      EXPECT_EQ(t[0].bRequest, kDNLOAD);
      EXPECT_NE(t[0].status, iokit::kIOReturnSuccess);
      EXPECT_EQ(t[1].bRequest, kGETSTATUS);
      EXPECT_EQ(t[1].reply, (std::vector<std::uint8_t>{c.leftInError, 0, 0, 0, DFU::dfuERROR, 0}));
      EXPECT_EQ(t[2].bRequest, kCLRSTATUS);
      EXPECT_EQ(t[3].bRequest, kGETSTATE);
      EXPECT_EQ(t[3].reply, (std::vector<std::uint8_t>{DFU::dfuIDLE}));
      EXPECT_EQ(t[4].bRequest, kDNLOAD);
      EXPECT_EQ(t[4].wValue, 0);
    } else if (c.leftInError) {
      EXPECT_EQ(status.bState, DFU::dfuERROR) << c.name;
    }
  }
}

TEST_F(DFUDeviceTest, DeviceErrorsDuringTheDownloadAreTracedWithTheirDFUNames) {
  RequestFault syncError = replaceReply(0xA1, kGETSTATUS, {DFU::errVERIFY, 0, 0, 0, DFU::dfuERROR, 0});
  // Bound to dfuMANIFEST_SYNC, so the status replies for the blocks pass and the error appears
  // first in manifestation.
  syncError.dfuState = DFU::dfuMANIFEST_SYNC;
  // Reporting dfuIDLE makes manifestation look finished; the driver then reads the status once
  // more, and that reply carries the error.
  RequestFault idleAfterDownload = replaceReply(0xA1, kGETSTATE, {DFU::dfuIDLE});
  RequestFault idleError = replaceReply(0xA1, kGETSTATUS, {DFU::errPROG, 0, 0, 0, DFU::dfuERROR, 0});
  idleError.dfuState = DFU::dfuMANIFEST_SYNC;
  struct Case {
    const char* name;
    int errorAtBlock;
    // 300 bytes are five blocks, 0 to 4, so block 2 fails midway; -1 means no block fails.
    std::vector<RequestFault> faults;
    std::uint8_t manifestationError;
    // The device's code where a status reply carried it; when manifestation fails by a state reply
    // alone, which holds no code, the driver gives errUNKNOWN.
    std::uint8_t bStatus;
    const char* traced;
  } cases[] = {
      {"a block", 2, {}, 0, DFU::errCHECK_ERASED,
       "DFUDevice: block 2: the device reports errCHECK_ERASED in dfuERROR\n"},
      {"the start of manifestation", -1, {syncError}, 0, DFU::errVERIFY,
       "DFUDevice: manifestation: the device reports errVERIFY in dfuERROR\n"},
      {"the end of manifestation", -1, {idleAfterDownload, idleError}, 0, DFU::errPROG,
       "DFUDevice: manifestation: the device reports errPROG in dfuERROR\n"},
      {"a manifestation that ends in dfuERROR", -1, {}, DFU::errVERIFY, DFU::errUNKNOWN,
       "DFUDevice: manifestation: the device is in dfuERROR\n"},
  };
  for (const Case& c : cases) {
    libsystem::SyslogCapture syslog;
    BrevikArcPersonality p;
    p.transferSize = 64;
    p.busyPollsPerBlock = 0;
    BrevikArcFaults f;
    f.errorAtBlock = c.errorAtBlock;
    f.requests = c.faults;
    f.manifestationError = c.manifestationError;
    connectInDFU(p, f);
    auto data = image(300);
    DFU::GetStatus status;
    EXPECT_FALSE(device.writeImage(data.data(), 300, status)) << c.name;
    EXPECT_EQ(status.bStatus, c.bStatus) << c.name;
    EXPECT_EQ(status.bState, DFU::dfuERROR) << c.name;
    auto m = syslog.messages();
    // Exactly one line: the error is not traced again on the way out.
    ASSERT_EQ(m.size(), 1u) << c.name;
    EXPECT_EQ(m[0].first, LOG_ERR);
    EXPECT_EQ(m[0].second, c.traced) << c.name;
  }
}

// The secondary image comes first on the update's road: its first block
// clears a device left in dfuERROR the same way.
TEST_F(DFUDeviceTest, ACustomImageToADeviceLeftInDFUErrorClearsItOnce) {
  constexpr std::uint8_t kCLRSTATUS = 4;
  struct Case {
    const char* name;
    std::size_t length;
    std::vector<RequestFault> faults;
    bool ok;
    // The leading 1 is the stalled request. After the clearing, 512 bytes take two blocks and an
    // empty one, and 100 bytes one short block.
    std::size_t requests; // block requests sent
  } cases[] = {
      {"whole blocks", 512, {}, true, 1 + 3},
      {"one short block", 100, {}, true, 1 + 1},
      {"the status does not clear", 512, {replaceReply(0x21, kCLRSTATUS, {})}, false, 1},
  };
  for (const Case& c : cases) {
    libsystem::SyslogCapture syslog;
    BrevikArcFaults f;
    f.leftInError = DFU::errCHECK_ERASED;
    f.requests = c.faults;
    connectInDFU({}, f);
    auto pic = image(c.length, 3);
    EXPECT_EQ(device.writeCustom(pic.data(), static_cast<unsigned>(pic.size()), 1), c.ok) << c.name;
    EXPECT_EQ(count(0x21, kCLRSTATUS), 1u) << c.name;
    EXPECT_EQ(requests(0x41).size(), c.requests) << c.name;
    if (c.ok) {
      EXPECT_EQ(arc->customImages().at(1), pic) << c.name;
    }
    // Just the first message is compared; the case whose status does not clear may add another.
    ASSERT_FALSE(syslog.messages().empty()) << c.name;
    EXPECT_EQ(syslog.messages()[0].second, "DFUDevice: the device is in dfuERROR with errCHECK_ERASED; clearing its status\n");
  }
}
