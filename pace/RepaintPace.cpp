#include "pace/RepaintPace.h"

#include <utility>

namespace tamboril::pace {

namespace {
constexpr Control kLabels[] = {Control::Label1, Control::Label2, Control::Label3, Control::Label4};
constexpr Control kAll[] = {Control::Label1, Control::Label2, Control::Label3,
                            Control::Label4, Control::Command1, Control::Combo1,
                            Control::Slider1, Control::Option1, Control::Text1};
}  // namespace

void RepaintPace::AfterEvent() {
  if (pending_ == 0) return;
  for (Control label : kLabels) {
    if ((pending_ & Bit(label)) != 0 && screen_.ShowVisibility(label)) redraw_ |= Bit(label);
  }
  if (timer_) return;  // the frame's timer writes the rest
  const uint64_t since = clock_.MonotonicMicros() - lastWriteUs_;
  if (!everWrote_ || since >= kFrameUs) {
    Flush();
    return;
  }
  timer_ = screen_.StartFrameTimer(static_cast<uint32_t>((kFrameUs - since + 999) / 1000));
  if (!timer_) Flush();
}

void RepaintPace::Flush() {
  if (std::exchange(timer_, false)) screen_.StopFrameTimer();
  if (writing_) return;
  const uint32_t pending = std::exchange(pending_, 0u);
  if (pending == 0) return;
  writing_ = true;
  for (Control c : kAll) {
    if ((pending & Bit(c)) != 0) screen_.Write(c);
  }
  writing_ = false;
  for (Control label : kLabels) {
    if ((std::exchange(redraw_, redraw_ & ~Bit(label)) & Bit(label)) != 0) screen_.Draw(label);
  }
  Wrote();
}

void RepaintPace::BeforeRead() {
  if (pending_ != 0 && !writing_) Flush();
}

void RepaintPace::WriteAll() {
  pending_ = 0;
  writing_ = true;
  for (Control c : kAll) screen_.Write(c);
  writing_ = false;
  Wrote();
}

void RepaintPace::Forget() {
  pending_ = redraw_ = 0;
  timer_ = false;
}

void RepaintPace::Wrote() {
  everWrote_ = true;
  lastWriteUs_ = clock_.MonotonicMicros();
}

}  // namespace tamboril::pace
