#include "platform/winmm/WinmmMidiOut.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tamboril::winmm {

WinmmMidiOut::WinmmMidiOut(Api& api, Wait wait, Clock clock)
    : api_(api), wait_(std::move(wait)), clock_(std::move(clock)) {}

uint32_t WinmmMidiOut::OutputCount() { return api_.GetNumDevs(); }

MidiOutputName WinmmMidiOut::OutputName(uint32_t device) {
  Caps caps{};
  const MidiResult result = api_.GetDevCaps(device, caps, kCapsSize);
  if (result != kMidiOk) return {result, {}};
  return {kMidiOk, std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname - 1))};
}

MidiOpened WinmmMidiOut::Open(uint32_t device) {
  MidiOutHandle handle = 0;
  const MidiResult result = api_.Open(handle, device);
  if (result != kMidiOk) return {result, 0};
  openHandle_ = handle;
  openOutput_ = ++opens_;
  return {kMidiOk, handle};
}

MidiResult WinmmMidiOut::Close(MidiOutHandle handle) {
  ReleaseFinished();
  const MidiResult result = api_.Close(handle);
  if (handle == openHandle_) {
    openHandle_ = 0;
    openOutput_ = 0;
  }
  return result;
}

MidiResult WinmmMidiOut::SendLongMessage(MidiOutHandle handle, std::span<const uint8_t> bytes) {
  ReleaseFinished();
  if (heldByOpenOutput() >= kMaxHeld) return kMidiOk;

  Message& m = held_.emplace_back();
  m.bytes.assign(bytes.begin(), bytes.end());
  m.handle = handle;
  m.output = handle == openHandle_ ? openOutput_ : 0;
  m.header.lpData = m.bytes.data();
  m.header.dwBufferLength = static_cast<uint32_t>(m.bytes.size());

  (void)api_.PrepareHeader(handle, m.header, kHeaderSize);
  (void)api_.LongMsg(handle, m.header, kHeaderSize);
  WaitForDone(m.header);
  const MidiResult result = api_.UnprepareHeader(handle, m.header, kHeaderSize);
  if (!StillHeld(result, m.header)) held_.pop_back();
  return result;
}

// The system writes the done flag from its own thread; the header is read after each step.
void WinmmMidiOut::WaitForDone(const Header& header) {
  constexpr uint64_t kBudgetUs = uint64_t{kDoneWaitMs} * 1000;
  const uint64_t start = clock_();
  uint64_t elapsed = 0;
  uint64_t longestStep = 1000;  // a step is assumed to last what it asks until one is seen
  while ((header.dwFlags & kHeaderDone) == 0 && elapsed + longestStep <= kBudgetUs) {
    wait_(1);
    const uint64_t now = clock_() - start;
    // A clock that stands still (or goes back) still ends the wait after kDoneWaitMs steps.
    const uint64_t step = now > elapsed ? now - elapsed : 1000;
    elapsed = now > elapsed ? now : elapsed + 1000;
    if (step > longestStep) longestStep = step;
  }
}

std::optional<std::string> WinmmMidiOut::ErrorText(MidiResult code) {
  char buffer[kMidiErrorTextSize];
  std::memset(buffer, ' ', sizeof buffer);
  (void)api_.GetErrorText(code, buffer, sizeof buffer);
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

size_t WinmmMidiOut::heldByOpenOutput() const {
  if (openOutput_ == 0) return 0;
  return static_cast<size_t>(std::count_if(held_.begin(), held_.end(), [&](const Message& m) {
    return m.output == openOutput_;
  }));
}

// Whether the output may still read a message whose unprepare gave `result`.
bool WinmmMidiOut::StillHeld(MidiResult result, const Header& header) {
  return result == kMidiErrStillPlaying ||
         (result != kMidiOk && (header.dwFlags & kHeaderInQueue) != 0);
}

// Unprepares the open output's held messages that it has finished with, and frees them. A
// closed output's handle is never used again (the system may have given the number to
// another output); its messages are freed once the system has marked them done.
void WinmmMidiOut::ReleaseFinished() {
  for (auto it = held_.begin(); it != held_.end();) {
    if (openOutput_ == 0 || it->output != openOutput_) {
      const uint32_t flags = it->header.dwFlags;
      const bool finished = (flags & kHeaderDone) != 0 && (flags & kHeaderInQueue) == 0;
      it = finished ? held_.erase(it) : std::next(it);
      continue;
    }
    const MidiResult result = api_.UnprepareHeader(it->handle, it->header, kHeaderSize);
    it = StillHeld(result, it->header) ? std::next(it) : held_.erase(it);
  }
}

}  // namespace tamboril::winmm
