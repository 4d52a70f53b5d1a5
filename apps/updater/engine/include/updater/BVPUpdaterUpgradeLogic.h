#pragma once
// The update engine of the Brevik Arc: finds the controller through its DFU
// interface, reads its installed firmware versions and decides whether an
// update is needed, switches it into DFU mode, and writes the two firmware
// images on a worker thread whose outcome is one integer, `updateResult`.
// Everything but the worker runs on the main thread. The worker reports
// only through `updateResult`, stored once at its end with release ordering;
// readers load it with acquire ordering (std::atomic_ref<int>).

#include <dvl2/DFUDevice.h>
#include <dvl2/USBDevice.h>

#include <memory>
#include <string>

namespace QZ::UIA {
class StandaloneWindow;
}
namespace QZ::VWK {
template <class TWindow> class Window;
}

namespace QZ {

class BVPUpdaterUpgradeLogic {
public:
  // The firmware this updater installs: main firmware 0.1.9 (release
  // number 0x19) and secondary firmware 6, written as custom image 1.
  static constexpr unsigned kOfferedRelease = 0x19;
  static constexpr unsigned kOfferedSecondaryVersion = 6;
  static constexpr unsigned char kSecondaryImageIndex = 1;
  // The worker's closing pause, so that the controller can restart first.
  static constexpr unsigned kClosingPauseMs = 5000;

  // Values of `updateResult`.
  enum eUpdateResult : int {
    eRunning = 0,       // running, or stopped before it published
    eWritten = 1,       // the images were written
    eNotInDFUMode = -1, // the device was not connected in DFU mode (or no worker could start)
    eWriteFailed = -2,
  };

  BVPUpdaterUpgradeLogic();
  // Waits for a running worker before the device goes; on the worker itself
  // (the process ending there) leaves the thread to the process's end.
  ~BVPUpdaterUpgradeLogic();
  BVPUpdaterUpgradeLogic(const BVPUpdaterUpgradeLogic&) = delete;
  BVPUpdaterUpgradeLogic& operator=(const BVPUpdaterUpgradeLogic&) = delete;

  // Scans for the controller (in run-time mode, then in DFU mode) and
  // connects it; whether the device is connected afterwards.
  bool connectInNormalMode();
  // The device-added callback of the scans: connects the reported device
  // (after an update, a connected controller that was written is kept).
  void onDeviceFound(const DVL2::USBDeviceOSHandle& handle, const DVL2::USBDeviceFilter& filter);
  // Puts a connected device into DFU mode and reconnects to it there; true
  // when it can take the update there (see performUpdate).
  bool resetIntoUpdateMode();
  // Connects to a device that already waits in DFU mode; true as above.
  bool connectInUpdateMode();
  // Starts the worker that writes the firmware; `result` is `updateResult`
  // and must outlive the worker. A device that could not take every image
  // due (its DFU descriptor, their lengths) is refused with one line on
  // stderr and `result` eWriteFailed before anything is written.
  bool performUpdate(int& result);
  // The worker's body.
  void flashFirmwares(int& result);
  // The device's identity, the installed and offered version texts and
  // whether an update is needed (always, for a controller found in DFU mode:
  // what it reports there is its update loader's release).
  void getDeviceInfo(DVL2::USBDeviceInfo& info, std::string& installed, std::string& offered, bool& needed);
  // Whether a worker still runs; never waits for it (a finished one is
  // joined), so that the main thread can ask on every tick.
  bool isUpdateRunning();
  // How the last worker's writing ended (an `eUpdateResult`), also when it
  // was interrupted and published nothing; 0 while it writes or when none ran.
  int getWrittenResult() const;
  // Before quitting: asks a running worker to stop at its closing pause
  // (without waiting for it; a finished one is joined).
  void applicationCloseRequest();
  // Carried in the configuration; does nothing.
  void createDebugWindow(VWK::Window<UIA::StandaloneWindow>* window);

private:
  bool connectedInDFUMode() const;
  // Why the device connected in DFU mode cannot take the images due (empty
  // when it can); checked before anything is written.
  std::string updateRefusal() const;
  // Whether it can; when not, says why on stderr (once per controller and
  // reason).
  bool canTakeTheUpdate();

  // The worker's thread object.
  struct Worker;

  DVL2::DFUDevice m_device;
  std::unique_ptr<Worker> m_worker;
  bool m_needsSecondaryImage = false;
  // The serial number of the controller the last worker was started on: the
  // scans after it keep to that controller when it is on the bus.
  std::string m_writtenSerialNumber;
  // The controller and reason of the last refusal said on stderr.
  std::string m_reportedRefusal;
};

} // namespace QZ
