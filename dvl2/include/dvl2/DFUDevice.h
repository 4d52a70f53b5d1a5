#pragma once
// A USB device driven through the class requests of DFU 1.1: it finds the DFU
// interface in the configuration descriptor, switches the device between its
// run-time (application) mode and its DFU mode, downloads a firmware image
// block by block with status polling and manifestation, and carries the
// device firmware's own channels: the two reset requests (0xF2 into DFU mode,
// 0xF3 out of it) and the vendor requests of the secondary (custom) image.
// Every operation blocks its caller until the device has answered.

#include "dvl2/USBDevice.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace QZ::DVL2 {

namespace DFU {

// DFU 1.1 states.
enum eState : std::uint8_t {
  appIDLE = 0,
  appDETACH = 1,
  dfuIDLE = 2,
  dfuDNLOAD_SYNC = 3,
  dfuDNBUSY = 4,
  dfuDNLOAD_IDLE = 5,
  dfuMANIFEST_SYNC = 6,
  dfuMANIFEST = 7,
  dfuMANIFEST_WAIT_RESET = 8,
  dfuUPLOAD_IDLE = 9,
  dfuERROR = 10,
};

// DFU 1.1 status codes; the driver puts errTARGET, errWRITE and errUNKNOWN
// into a status record for failures of its own.
enum eStatus : std::uint8_t {
  OK = 0x00,
  errTARGET = 0x01,
  errFILE = 0x02,
  errWRITE = 0x03,
  errERASE = 0x04,
  errCHECK_ERASED = 0x05,
  errPROG = 0x06,
  errVERIFY = 0x07,
  errADDRESS = 0x08,
  errNOTDONE = 0x09,
  errFIRMWARE = 0x0A,
  errVENDOR = 0x0B,
  errUSBR = 0x0C,
  errPOR = 0x0D,
  errUNKNOWN = 0x0E,
  errSTALLEDPKT = 0x0F,
};

// The names DFU 1.1 gives the states and status codes ("dfuDNLOAD-IDLE",
// "errCHECK_ERASED"), for traces; "unknown" for any other value.
const char* stateName(std::uint8_t state);
const char* statusName(std::uint8_t status);

// The 6-byte DFU_GETSTATUS reply.
struct GetStatus {
  std::uint8_t bStatus;
  std::uint8_t bwPollTimeout[3]; // 24-bit little-endian milliseconds
  std::uint8_t bState;
  std::uint8_t iString;

  std::uint32_t pollTimeout() const {
    return static_cast<std::uint32_t>(bwPollTimeout[0]) | static_cast<std::uint32_t>(bwPollTimeout[1]) << 8 |
           static_cast<std::uint32_t>(bwPollTimeout[2]) << 16;
  }
};
static_assert(sizeof(GetStatus) == 6, "the DFU_GETSTATUS reply is 6 bytes");

// How a device switches between its modes and ends a download, as the
// attributes of its functional descriptor say.
struct DevicePolicy {
  enum class eModeSwitch : std::uint8_t {
    eDetach,        // DFU_DETACH, both ways (bitWillDetach)
    eFirmwareReset, // the firmware's reset into DFU mode (0xF2) and out of it (0xF3)
  };
  enum class eManifestation : std::uint8_t {
    ePoll,   // answers through manifestation: polled in 1-s steps (bitManifestationTolerant)
    eRescan, // restarts into its application: looked for again in 10-s steps
  };
  eModeSwitch modeSwitch = eModeSwitch::eFirmwareReset;
  eManifestation manifestation = eManifestation::eRescan;

  static DevicePolicy of(std::uint8_t bmAttributes);
  std::chrono::milliseconds manifestationStep() const;
};

} // namespace DFU

namespace DFUClient {

// One download block.
struct Payload {
  static constexpr unsigned kCapacity = 8192;
  std::uint16_t blockNumber = 0;
  std::uint16_t length = 0; // bytes
  std::uint8_t data[kCapacity];
};

} // namespace DFUClient

class DFUDevice : public USBDevice {
public:
  // The device's mode as its DFU interface shows it.
  enum eMode : std::uint8_t {
    eNoDFU = 0,   // no DFU interface found
    eRunTime = 1, // the DFU interface of a device running its application
    eDFUMode = 2,
  };
  // Bits of the functional descriptor's bmAttributes that the driver uses.
  static constexpr std::uint8_t kManifestationTolerant = 0x04;
  static constexpr std::uint8_t kWillDetach = 0x08;

  DFUDevice() = default;
  ~DFUDevice() override = default;

  // Opens the device and reads its identity and DFU information (replacing
  // an earlier connection). True when it opened and shows a DFU interface; a
  // device without one stays connected in mode 0 and the result is false.
  bool connect(const USBDeviceOSHandle& handle);
  // Finds the DFU interface and its functional descriptor; false only when
  // there is no configuration descriptor to look at.
  bool queryDFUInfo();

  // Asks a run-time device to go into DFU mode (DFU_DETACH, or the reset into
  // DFU mode when the device does not detach by itself). The connection is
  // not touched: the device leaves the bus and comes back in DFU mode.
  bool sendDFUDetach();
  // Finds the same device (same serial number) again under its DFU-mode
  // product id and connects it; waits 2.5 s first when it was connected.
  // Returns whether the device is connected at the end.
  bool reconnectInDFUMode();
  // Downloads one image and lets the device manifest it, in blocks of
  // wTransferSize bytes, or of the longest request the USB host carries when
  // that is less. `status` holds the
  // device's last status or the driver's own failure code. A device that an
  // earlier attempt left in dfuERROR, and that therefore stalls the first
  // block, is cleared once (DFU_CLRSTATUS); a tolerant device that does not
  // answer while it manifests is asked again after the poll time it announced.
  bool writeImage(const unsigned char* data, unsigned length, DFU::GetStatus& status);
  // Sends one block and waits until the device has taken it.
  bool writeDFUData(const DFUClient::Payload& payload, DFU::GetStatus& status);
  // Writes a secondary image in 256-byte blocks (shorter when the USB host
  // carries less); needs DFU mode.
  bool writeCustom(const unsigned char* data, unsigned length, unsigned char imageIndex);
  // Why writeImage, or writeCustom, would refuse an image of `length` bytes
  // before sending any of it (the mode, the DFU descriptor's values, the
  // length against what the requests can number); empty when it would not.
  // Lets a caller that writes several images refuse before the first byte.
  std::string imageRefusal(unsigned length) const;
  std::string customImageRefusal(unsigned length) const;
  // The 16-bit version of a secondary image, in any mode; `version` is only
  // written when the read succeeded.
  bool getCustomImageVersion(unsigned char imageIndex, unsigned& version);
  bool sendDFUAbort();
  // Asks a device in DFU mode to restart its application (true at once in
  // run-time mode). The connection is not touched.
  bool returnToAPPMode();

  std::uint8_t getMode() const { return m_mode; }
  std::uint8_t getAttributes() const { return m_bmAttributes; }
  std::uint16_t getDetachTimeOut() const { return m_wDetachTimeOut; }
  std::uint16_t getTransferSize() const { return m_wTransferSize; }
  std::uint16_t getInterfaceNumber() const { return m_interfaceNumber; }
  DFU::DevicePolicy getPolicy() const { return DFU::DevicePolicy::of(m_bmAttributes); }

  // Bounds of the waits on a device that does not move on.
  // A block that stays dfuDNBUSY longer than this (platform time) fails.
  static constexpr unsigned kBusyLimitMs = 60000;
  // Manifestation fails once its waits (1-s steps or the device's poll time
  // when tolerant, 10-s steps when not) add up to this, whatever the
  // device's wDetachTimeOut says.
  static constexpr unsigned kManifestationLimitSeconds = 60;

protected:
  void postConnect() override;

private:
  // A request length cut to the longest the USB host carries (unchanged
  // when the host names no limit).
  unsigned withinHostLimit(unsigned length) const;
  // The length of a full download block: wTransferSize within the host's
  // limit; 0 when no block can be sent (wTransferSize 0, or a block that
  // would not fit the block buffer).
  unsigned downloadBlockSize() const;
  // One class request on the DFU interface.
  Status dfuRequest(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue, std::uint16_t wLength,
                    void* data, std::uint32_t* done = nullptr);
  Status getStatus(DFU::GetStatus& status, bool& complete);
  Status getState(std::uint8_t& state, bool& complete);
  // DFU_DETACH or the firmware's reset request `reset`, as the policy says.
  bool switchMode(std::uint8_t reset, const char* resetFailure);
  // DFU_DNLOAD of one block, and the status polls until the device has taken it.
  bool sendBlock(const DFUClient::Payload& payload);
  bool waitForBlock(const DFUClient::Payload& payload, DFU::GetStatus& status);
  // The first block of a download: a device that stalls it because an
  // earlier attempt left it in dfuERROR is cleared once and sent it again.
  bool writeFirstBlock(const DFUClient::Payload& payload, DFU::GetStatus& status);
  // DFU_GETSTATUS; in dfuERROR, DFU_CLRSTATUS and the state again. True
  // when the device was in dfuERROR and is in dfuIDLE now.
  bool clearErrorState(DFU::GetStatus& status);
  // Waits for the end of manifestation from `state` on (`reported`: the
  // device's answer, not the preset of a failed state request).
  bool manifest(std::uint8_t state, bool reported, DFU::GetStatus& status);
  // One step of the manifestation of a device that is not tolerant: looks for
  // it in run-time mode and reconnects it; sets `state` to 8 when found.
  void rescanAfterManifestation(std::uint8_t& state);

  std::uint8_t m_mode = eNoDFU;
  std::uint8_t m_bmAttributes = 0;
  std::uint16_t m_wDetachTimeOut = 0;
  std::uint16_t m_wTransferSize = 0;
  std::uint16_t m_interfaceNumber = 0;
};

// The device-added callback of the DFU-mode scan: connects the first device
// found whose serial number is `serial` (any device when it is empty).
void reconnect(const USBDeviceOSHandle& handle, const USBDeviceFilter& filter, DFUDevice* device, std::string serial);

} // namespace QZ::DVL2
