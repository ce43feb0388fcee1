#pragma once
// The datagram dispatch: what one datagram means, given the crossfader and phase it follows.
// A pure function of the bytes and the state it carries from one datagram to the next; the
// window carries out the outcome (pong, display, beat, timecode) in the order listed.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "osc/OscWire.h"

namespace tamboril::osc {

// Carried from one datagram to the next.
struct DispatchState {
  float xFaderPos = 0.0f;     // the latest crossfader position
  int16_t lastPhase = 0;      // the latest VirtualDJ phase
  int16_t phaseAtPacket = 0;  // lastPhase as it was when the latest datagram arrived
};

// Which side the latest crossfader message favours, as the window names it.
enum class Favoured { Centre, Left, Right };

// How the display ends after the message text.
enum class DisplayNumber { None, Float, Integer };

struct Outcome {
  bool pong = false;        // answer the sender with the pong
  bool crossfader = false;  // a crossfader message moved the fader to `favoured`
  Favoured favoured = Favoured::Centre;
  bool deckBeat = false;    // a beat of the favoured deck: raised only while the gate is open
  int8_t beatOfDeck = -1;   // the deck (0, 1) whose beat message this is, favoured or not
  bool seek = false;        // a seek of the favoured deck to `value` seconds
  DisplayNumber number = DisplayNumber::None;  // what the display shows after the text
  float value = 0.0f;       // the argument as a float (0 when the message has none)
  int16_t integer = 0;      // the argument as a 16-bit integer (0 when none)
  bool phaseBeat = false;   // a VirtualDJ phase lower than the one before: a beat, gate or not
};

// The crossfader position at which both decks count.
inline constexpr float kCrossfaderCentre = 0.502f;

// Applies every rule, in order, to `datagram`, updating `state`; `out` is overwritten. The
// display's text (the message without its four-byte argument, NULs shown as '.') replaces
// `display`, which keeps its storage, so that a steady stream allocates nothing.
// Defined here so that the arrival handler compiles it in place: it runs for every datagram.
inline void Dispatch(std::string_view datagram, DispatchState& state, Outcome& out,
                     std::string& display) {
  state.phaseAtPacket = state.lastPhase;
  out.pong = BeginsWith(datagram, kPing);
  out.crossfader = out.deckBeat = out.seek = out.phaseBeat = false;
  out.beatOfDeck = -1;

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
      out.favoured = out.value == kCrossfaderCentre  ? Favoured::Centre
                     : out.value > kCrossfaderCentre ? Favoured::Right
                                           : Favoured::Left;
    } else {
      // At the centre both decks count; a NaN favours neither.
      const bool deck1 = state.xFaderPos >= kCrossfaderCentre;
      const bool deck0 = state.xFaderPos <= kCrossfaderCentre;
      const bool beat1 = BeginsWith(message, kTraktorDeck1Beat);
      const bool beat0 = !beat1 && BeginsWith(message, kTraktorDeck0Beat);
      out.beatOfDeck = beat1 ? 1 : beat0 ? 0 : -1;
      out.deckBeat = (deck1 && beat1) || (deck0 && beat0);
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
