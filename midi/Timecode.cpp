// The seek's MIDI Time Code full message: the window turns a position into a moment, the
// MIDI port sends it as one System Exclusive long message.
#include <iterator>

#include "midi/MidiPort.h"

namespace tamboril {

void MidiPort::SendMtcFullFrame(int16_t hours, int16_t minutes, int16_t seconds,
                                int16_t frames) {
  if (handle_ == 0) return;
  if (hours < 0 || minutes < 0 || seconds < 0 || frames < 0) return;
  ReleaseFinished();
  // Every held message may still be read by the device; past the limit, send nothing
  // rather than grow without end.
  if (pending_.size() >= kMaxPending) return;

  LongMessage& m = pending_.emplace_back();
  m.handle = handle_;
  m.bytes = {'\xF0', '\x7F', '\x01', '\x01', '\x01', static_cast<char>(hours),
             static_cast<char>(minutes), static_cast<char>(seconds),
             static_cast<char>(frames), '\xF7'};
  m.header.lpData = m.bytes.data();
  m.header.dwBufferLength = static_cast<uint32_t>(m.bytes.size());

  (void)midi_.PrepareHeader(handle_, m.header, kMidiHeaderSize);
  (void)midi_.LongMsg(handle_, m.header, kMidiHeaderSize);
  // Ten bytes take about 3 ms on the wire; wait for the device to hand the buffer back
  // before unpreparing, but never hang the user-interface thread on a stuck device.
  for (uint32_t waited = 0;
       (m.header.dwFlags & kMidiHeaderDone) == 0 && waited < kDoneWaitMs; ++waited) {
    system_.Sleep(1);
  }
  const MidiResult result = midi_.UnprepareHeader(handle_, m.header, kMidiHeaderSize);
  if (result != kMidiOk) ShowMidiError(static_cast<int16_t>(result));
  if (!StillHeld(result, m.header)) pending_.pop_back();
}

// Whether the output may still read a message whose unprepare gave `result`.
bool MidiPort::StillHeld(MidiResult result, const MidiHeader& header) {
  return result == kMidiErrStillPlaying ||
         (result != kMidiOk && (header.dwFlags & kMidiHeaderInQueue) != 0);
}

// Unprepares held messages whose device has finished with them, and frees them.
void MidiPort::ReleaseFinished() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->handle != handle_) {
      ++it;  // its device was closed; keep it, the system may still own it
      continue;
    }
    const MidiResult result = midi_.UnprepareHeader(it->handle, it->header, kMidiHeaderSize);
    it = StillHeld(result, it->header) ? std::next(it) : pending_.erase(it);
  }
}

}  // namespace tamboril
