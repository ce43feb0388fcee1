// The arrival handler: every datagram passes every rule, in this order.
#include <algorithm>

#include "osc/FloatText.h"
#include "osc/OscWire.h"
#include "window/ToolWindow.h"

namespace tamboril {

namespace {
constexpr float kCentre = 0.502f;
}

void ToolWindow::HandleDatagram(std::string_view datagram, const Endpoint& from) {
  EnsureLoaded();
  PhaseAtPacket = LastPhase;

  if (osc::BeginsWith(datagram, osc::kPing)) (void)ports_.socket.SendTo(from, osc::kPong);

  std::string_view message = datagram;
  if (datagram.size() > osc::kBundleHeaderSize &&
      !osc::BeginsWith(datagram, osc::kVirtualDjPhase)) {
    message.remove_prefix(osc::kBundleHeaderSize);
  }

  float value = 0.0f;
  int16_t integer = 0;
  if (message.size() > 4) {
    const std::string_view argument = message.substr(message.size() - 4);
    value = osc::DecodeOscFloat(argument);
    integer = osc::DecodeOscInt(argument);
  }

  if (osc::BeginsWith(message, osc::kTraktorXFader)) {
    XFaderPos = value;
    controls_.label2.caption = value > kCentre ? "BeatR" : "BeatL";
    if (value == kCentre) controls_.label2.caption = "Beat";
    Notify(Control::Label2);
  }
  const bool deck1 = XFaderPos >= kCentre;
  const bool deck0 = XFaderPos <= kCentre;
  if (deck1 && osc::BeginsWith(message, osc::kTraktorDeck1Beat) && gateOpen()) TriggerBeat();
  if (deck0 && osc::BeginsWith(message, osc::kTraktorDeck0Beat) && gateOpen()) TriggerBeat();
  if (deck1 && osc::BeginsWith(message, osc::kTraktorDeck1Seek)) SendSeekTimecode(value);
  if (deck0 && osc::BeginsWith(message, osc::kTraktorDeck0Seek)) SendSeekTimecode(value);

  // A message of fewer than four bytes has no argument to leave off: it is shown whole.
  std::string& text = controls_.text1;
  text.assign(message.substr(0, message.size() >= 4 ? message.size() - 4 : message.size()));
  std::replace(text.begin(), text.end(), '\0', '.');
  const bool phase = osc::BeginsWith(message, osc::kVirtualDjPhase);
  if (osc::BeginsWith(message, osc::kTraktor)) {
    AppendFloatText(text, value, ports_.system.DecimalSeparator());
  }
  if (phase) text += std::to_string(integer);
  Notify(Control::Text1);

  if (phase) {
    if (integer < LastPhase) TriggerBeat();
    LastPhase = integer;
  }
}

}  // namespace tamboril
