// The beat relay: TriggerBeat, the tempo gate (Timer1's enabled state) and the slider.
#include "window/ToolWindow.h"

namespace tamboril {

namespace {

constexpr int32_t kSendMessage = 9;
constexpr int16_t kTap = 1;
constexpr int16_t kSync = 2;

// 60000 / value to the nearest millisecond, an exact half to the even one.
uint32_t GateInterval(int32_t bpm) {
  const auto value = static_cast<uint32_t>(bpm);
  uint32_t q = 60000u / value;
  const uint32_t twiceRemainder = 2u * (60000u % value);
  if (twiceRemainder > value || (twiceRemainder == value && (q & 1u) != 0)) ++q;
  return q;
}

}  // namespace

void ToolWindow::TriggerBeat() {
  // Host call results are not used; a beat before any Init still blinks and gates.
  if (const std::shared_ptr<HelperObject> helper = pluginHelper_) {
    (void)helper->MyStreamUserInteraction();
    if (controls_.option1 == kOptionTap) (void)helper->MessagesSend(kSendMessage, kTap, 0);
    if (controls_.option1 == kOptionSync) (void)helper->MessagesSend(kSendMessage, kSync, 0);
  }
  controls_.label2.visible = !controls_.label2.visible;
  Notify(Control::Label2);
  SetTimer1Enabled(true);
}

// Enabling a running timer leaves its interval running; a new interval applies from the
// next closing.
void ToolWindow::SetTimer1Enabled(bool enabled) {
  TimerState& t = controls_.timer1;
  if (t.enabled == enabled) return;
  t.enabled = enabled;
  if (enabled) {
    ports_.timers.Start(TimerId::Timer1, t.interval);
  } else {
    ports_.timers.Stop(TimerId::Timer1);
  }
}

void ToolWindow::OnTimer1() {
  SetTimer1Enabled(false);
}

void ToolWindow::OnSliderClick() {
  controls_.label4.caption = "max " + std::to_string(controls_.slider1.value) + " BPM";
  Notify(Control::Label4);
  controls_.timer1.interval = GateInterval(controls_.slider1.value);
}

}  // namespace tamboril
