// The host's own cost of a DFU download of the main image to the simulated
// controller: the driver, the USB library, the platform's device interface
// and the simulated bus with its transcript. The controller has no latency
// (no busy polls, no manifestation time) and the platform clock runs a
// million times fast, so the driver's fixed waits (two 1-s manifestation
// steps per update) take microseconds and are left out of the per-block time.

#include <dvl2/DFUDevice.h>
#include <firmware/Firmware.h>
#include <iokit/SimBus.h>
#include <libsystem/Clock.h>
#include <sim/BrevikArc.h>

#include <benchmark/benchmark.h>

namespace {

using namespace std::chrono_literals;
using QZ::DVL2::DFUDevice;
namespace clk = libsystem::clock;

struct Rig {
  std::shared_ptr<iokit::SimBus> bus;
  std::shared_ptr<QZ::SIM::BrevikArc> arc;
  DFUDevice device;

  explicit Rig(std::uint16_t transferSize) {
    clk::setTimeScale(1e6);
    bus = iokit::SimBus::install();
    plug(transferSize);
  }
  ~Rig() {
    device.disconnect();
    arc->unplug();
    iokit::installUSBHost(nullptr);
    clk::setTimeScale(1.0);
  }
  // A fresh controller waiting in DFU mode (it keeps every image it took).
  void plug(std::uint16_t transferSize) {
    device.disconnect();
    if (arc) arc->unplug();
    QZ::SIM::BrevikArcPersonality p;
    p.initialMode = QZ::SIM::eMode::eDFU;
    p.transferSize = transferSize;
    p.busyPollsPerBlock = 0;
    p.pollTimeout = 0ms;
    p.manifestationTime = 0ms;
    arc = QZ::SIM::BrevikArc::create(p);
    arc->plugInto(bus);
    device.connect(bus->serviceOf(arc.get()));
    bus->clearTranscript();
  }
};

// One whole download with manifestation, per transfer size.
void BM_MainImageDownload(benchmark::State& state) {
  const auto transferSize = static_cast<std::uint16_t>(state.range(0));
  Rig rig(transferSize);
  // Blocks keep within what the host carries in one request.
  const unsigned block = std::min<unsigned>(transferSize, rig.device.getMaxControlTransferLength());
  const unsigned blocks = (QZ::FW::BrevikArcSize + block - 1) / block;
  for (auto _ : state) {
    QZ::DVL2::DFU::GetStatus status;
    if (!rig.device.writeImage(QZ::FW::BrevikArc, QZ::FW::BrevikArcSize, status)) {
      state.SkipWithError("the download failed");
      break;
    }
    state.PauseTiming();
    rig.plug(transferSize);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * QZ::FW::BrevikArcSize);
  state.counters["blocks"] = blocks;
  state.counters["per_block"] = benchmark::Counter(static_cast<double>(state.iterations()) * blocks,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MainImageDownload)->Arg(4096)->Arg(1024)->Arg(8191)->Unit(benchmark::kMillisecond);

// One block of a download alone: DFU_DNLOAD and its status poll.
void BM_DownloadBlock(benchmark::State& state) {
  const auto transferSize = static_cast<std::uint16_t>(state.range(0));
  Rig rig(transferSize);
  QZ::DVL2::DFUClient::Payload payload;
  payload.length = transferSize;
  std::copy(QZ::FW::BrevikArc, QZ::FW::BrevikArc + transferSize, payload.data);
  std::uint16_t number = 0;
  for (auto _ : state) {
    payload.blockNumber = number++;
    QZ::DVL2::DFU::GetStatus status;
    if (!rig.device.writeDFUData(payload, status)) {
      state.SkipWithError("the block failed");
      break;
    }
    if (number % 1024 == 0) {
      // Start over before the controller's download and the transcript grow large.
      state.PauseTiming();
      rig.plug(transferSize);
      number = 0;
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * transferSize);
}
BENCHMARK(BM_DownloadBlock)->Arg(4096)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace
