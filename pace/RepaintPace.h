#pragma once
// When a window brings the core's controls to the screen: at most once per display frame,
// so that a burst of datagrams costs one repaint per frame rather than one per datagram,
// and a change after a quiet frame at once. A label's visibility (the beat indicator) is
// written at once whatever the frame: it is cheap, and read without a message.
#include <cstdint>

#include "ports/System.h"
#include "window/Controls.h"

namespace tamboril::pace {

// The screen side of a window, as the pace drives it.
class Screen {
 public:
  virtual ~Screen() = default;
  // Gives `label` the visibility the core's controls hold, without drawing it; whether it
  // changed.
  virtual bool ShowVisibility(Control label) = 0;
  // Writes what the core's controls hold for `control`.
  virtual void Write(Control control) = 0;
  // Draws `label`, whose visibility changed, as it now shows.
  virtual void Draw(Control label) = 0;
  // A one-shot call of RepaintPace::Flush in `ms`; false when the system refuses it.
  virtual bool StartFrameTimer(uint32_t ms) = 0;
  virtual void StopFrameTimer() = 0;
};

class RepaintPace {
 public:
  // One frame of a 60 Hz display.
  static constexpr uint64_t kFrameUs = 16'667;

  // `clock` times the writes.
  RepaintPace(System& clock, Screen& screen) : clock_(clock), screen_(screen) {}

  // The core changed `control`.
  void Changed(Control control) { pending_ |= Bit(control); }
  // An event is over: the labels' visibility at once, the rest now when the last write is a
  // frame old or more, else at the end of that frame.
  void AfterEvent();
  // Writes what waits (the frame's timer, or anything that reads a control through a
  // message and must see the latest state).
  void Flush();
  // Something is about to read a control: what waits is written first.
  void BeforeRead();
  // Writes every control (a window just created).
  void WriteAll();
  // The window is gone, and its timer with it: nothing waits any more.
  void Forget();

  bool waiting() const { return pending_ != 0; }

 private:
  static uint32_t Bit(Control c) { return 1u << static_cast<unsigned>(c); }
  void Wrote();

  System& clock_;
  Screen& screen_;
  uint32_t pending_ = 0;  // controls changed and not yet written
  uint32_t redraw_ = 0;   // labels whose visibility changed and that are not yet drawn
  bool timer_ = false;    // the frame's timer will flush
  bool writing_ = false;  // writing reads the controls too: no flush from within
  bool everWrote_ = false;
  uint64_t lastWriteUs_ = 0;
};

}  // namespace tamboril::pace
