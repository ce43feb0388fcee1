#include "startup/Startup.h"

namespace tamboril {

Status Startup::Run(StartupTarget& target) {
  TAMBORIL_TRY(socket_.Close());
  target.CloseMidiOutput();
  system_.Sleep(kWaitMs);
  target.ShowMessage("IP: " + socket_.LocalIP() + "  Port: 10002");
  TAMBORIL_TRY(socket_.Bind(kOscPort));
  target.RefillDeviceList();
  target.ResetPhases();
  return target.RestoreSettings();
}

}  // namespace tamboril
