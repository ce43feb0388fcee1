#pragma once
// MidiOut double. It lists named devices (any of them, or the mapper, unreadable), hands
// out handles, fails open, close or send with chosen codes, and records every message sent.
// Its error texts are those of the winmm doubles (tests/doubles/WinmmErrorTexts.h).
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ports/Midi.h"
#include "tests/doubles/Journal.h"

namespace tamboril::test {

struct FakeDevice {
  std::string name;
  bool readable = true;
};

struct SentMessage {
  MidiOutHandle handle = 0;
  std::string bytes;
};

class FakeMidi final : public MidiOut {
 public:
  uint32_t OutputCount() override;
  MidiOutputName OutputName(uint32_t device) override;
  MidiOpened Open(uint32_t device) override;
  MidiResult Close(MidiOutHandle handle) override;
  MidiResult SendLongMessage(MidiOutHandle handle, std::span<const uint8_t> bytes) override;
  std::optional<std::string> ErrorText(MidiResult code) override;

  // --- devices and failures ---
  std::optional<FakeDevice> mapper;  // absent: the mapper's name cannot be read
  std::vector<FakeDevice> devices;
  MidiOutHandle nextHandle = 4660;  // each open hands out this and then the next number
  MidiResult openFails = kMidiOk;
  MidiResult closeFails = kMidiOk;  // the output stays open
  MidiResult sendFails = kMidiOk;   // every send returns it; the message goes out all the same
  std::function<void(uint32_t device)> onOpen;

  // --- what was asked ---
  std::vector<uint32_t> namesAsked;  // device numbers, in order
  std::vector<uint32_t> opened;      // device numbers opened successfully
  std::vector<uint32_t> openAsked;   // every device number asked for
  std::vector<MidiOutHandle> handlesGiven;
  std::vector<MidiOutHandle> closeAsked;
  std::set<MidiOutHandle> openHandles;
  std::vector<SentMessage> sent;
  std::vector<MidiResult> errorTextAsked;
  Journal* journal = nullptr;

 private:
  void Record(std::string call);
};

}  // namespace tamboril::test
