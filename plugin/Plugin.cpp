/*
 * Turns the host's start, stop and module-information calls into work on one window, created by
 * whichever call needs it first. The window shares the MIDI port and the helper with this class.
 */
#include "plugin/Plugin.h"

#include "window/Layout.h"

namespace tamboril {

Plugin::Plugin(PlatformPorts ports)
    : ports_(ports), midi_(ports.midi, ports.box, ports.system, ports.files) {}

// The window goes first: it still refers to the MIDI port and the helper.
Plugin::~Plugin() {
  window_.reset();
}

ToolWindow& Plugin::Window() {
  if (!window_) window_ = std::make_unique<ToolWindow>(ports_, midi_, pluginHelper_);
  return *window_;
}

Status Plugin::Init(std::shared_ptr<HelperObject> helper) {
  // Stored before Window(), whose constructor is given this member.
  pluginHelper_ = std::move(helper);
  ToolWindow& window = Window();
  window.SetStarted(true);
  Status status = Status::Ok();
  window.RunHostCall([&] { status = window.Init(); });
  return status;
}

Status Plugin::Term() {
  ToolWindow& window = Window();
  // After Term nothing may open again behind the host's back.
  window.SetStarted(false);
  Status status = Status::Ok();
  window.RunHostCall([&] {
    // The MIDI output is closed only if the socket closed without an error.
    status = window.socket().Close();
    if (status.ok()) midi_.CloseMidiOut();
  });
  return status;
}

Status Plugin::ModuleInfo(ModuleInfoObject& info) {
  // The window is the ninth value, matching kModuleInfoToolItem; taking its address creates it if
  // Init has not run.
  const ModuleValue values[13] = {
      std::string(kModuleGuid), std::string(kLibraryName), PluginName(), std::string(kVendor),
      int32_t{0}, int32_t{-1}, int32_t{2}, std::string(layout::kWindowClass), &Window(),
      int32_t{-1}, int32_t{0}, int32_t{-1}, int32_t{-1}};
  // Items count from 1, the array from 0.
  for (int item = 1; item <= 13; ++item) TAMBORIL_TRY(info.Set(item, values[item - 1]));
  std::unique_ptr<ModuleCollection> collection;
  TAMBORIL_TRY(info.Collection(collection));
  for (int32_t id : {3, 15, 9}) TAMBORIL_TRY(collection->Add(id));
  return Status::Ok();
}

}  // namespace tamboril
