// The MIDI output over winmm under any sequence of what the core and the system may do: the
// core opens, closes and sends as the input says, while the winmm double refuses, fails,
// holds, finishes or plays messages slowly. Besides the sanitizers' findings (a header freed
// while the system may still write its flags) it aborts when a promise breaks (see CHECK).
//
// Input: one setup byte, then records.
//   setup   bits 0-2 devices (0-7), bit 3 the mapper, bit 4 handle numbers reused,
//           bit 5 a close finishes what still plays (Wine) instead of refusing (Windows)
//   00-3F   send that many bytes (fewer when the input ends) on the open output
//   40 n    open device n - 1 (the mapper for 0)       41      close the open output
//   42 f    failures: bit 0 open, 1 close, 2 unprepare, 3 hold messages, 4-7 playMs / 2
//   43      the outputs finish what they play          44 n    the caller waits n ms
//   45 n    the name of device n - 1                   46 n    the text of code n
//   47-FF   send one ten-byte message
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/Check.h"
#include "fuzz/Input.h"
#include "platform/winmm/WinmmMidiOut.h"
#include "platform/winmm/tests/FakeWinmm.h"

namespace {

using namespace tamboril;
using tamboril::fuzz::Input;
using namespace tamboril::winmm;
using namespace tamboril::winmm::test;

struct Rig {
  FakeWinmm winmm;
  uint64_t nowUs = 0;  // the wait's clock, moved by the waits alone
  WinmmMidiOut out{winmm,
                   [this](uint32_t ms) {
                     nowUs += uint64_t{ms} * 1000;
                     winmm.Elapse(ms);
                   },
                   [this] { return nowUs; }};
  MidiOutHandle open = 0;
  size_t opens = 0;
  size_t sentBefore = 0;

  void Send(const std::vector<uint8_t>& bytes) {
    if (open == 0) return;  // the core sends only on the output it holds
    sentBefore = winmm.sent.size();
    (void)out.SendLongMessage(open, bytes);
    // At most one message reaches the system per send, whole and on the open output.
    CHECK(winmm.sent.size() <= sentBefore + 1);
    if (winmm.sent.size() == sentBefore + 1) {
      CHECK(winmm.sent.back().handle == open);
      CHECK(winmm.sent.back().bytes == std::string(bytes.begin(), bytes.end()));
    }
  }

  void Check() {
    CHECK(winmm.HeldMessagesIntact());
    CHECK(winmm.strayUnprepares == 0);
    CHECK(out.heldByOpenOutput() <= WinmmMidiOut::kMaxHeld);
    // What is kept is bounded by the opens: each output's allowance, no more.
    CHECK(out.heldMessages() <= (opens + 1) * WinmmMidiOut::kMaxHeld);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  Rig rig;
  const uint8_t setup = in.Byte();
  for (int i = 0; i < (setup & 7); ++i) {
    rig.winmm.devices.push_back({"Device " + std::to_string(i), i != 1});
  }
  if (setup & 8) rig.winmm.mapper = FakeDevice{"Microsoft MIDI Mapper"};
  rig.winmm.reuseHandles = setup & 0x10;
  rig.winmm.finishOnClose = setup & 0x20;

  while (!in.empty()) {
    const uint8_t op = in.Byte();
    if (op < 0x40) {
      std::vector<uint8_t> bytes;
      for (uint8_t i = 0; i < op && !in.empty(); ++i) bytes.push_back(in.Byte());
      rig.Send(bytes);
      rig.Check();
      continue;
    }
    switch (op) {
      case 0x40: {
        const uint32_t device = static_cast<uint32_t>(int32_t{in.Byte()} - 1);
        if (rig.open != 0) {
          (void)rig.out.Close(rig.open);  // the core closes before it opens
          rig.open = 0;
        }
        const MidiOpened opened = rig.out.Open(device);
        CHECK(opened.result == kMidiOk || opened.handle == 0);
        if (opened.result == kMidiOk) {
          rig.open = opened.handle;
          ++rig.opens;
        }
        break;
      }
      case 0x41:
        if (rig.open != 0) (void)rig.out.Close(rig.open);
        rig.open = 0;  // forgotten whatever the result
        break;
      case 0x42: {
        const uint8_t f = in.Byte();
        rig.winmm.openFails = (f & 1) ? kMidiErrAllocated : kMidiOk;
        rig.winmm.closeFails = (f & 2) ? kMidiErrInvalidHandle : kMidiOk;
        rig.winmm.unprepareFails = (f & 4) ? kMidiErrUnprepared : kMidiOk;
        rig.winmm.holdMessages = f & 8;
        rig.winmm.playMs = static_cast<uint32_t>(f >> 4) * 2;
        break;
      }
      case 0x43: rig.winmm.Release(); break;
      case 0x44: rig.winmm.Elapse(in.Byte()); break;
      case 0x45: {
        const MidiOutputName named = rig.out.OutputName(static_cast<uint32_t>(int32_t{in.Byte()} - 1));
        CHECK(named.result != kMidiOk || named.name.size() <= 31);
        break;
      }
      case 0x46: {
        const std::optional<std::string> text = rig.out.ErrorText(in.Byte());
        CHECK(text && text->size() <= kMidiErrorTextSize);
        break;
      }
      default: {
        const uint8_t b = op;
        rig.Send({0xF0, 0x7F, 0x01, 0x01, 0x01, static_cast<uint8_t>(b & 0x7F), 0, 0, 0, 0xF7});
        break;
      }
    }
    rig.Check();
  }
  // The host ends the session: the output closes, and the system finishes what it held.
  if (rig.open != 0) (void)rig.out.Close(rig.open);
  rig.winmm.Release();
  rig.Check();
  return 0;
}
