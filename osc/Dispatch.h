#pragma once
// The datagram dispatch: what one datagram means, given the crossfader and phase it follows.
// A pure function of the bytes and the state it carries from one datagram to the next; the
// window carries out the outcome (pong, display, beat, timecode) in the order listed.
#include <cstdint>
#include <string>
#include <string_view>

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
  bool seek = false;        // a seek of the favoured deck to `value` seconds
  DisplayNumber number = DisplayNumber::None;  // what the display shows after the text
  float value = 0.0f;       // the argument as a float (0 when the message has none)
  int16_t integer = 0;      // the argument as a 16-bit integer (0 when none)
  bool phaseBeat = false;   // a VirtualDJ phase lower than the one before: a beat, gate or not
};

// Applies every rule, in order, to `datagram`, updating `state`; `out` is overwritten. The
// display's text (the message without its four-byte argument, NULs shown as '.') replaces
// `display`, which keeps its storage, so that a steady stream allocates nothing.
void Dispatch(std::string_view datagram, DispatchState& state, Outcome& out,
              std::string& display);

}  // namespace tamboril::osc
