#pragma once
// The MIDI output port over winmm. A long message goes out in a header that winmm owns from
// the prepare until it has finished with it, and an output opened without a callback never
// says when that is: the send waits a little for the header's done flag, and a message still
// queued after that is kept, at its address and unchanged, until a later send or the close
// finds it done and unprepares it. Everything here is portable; the Windows adapter supplies
// the real functions and the wait.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <vector>

#include "platform/winmm/Winmm.h"
#include "ports/Midi.h"

namespace tamboril::winmm {

class WinmmMidiOut : public MidiOut {
 public:
  // Blocks the calling thread for about `ms` milliseconds; the system may take longer (a
  // Sleep(1) lasts a whole timer period, 15.6 ms by default on Windows).
  using Wait = std::function<void(uint32_t ms)>;
  // Microseconds on a monotonic clock, read around the waits.
  using Clock = std::function<uint64_t()>;

  // How long a send waits, in 1 ms steps, for the output to finish a message before it
  // unprepares it: ten bytes take about 3 ms on the wire, and the user-interface thread
  // must never hang on a stuck device. Measured on the clock, whatever one step lasts: a
  // step that would end past it, judged by the longest step so far, is not taken.
  static constexpr uint32_t kDoneWaitMs = 20;
  // Messages an open output may hold at once; beyond them it is sent nothing more, rather
  // than the plug-in growing without end. Each open output has its own allowance.
  static constexpr size_t kMaxHeld = 64;

  WinmmMidiOut(Api& api, Wait wait, Clock clock);
  WinmmMidiOut(const WinmmMidiOut&) = delete;
  WinmmMidiOut& operator=(const WinmmMidiOut&) = delete;

  uint32_t OutputCount() override;
  MidiOutputName OutputName(uint32_t device) override;
  MidiOpened Open(uint32_t device) override;
  // Unprepares first what the output has finished with. Whatever the result, the output
  // counts as closed; what it still holds is kept until the system marks it done.
  MidiResult Close(MidiOutHandle handle) override;
  // Prepare, send, wait for done, unprepare. Returns the unprepare's failure, the only one
  // the user is told of; a send beyond kMaxHeld does nothing and returns 0.
  MidiResult SendLongMessage(MidiOutHandle handle, std::span<const uint8_t> bytes) override;
  // The buffer of kMidiErrorTextSize spaces up to its NUL, as the system left it.
  std::optional<std::string> ErrorText(MidiResult code) override;

  // Messages kept because the system may still read them, of every output.
  size_t heldMessages() const { return held_.size(); }
  // Of them, the ones of the open output.
  size_t heldByOpenOutput() const;

 private:
  struct Message {
    std::vector<char> bytes;
    Header header{};
    MidiOutHandle handle = 0;
    uint64_t output = 0;  // which open of an output sent it
  };
  void ReleaseFinished();
  void WaitForDone(const Header& header);
  static bool StillHeld(MidiResult result, const Header& header);

  Api& api_;
  Wait wait_;
  Clock clock_;
  MidiOutHandle openHandle_ = 0;
  uint64_t openOutput_ = 0;  // 0: none open
  uint64_t opens_ = 0;
  // std::list keeps each message and its header at a fixed address while winmm holds it.
  std::list<Message> held_;
};

}  // namespace tamboril::winmm
