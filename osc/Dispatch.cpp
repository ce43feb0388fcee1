#include "osc/Dispatch.h"

#include <algorithm>

#include "osc/OscWire.h"

namespace tamboril::osc {

namespace {
constexpr float kCentre = 0.502f;
}

void Dispatch(std::string_view datagram, DispatchState& state, Outcome& out,
              std::string& display) {
  state.phaseAtPacket = state.lastPhase;
  out.pong = BeginsWith(datagram, kPing);
  out.crossfader = out.deckBeat = out.seek = out.phaseBeat = false;

  std::string_view message = datagram;
  if (datagram.size() > kBundleHeaderSize && !BeginsWith(datagram, kVirtualDjPhase)) {
    message.remove_prefix(kBundleHeaderSize);
  }

  out.value = 0.0f;
  out.integer = 0;
  if (message.size() > 4) {
    const std::string_view argument = message.substr(message.size() - 4);
    out.value = DecodeOscFloat(argument);
    out.integer = DecodeOscInt(argument);
  }

  // Every Traktor address begins with "/Traktor" and no other rule's does, so the rest of
  // the datagrams skip Traktor's tests.
  const bool traktor = BeginsWith(message, kTraktor);
  const bool phase = !traktor && BeginsWith(message, kVirtualDjPhase);
  if (traktor) {
    if (BeginsWith(message, kTraktorXFader)) {
      state.xFaderPos = out.value;
      out.crossfader = true;
      out.favoured = out.value == kCentre  ? Favoured::Centre
                     : out.value > kCentre ? Favoured::Right
                                           : Favoured::Left;
    } else {
      // At the centre both decks count; a NaN favours neither.
      const bool deck1 = state.xFaderPos >= kCentre;
      const bool deck0 = state.xFaderPos <= kCentre;
      out.deckBeat = (deck1 && BeginsWith(message, kTraktorDeck1Beat)) ||
                     (deck0 && BeginsWith(message, kTraktorDeck0Beat));
      out.seek = (deck1 && BeginsWith(message, kTraktorDeck1Seek)) ||
                 (deck0 && BeginsWith(message, kTraktorDeck0Seek));
    }
  }

  // A message of fewer than four bytes has no argument to leave off: it is shown whole.
  display.assign(message.substr(0, message.size() >= 4 ? message.size() - 4 : message.size()));
  std::replace(display.begin(), display.end(), '\0', '.');
  out.number = traktor ? DisplayNumber::Float
               : phase ? DisplayNumber::Integer
                       : DisplayNumber::None;

  if (phase) {
    out.phaseBeat = out.integer < state.lastPhase;
    state.lastPhase = out.integer;
  }
}

}  // namespace tamboril::osc
