/*
 * Drives the controller model in DFU mode as an updating host would and checks the states, poll
 * times and images that result. A download runs from block 0 upwards, with status polled after
 * each block until the controller is ready, and ends with an empty download that leads into
 * manifestation. The status request moves the state machine on, while the state request just reads
 * it, so the order of the two matters in the checks. A restart gives the controller a new service
 * on the bus, so the tests open a new host after each one. Fault settings make the model stay
 * busy, fall silent, fail or not come back.
 */
#include "sim/BrevikArc.h"

#include "BrevikArcFixture.h"
#include "DeviceInterfaceHost.h"

#include <iokit/IOKitLib.h>

#include <gtest/gtest.h>

#include <optional>

#include <numeric>

using namespace QZ::SIM;
using namespace iokit;
using namespace std::chrono_literals;
namespace clk = libsystem::clock;

namespace {

// DFU 1.1 states.
enum : UInt8 { dfuIDLE = 2, dfuDNLOAD_SYNC = 3, dfuDNBUSY = 4, dfuDNLOAD_IDLE = 5, dfuMANIFEST_SYNC = 6,
               dfuMANIFEST = 7, dfuMANIFEST_WAIT_RESET = 8, dfuERROR = 10 };

struct Status {
  IOReturn kr = kIOReturnSuccess;
  // 0xFF is none of the states above, so a failed or short status request can't pass for a real
  // answer.
  UInt8 bStatus = 0xFF, bState = 0xFF;
  UInt32 pollMs = 0;
};

// Speaks DFU to the controller's DFU interface (number 0 in DFU mode).
class DFUHost : public TEST::DeviceInterfaceHost {
public:
  using DeviceInterfaceHost::DeviceInterfaceHost;

  // The block number travels in wValue. An empty vector makes the zero-length request that closes
  // a download.
  IOReturn download(UInt16 block, const std::vector<UInt8>& bytes) {
    return request(0x21, 1, block, 0, const_cast<UInt8*>(bytes.data()), static_cast<UInt16>(bytes.size()));
  }
  // Asks for the six status bytes and decodes them just when all six arrived; otherwise the 0xFF
  // defaults stay and kr tells the caller what happened.
  Status status() {
    UInt8 b[6] = {};
    Status s;
    UInt32 done = 0;
    s.kr = request(0xA1, 3, 0, 0, b, 6, &done);
    if (s.kr == kIOReturnSuccess && done == 6) {
      s.bStatus = b[0];
      // Three bytes, low one first: A0 86 01 is 0x0186A0, or 100000 ms.
      s.pollMs = b[1] | b[2] << 8 | b[3] << 16;
      s.bState = b[4];
    }
    return s;
  }
  // Reads the state without moving it on. A request that fails without writing a byte leaves 0xFF.
  UInt8 state() {
    UInt8 st = 0xFF;
    request(0xA1, 5, 0, 0, &st, 1);
    return st;
  }
  IOReturn abort() { return request(0x21, 6, 0, 0, nullptr, 0); }
  UInt16 release() {
    UInt16 r = 0;
    m_dev->GetDeviceReleaseNumber(&r);
    return r;
  }
  // The image index is added to 0x1C in wIndex, so image 1 is asked for with 0x1D. The two bytes
  // come low one first, and 0xFFFF stands for a failed request.
  UInt16 customVersion(UInt8 index) {
    UInt8 v[2] = {};
    return request(0xC0, 0xB3, 0, static_cast<UInt16>(0x1C + index), v, 2) == kIOReturnSuccess
               ? static_cast<UInt16>(v[0] | v[1] << 8)
               : 0xFFFF;
  }
};

std::vector<UInt8> pattern(std::size_t n, unsigned seed) {
  std::vector<UInt8> v(n);
  // i * 31 alone repeats every 256 bytes, which would hide swapped 256-byte blocks. The XOR with i
  // >> 8 makes them differ: with seed 3, byte 0 is 3 and byte 256 is 2.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<UInt8>((i * 31 + seed) ^ (i >> 8));
  return v;
}

// The host's polls wait on the manual clock.
class BrevikArcDFUTest : public TEST::BrevikArcBusTest {
protected:
  // A controller that starts in DFU mode, with a small block size.
  void plugInDFU(BrevikArcPersonality p = {}, BrevikArcFaults f = {}) {
    // Both settings go into the parameter's copy, so the caller's own personality doesn't show
    // them.
    p.initialMode = eMode::eDFU;
    p.transferSize = 64;
    // The tests that loop over cases call this again with a controller still held, which has to
    // leave the bus before it is replaced.
    if (arc) arc->unplug();
    arc = BrevikArc::create(p, f);
    arc->plugInto(bus);
  }
  // Sends one block and polls it through dfuDNBUSY the way a host does.
  void sendBlock(DFUHost& host, UInt16 number, const std::vector<UInt8>& bytes) {
    ASSERT_EQ(host.download(number, bytes), kIOReturnSuccess) << number;
    // The limit turns a controller that never leaves dfuDNBUSY into a failure instead of an
    // endless loop.
    for (int polls = 0; polls < 100; ++polls) {
      Status s = host.status();
      ASSERT_EQ(s.kr, kIOReturnSuccess);
      ASSERT_EQ(s.bStatus, 0);
      if (s.bState != dfuDNBUSY) {
        ASSERT_EQ(s.bState, dfuDNLOAD_IDLE);
        return;
      }
      // Waits as long as the controller asked before polling again, since an early poll may find
      // it still busy.
      clk::sleepFor(std::chrono::milliseconds(s.pollMs));
    }
    FAIL() << "block " << number << " stays busy";
  }
};

} // namespace

TEST_F(BrevikArcDFUTest, ADownloadWithBusyPollsAndTolerantManifestationBringsTheNewFirmwareAfterTheRestart) {
  // Times long in real terms too, so that "before" stays before on a busy machine.
  BrevikArcPersonality p;
  p.busyPollsPerBlock = 1;
  p.pollTimeout = 100s;
  p.manifestationTime = 100s;
  // Image 1 starts at version 5, so that the 6 read at the end shows the uploaded image took
  // effect.
  p.customImageVersions = {{1, 5}};
  plugInDFU(p);
  // 150 bytes make blocks of 64, 64 and 22; 529 bytes make blocks of 256, 256 and 17. Both end in
  // a short block.
  const auto image = pattern(150, 7), custom = pattern(512 + 17, 3);
  {
    DFUHost host(service());
    ASSERT_TRUE(host);
    EXPECT_EQ(host.state(), dfuIDLE);

    // The secondary image: two whole blocks and the rest.
    for (UInt16 b = 0; b < 3; ++b) {
      // The end is capped at the image's size: for b = 2 the range is 512 to 529, not 768.
      std::vector<UInt8> part(custom.begin() + b * 256,
                              custom.begin() + std::min<std::size_t>(custom.size(), b * 256 + 256));
      ASSERT_EQ(host.request(0x41, 0x1D, b, 0, part.data(), static_cast<UInt16>(part.size())), kIOReturnSuccess);
    }
    // The secondary image is there as soon as its short third block has arrived, with no closing
    // request.
    ASSERT_EQ(arc->customImages().count(1), 1u);
    EXPECT_EQ(arc->customImages().at(1), custom);

    // Block 0, polled at once: it stays busy and asks for the rest of its time.
    std::vector<UInt8> first(image.begin(), image.begin() + 64);
    ASSERT_EQ(host.download(0, first), kIOReturnSuccess);
    EXPECT_EQ(host.state(), dfuDNLOAD_SYNC);
    // This first status request takes the machine from dfuDNLOAD_SYNC to dfuDNBUSY and announces
    // the full 100 s.
    Status s = host.status();
    EXPECT_EQ(s.bState, dfuDNBUSY);
    EXPECT_EQ(s.pollMs, 100000u);
    s = host.status();
    EXPECT_EQ(s.bStatus, 0);
    EXPECT_EQ(s.bState, dfuDNBUSY);
    // A range rather than an exact number, because what is left depends on the time gone by since
    // the first poll.
    EXPECT_GT(s.pollMs, 0u);
    EXPECT_LE(s.pollMs, 100000u);
    clk::sleepFor(std::chrono::milliseconds(s.pollMs));
    EXPECT_EQ(host.status().bState, dfuDNLOAD_IDLE);

    // Two busy replies per block from here on.
    p.busyPollsPerBlock = 2;
    p.pollTimeout = 20ms;
    arc->setPersonality(p);
    sendBlock(host, 1, std::vector<UInt8>(image.begin() + 64, image.begin() + 128));
    sendBlock(host, 2, std::vector<UInt8>(image.begin() + 128, image.end()));
    // The closing download repeats the short block's number.
    ASSERT_EQ(host.download(2, {}), kIOReturnSuccess);
    EXPECT_EQ(host.state(), dfuMANIFEST_SYNC);
    s = host.status();
    EXPECT_EQ(s.bState, dfuMANIFEST);
    // With no poll timeout of its own set for manifestation, the whole manifestation time is
    // announced: 100 s is 100000 ms.
    EXPECT_EQ(s.pollMs, static_cast<UInt32>(p.manifestationTime.count()));
    EXPECT_EQ(host.state(), dfuMANIFEST);
    clk::sleepFor(p.manifestationTime + 10ms);
    // The tolerant controller stays on the bus and waits in dfuMANIFEST_SYNC; the status request
    // on the next line takes it to dfuIDLE.
    EXPECT_EQ(host.state(), dfuMANIFEST_SYNC);
    EXPECT_EQ(host.status().bState, dfuIDLE);
    EXPECT_EQ(host.release(), p.release); // not before the restart
    // The restart has to be asked for here. The host is then closed with its scope, before the
    // controller comes back as a new service.
    ASSERT_EQ(host.request(0x21, 0xF3, 0, 0, nullptr, 0), kIOReturnSuccess);
  }
  ASSERT_EQ(arc->downloadedImages().size(), 1u);
  // The three blocks are joined in order, and the empty closing download adds nothing to them.
  EXPECT_EQ(arc->downloadedImages()[0], image);
  clk::sleepFor(p.reenumerationDelay + 10ms);
  ASSERT_TRUE(bus->isAttached(arc.get()));
  EXPECT_EQ(arc->mode(), eMode::eApplication);
  DFUHost app(service());
  EXPECT_EQ(app.release(), p.newRelease);
  // Up from the 5 set at the start, now that image 1 has been uploaded.
  EXPECT_EQ(app.customVersion(1), 6);
}

// So does one that claims to be tolerant but restarts all the same.
TEST_F(BrevikArcDFUTest, ADeviceThatIsNotTolerantRestartsByItselfAfterManifestation) {
  // back says whether the application is expected on the bus at the end; noReturn and stay pick
  // the fault that prevents it.
  struct Case {
    const char* name;
    bool noReturn, stay;
    bool back;
    bool tolerantButRestarts = false;
  } cases[] = {{"restarts", false, false, true},
               {"no return", true, false, false},
               {"stays", false, true, false},
               {"tolerant, restarts", false, false, true, true},
               {"tolerant, restarts, no return", true, false, false, true}};
  for (const Case& c : cases) {
    BrevikArcPersonality p;
    // Bit 0x04 claims manifestation tolerance and bit 0x01 the ability to download. The tolerant
    // rows keep the claim while the fault below restarts the controller anyway.
    p.dfuAttributes = c.tolerantButRestarts ? 0x05 : 0x01;
    p.busyPollsPerBlock = 0;
    BrevikArcFaults f;
    f.noReturnAfterModeSwitch = c.noReturn;
    f.stayInManifestation = c.stay;
    f.restartInManifestation = c.tolerantButRestarts;
    plugInDFU(p, f);
    {
      DFUHost host(service());
      sendBlock(host, 0, pattern(64, 1));
      ASSERT_EQ(host.download(1, {}), kIOReturnSuccess) << c.name; // exact multiple: number last + 1
      EXPECT_EQ(host.status().bState, dfuMANIFEST) << c.name;
    }
    // No reset is sent in this test. The wait covers manifestation and the return to the bus, plus
    // 50 ms to be past both.
    clk::sleepFor(p.manifestationTime + p.reenumerationDelay + 50ms);
    // A controller that stays in manifestation is still attached because it never left, so it
    // counts here along with those that came back.
    EXPECT_EQ(bus->isAttached(arc.get()), c.back || c.stay) << c.name;
    if (c.back) {
      EXPECT_EQ(arc->mode(), eMode::eApplication) << c.name;
      EXPECT_EQ(DFUHost(service()).release(), p.newRelease) << c.name;
    }
    if (c.stay) {
      EXPECT_EQ(arc->dfuState(), dfuMANIFEST) << c.name;
    }
  }
}

TEST_F(BrevikArcDFUTest, ProtocolErrorsStallAndLeaveDFUErrorUntilClearedAndAbortDropsTheDownload) {
  plugInDFU();
  // Read back from the controller, since plugInDFU made its changes on a copy.
  BrevikArcPersonality p = arc->personality();
  DFUHost host(service());
  // A download must start at block 0.
  EXPECT_EQ(host.download(1, pattern(8, 0)), kIOUSBPipeStalled);
  Status s = host.status();
  EXPECT_EQ(s.bState, dfuERROR);
  // 0x0F is the DFU status for a stalled request.
  EXPECT_EQ(s.bStatus, 0x0F);
  // Abort doesn't lead out of dfuERROR; it stalls like other requests until the status is cleared.
  EXPECT_EQ(host.abort(), kIOUSBPipeStalled);
  EXPECT_EQ(host.request(0x21, 4, 0, 0, nullptr, 0), kIOReturnSuccess); // DFU_CLRSTATUS
  EXPECT_EQ(host.status().bState, dfuIDLE);

  // Larger than the transfer size, a block out of sequence, a wrong closing number.
  EXPECT_EQ(host.download(0, pattern(65, 0)), kIOUSBPipeStalled);
  host.request(0x21, 4, 0, 0, nullptr, 0);
  // Clearing the error dropped the download, so the sequence starts from block 0 again.
  sendBlock(host, 0, pattern(64, 0));
  // After block 0 the next number is 1, so 2 leaves a gap.
  EXPECT_EQ(host.download(2, pattern(8, 0)), kIOUSBPipeStalled);
  host.request(0x21, 4, 0, 0, nullptr, 0);
  sendBlock(host, 0, pattern(64, 0));
  // Block 0 was a full 64 bytes, so the closing number would be 1.
  EXPECT_EQ(host.download(5, {}), kIOUSBPipeStalled);
  host.request(0x21, 4, 0, 0, nullptr, 0);
  EXPECT_EQ(host.download(0, {}), kIOUSBPipeStalled); // nothing to close
  host.request(0x21, 4, 0, 0, nullptr, 0);

  // An aborted download is dropped; the next one starts afresh.
  sendBlock(host, 0, pattern(64, 9));
  EXPECT_EQ(host.abort(), kIOReturnSuccess);
  EXPECT_EQ(host.state(), dfuIDLE);
  EXPECT_TRUE(arc->downloadedImages().empty());
  EXPECT_EQ(host.request(0x21, 1, 0, 1, nullptr, 0), kIOUSBPipeStalled); // not the DFU interface
  // The restart shows that the aborted block left nothing behind: the release is still the old
  // one.
  ASSERT_EQ(host.request(0x21, 0xF3, 0, 0, nullptr, 0), kIOReturnSuccess);
  clk::sleepFor(p.reenumerationDelay + 10ms);
  EXPECT_EQ(DFUHost(service()).release(), p.release); // nothing new was manifested
}

TEST_F(BrevikArcDFUTest, FaultsOfTheDFUMachine) {
  BrevikArcFaults f;
  f.stayBusy = true;
  RequestFault wrongState;
  // The fault names the state request alone, so status requests still get the machine's own
  // answer.
  wrongState.bmRequestType = 0xA1;
  wrongState.bRequest = 5;
  wrongState.action = RequestFault::eAction::eReplace;
  wrongState.replyBytes = {dfuMANIFEST_WAIT_RESET};
  f.requests = {wrongState};
  plugInDFU({}, f);
  DFUHost host(service());
  // Sent without sendBlock, which would fail on a block that never stops being busy.
  ASSERT_EQ(host.download(0, pattern(64, 0)), kIOReturnSuccess);
  for (int i = 0; i < 5; ++i) {
    Status s = host.status();
    EXPECT_EQ(s.bState, dfuDNBUSY);
    // The announced time passes in full on each round, so it is the fault and not an early poll
    // that keeps the machine busy.
    clk::sleepFor(std::chrono::milliseconds(s.pollMs));
  }
  EXPECT_EQ(host.state(), dfuMANIFEST_WAIT_RESET); // what the fault says
  EXPECT_EQ(arc->dfuState(), dfuDNBUSY);           // what the machine holds
}

TEST_F(BrevikArcDFUTest, AManifestationThatDoesNotAnswerForAWhileOrEndsInAnError) {
  // announced is the poll time the controller gives out, and without it the real time of 200 s is
  // given. silence is how long requests go unanswered, and error is the status that manifestation
  // ends with, 0 for success.
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> announced;
    std::chrono::milliseconds silence;
    UInt8 error;
    UInt32 pollMs;
    UInt8 endState, endStatus;
  } cases[] = {
      {"silent, then done", std::nullopt, 200s, 0, 200000, dfuMANIFEST_SYNC, 0},
      {"silent, announcing less than it takes", 30s, 200s, 0, 30000, dfuMANIFEST_SYNC, 0},
      {"silent, then an error", std::nullopt, 200s, 0x07, 200000, dfuERROR, 0x07},
      {"answering, then an error", std::nullopt, 0s, 0x06, 200000, dfuERROR, 0x06},
  };
  for (const Case& c : cases) {
    BrevikArcPersonality p;
    p.busyPollsPerBlock = 0;
    p.manifestationTime = 200s; // long in real terms too
    p.manifestationPollTimeout = c.announced;
    BrevikArcFaults f;
    f.silentManifestation = c.silence;
    f.manifestationError = c.error;
    plugInDFU(p, f);
    DFUHost host(service());
    sendBlock(host, 0, pattern(64, 2));
    ASSERT_EQ(host.download(1, {}), kIOReturnSuccess) << c.name;
    // This request starts manifestation and is still answered; the silence begins after it.
    Status s = host.status();
    EXPECT_EQ(s.bState, dfuMANIFEST) << c.name;
    EXPECT_EQ(s.pollMs, c.pollMs) << c.name;
    if (c.silence > 0s) {
      EXPECT_EQ(host.status().kr, kIOUSBTransactionTimeout) << c.name;
      UInt8 st = 0;
      EXPECT_EQ(host.request(0xA1, 5, 0, 0, &st, 1), kIOUSBTransactionTimeout) << c.name;
      EXPECT_EQ(host.request(0x80, 6, 0x0100, 0, &st, 1), kIOUSBTransactionTimeout) << c.name; // nothing at all
    } else {
      EXPECT_EQ(host.state(), dfuMANIFEST) << c.name;
    }
    // The silence and the manifestation both last 200 s at most, so 10 ms more is past the two of
    // them.
    clk::sleepFor(p.manifestationTime + 10ms);
    EXPECT_EQ(host.state(), c.endState) << c.name;
    // After success this request moves dfuMANIFEST_SYNC on to dfuIDLE, while an error stays as it
    // is.
    s = host.status();
    EXPECT_EQ(s.bStatus, c.endStatus) << c.name;
    if (c.endState == dfuERROR) {
      EXPECT_EQ(s.bState, dfuERROR) << c.name;
    } else {
      EXPECT_EQ(s.bState, dfuIDLE) << c.name;
    }
  }
}

TEST_F(BrevikArcDFUTest, AnErrorAtABlockOrLeftByAnEarlierAttemptLastsUntilClearedAndMaySurviveRestarts) {
  // A leftInError other than 0 starts the controller in dfuERROR with that status. With 0, the
  // error strikes during the download instead.
  struct Case {
    const char* name;
    UInt8 leftInError;
    bool survives;
    eMode afterReset;
  } cases[] = {
      {"left in dfuERROR, kept across restarts", 0x05, true, eMode::eDFU},
      {"left in dfuERROR, gone with a restart", 0x05, false, eMode::eApplication},
      {"an error at a block, kept across restarts", 0, true, eMode::eDFU},
  };
  for (const Case& c : cases) {
    BrevikArcPersonality p;
    p.busyPollsPerBlock = 0;
    BrevikArcFaults f;
    f.leftInError = c.leftInError;
    f.errorSurvivesRestart = c.survives;
    // -1 matches no block, so the rows that start in error get no second one. In the other row
    // block 0 passes and block 1 fails.
    f.errorAtBlock = c.leftInError ? -1 : 1;
    f.blockError = 0x05;
    plugInDFU(p, f);
    ASSERT_EQ(arc->mode(), eMode::eDFU);
    {
      DFUHost host(service());
      if (c.leftInError) {
        Status s = host.status();
        EXPECT_EQ(s.bState, dfuERROR) << c.name;
        EXPECT_EQ(s.bStatus, c.leftInError) << c.name;
      } else {
        sendBlock(host, 0, pattern(64, 1));
        // The failing block is itself accepted; the error shows up in the status request that
        // follows.
        ASSERT_EQ(host.download(1, pattern(64, 2)), kIOReturnSuccess) << c.name;
        Status s = host.status();
        EXPECT_EQ(s.bState, dfuERROR) << c.name;
        EXPECT_EQ(s.bStatus, 0x05) << c.name;
      }
      // Other requests stall and leave the error's own status; so do the
      // secondary image's blocks.
      EXPECT_EQ(host.download(0, pattern(64, 1)), kIOUSBPipeStalled) << c.name;
      auto block = pattern(256, 4);
      EXPECT_EQ(host.request(0x41, 0x1D, 0, 0, block.data(), 256), kIOUSBPipeStalled) << c.name;
      EXPECT_EQ(host.abort(), kIOUSBPipeStalled) << c.name;
      // The stalls above didn't replace the status with 0x0F, the one a protocol error sets in
      // dfuIDLE. Both kinds of row use 0x05, so one check serves them.
      EXPECT_EQ(host.status().bStatus, 0x05) << c.name;
      ASSERT_EQ(host.request(0x21, 0xF3, 0, 0, nullptr, 0), kIOReturnSuccess) << c.name;
    }
    clk::sleepFor(p.reenumerationDelay + 10ms);
    ASSERT_TRUE(bus->isAttached(arc.get())) << c.name;
    // An error that survives keeps the controller in DFU mode after the reset; without it the
    // reset leads to the application.
    EXPECT_EQ(arc->mode(), c.afterReset) << c.name;
    // The row whose error is gone ends here, as there is nothing left to clear.
    if (c.afterReset != eMode::eDFU) continue;
    DFUHost host(service());
    Status s = host.status();
    EXPECT_EQ(s.bState, dfuERROR) << c.name;
    EXPECT_EQ(s.bStatus, 0x05) << c.name;
    EXPECT_EQ(host.request(0x21, 4, 0, 0, nullptr, 0), kIOReturnSuccess) << c.name; // DFU_CLRSTATUS
    EXPECT_EQ(host.state(), dfuIDLE) << c.name;
    // The error at a block strikes once: the next download passes it.
    sendBlock(host, 0, pattern(64, 1));
    sendBlock(host, 1, pattern(64, 2));
    // Blocks 0 and 1 were both full, so the closing number is 2.
    ASSERT_EQ(host.download(2, {}), kIOReturnSuccess) << c.name;
    EXPECT_EQ(arc->downloadedImages().size(), 1u) << c.name;
    ASSERT_EQ(host.request(0x21, 0xF3, 0, 0, nullptr, 0), kIOReturnSuccess) << c.name;
    clk::sleepFor(p.reenumerationDelay + 10ms);
    ASSERT_TRUE(bus->isAttached(arc.get())) << c.name;
    EXPECT_EQ(arc->mode(), eMode::eApplication) << c.name; // cleared: the restart goes to the application
  }
}

TEST_F(BrevikArcDFUTest, TheUpdateLoaderReportsItsOwnReleaseInDFUMode) {
  BrevikArcPersonality p;
  p.loaderRelease = 0x0100;
  plugInDFU(p);
  EXPECT_EQ(DFUHost(service()).release(), 0x0100);
  // Bytes 12 and 13 hold the release, low byte first. 0x18 is the low byte of the application's
  // release and 0x01 the high byte of the loader's 0x0100.
  EXPECT_EQ(arc->deviceDescriptor(eMode::eApplication)[12], 0x18);
  EXPECT_EQ(arc->deviceDescriptor(eMode::eDFU)[13], 0x01);
  {
    DFUHost host(service());
    ASSERT_EQ(host.request(0x21, 0xF3, 0, 0, nullptr, 0), kIOReturnSuccess);
  }
  clk::sleepFor(p.reenumerationDelay + 10ms);
  // Back in the application the loader's release no longer shows.
  EXPECT_EQ(DFUHost(service()).release(), p.release);
}
