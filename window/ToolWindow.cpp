#include "window/ToolWindow.h"

#include <algorithm>

#include "midi/MidiPort.h"
#include "midi/Timecode.h"
#include "osc/FloatText.h"

namespace tamboril {

ToolWindow::ToolWindow(PlatformPorts ports, MidiPort& midi,
                       const std::shared_ptr<HelperObject>& helper)
    : ports_(ports), midi_(midi), pluginHelper_(helper) {}

ToolWindow::~ToolWindow() {
  if (loaded_) StopTimers();
}

void ToolWindow::StopTimers() {
  ports_.timers.Stop(TimerId::Timer1);
  ports_.timers.Stop(TimerId::Timer2);
}

void ToolWindow::Notify(Control control) {
  if (view_ != nullptr) view_->Changed(control);
}

void ToolWindow::EnsureLoaded() {
  if (loaded_) return;
  loaded_ = true;
  controls_ = Controls{};
  if (controls_.timer1.enabled) ports_.timers.Start(TimerId::Timer1, controls_.timer1.interval);
  if (controls_.timer2.enabled) ports_.timers.Start(TimerId::Timer2, controls_.timer2.interval);
}

void ToolWindow::Unload() {
  if (!loaded_) return;
  // The close is never refused, even while another event shows a box.
  RunEvent(
      [&] {
        // A settings file that cannot be written must not keep the window open.
        (void)SaveCfgFile(SettingsPath());
        StopTimers();
        loaded_ = false;
      },
      false);
}

std::string ToolWindow::SettingsPath() {
  return ports_.system.PluginFolder() + ports_.system.PathSeparator() +
         std::string(kSettingsFileName);
}

Status ToolWindow::Init() {
  EnsureLoaded();
  UdpSocket& socket = ports_.socket;
  TAMBORIL_TRY(socket.Close());
  midi_.CloseMidiOut();
  ports_.system.Sleep(kStartupWaitMs);
  socket.SetLocalPort(kOscPort);
  controls_.text1 = "IP: " + socket.LocalIP() + "  Port: 10002";
  Notify(Control::Text1);
  socket.SetProtocol(kProtocolUdp);
  TAMBORIL_TRY(socket.Bind());
  FillMidiOutList();
  Notify(Control::Combo1);
  LastPhase = 0;
  PhaseAtPacket = 0;
  return LoadCfgFile(SettingsPath());
}

void ToolWindow::OnTimer(TimerId id) {
  if (!loaded_) return;
  RunEvent([&] {
    if (id == TimerId::Timer1) {
      OnTimer1();
    } else {
      OnTimer2();
    }
  });
}

void ToolWindow::OnTimer2() {
  if (!started_ || LastPhase != PhaseAtPacket) return;
  // A failed re-start stops where it failed and shows nothing; the next tick tries again.
  (void)Init();
}

void ToolWindow::ClickReInit() {
  RunEvent([&] { (void)Init(); });
}

void ToolWindow::ClickSlider(int32_t value) {
  RunEvent([&] {
    EnsureLoaded();
    Slider& s = controls_.slider1;
    s.value = std::clamp(value, s.min, s.max);
    Notify(Control::Slider1);
    OnSliderClick();
    SaveUserChoice();
  });
}

void ToolWindow::PickListEntry(int32_t position) {
  RunEvent([&] {
    EnsureLoaded();
    if (position < 0 || static_cast<size_t>(position) >= controls_.combo1.items.size()) return;
    ClickList(position);
    SaveUserChoice();
  });
}

void ToolWindow::PickOption(int index) {
  RunEvent([&] {
    EnsureLoaded();
    if (index != kOptionTap && index != kOptionSync) return;
    controls_.option1 = index;
    Notify(Control::Option1);
  });
}

// The user's latest choice must survive the next start-up, which restores from the file.
void ToolWindow::SaveUserChoice() {
  (void)SaveCfgFile(SettingsPath());
}

// Selects a position and raises the list's click, which reopens the MIDI output.
void ToolWindow::ClickList(int32_t position) {
  controls_.combo1.selected = position;
  Notify(Control::Combo1);
  const ComboBox& list = controls_.combo1;
  std::optional<int16_t> device;
  if (list.selected > 0 && static_cast<size_t>(list.selected) < list.items.size()) {
    device = static_cast<int16_t>(list.items[static_cast<size_t>(list.selected)].itemData);
  }
  midi_.OnListClick(device);
}

// "No selection" first; each output keeps its device number as the entry's item value.
void ToolWindow::FillMidiOutList() {
  ComboBox& list = controls_.combo1;
  list.Clear();
  list.AddItem("No selection");
  for (const MidiOutputEntry& output : midi_.ListOutputs()) {
    list.AddItem(output.name);
    list.items[static_cast<size_t>(list.newIndex)].itemData = output.device;
  }
  list.selected = -1;
}

void ToolWindow::SendSeekTimecode(float position) {
  controls_.label3.caption = "Pos: ";
  AppendFloatText(controls_.label3.caption, position, ports_.system.DecimalSeparator());
  Notify(Control::Label3);
  if (const std::optional<MtcTime> t = TimecodeAt(position)) {
    midi_.SendMtcFullFrame(t->hours, t->minutes, t->seconds, t->frames);
  }
}

void ToolWindow::SetViewMode(int32_t rhs) {
  currentViewMode_ = rhs;
}

void ToolWindow::OnDataArrival() {
  if (busy_ > 0) {
    ++deferredArrivals_;
    return;
  }
  RunEvent([&] { ReadOneDatagram(); });
}

void ToolWindow::ReadOneDatagram() {
  if (ports_.socket.ReadDatagram(datagram_, sender_)) HandleDatagram(datagram_, sender_);
}

}  // namespace tamboril
