#pragma once
// MidiOut double. It lists named devices (any of them, or the mapper, unreadable), hands
// out handles, fails open, close or unprepare with chosen codes, and plays long messages
// either at once, after some milliseconds of the caller's waiting, or until the test
// releases them. It keeps the address of every header it holds, as the system would, and
// writes its flags there, so that a core releasing that memory too early is caught (under
// AddressSanitizer at once, otherwise by HeldMessagesIntact).
#include <functional>
#include <map>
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

// A long message as the system saw it on midiOutLongMsg.
struct SentMessage {
  MidiOutHandle handle = 0;
  const MidiHeader* header = nullptr;
  MidiHeader fieldsAtPrepare{};  // the header as the caller filled it, before the system's flags
  uint32_t sizeAtPrepare = 0;
  uint32_t sizeAtSend = 0;
  std::string bytes;  // lpData[0, dwBufferLength) at the send
};

class FakeMidi final : public MidiOut {
 public:
  uint32_t GetNumDevs() override;
  MidiResult GetDevCaps(uint32_t device, MidiOutCaps& caps, uint32_t size) override;
  MidiResult Open(MidiOutHandle& handle, uint32_t device) override;
  MidiResult Close(MidiOutHandle handle) override;
  MidiResult PrepareHeader(MidiOutHandle handle, MidiHeader& header, uint32_t size) override;
  MidiResult LongMsg(MidiOutHandle handle, MidiHeader& header, uint32_t size) override;
  MidiResult UnprepareHeader(MidiOutHandle handle, MidiHeader& header, uint32_t size) override;
  MidiResult GetErrorText(MidiResult code, char* buffer, uint32_t size) override;

  // --- devices and failures ---
  std::optional<FakeDevice> mapper;  // absent: the mapper's capabilities cannot be read
  std::vector<FakeDevice> devices;
  std::map<MidiResult, std::string> errorTexts = DefaultErrorTexts();
  MidiOutHandle nextHandle = 4660;  // each open hands out this and then the next number
  MidiResult openFails = kMidiOk;
  MidiResult closeFails = kMidiOk;
  MidiResult unprepareFails = kMidiOk;  // for a message the output has finished with
  // As the system does, a close fails with "still playing" while the output plays a message.
  std::function<void(uint32_t device)> onOpen;

  // --- playing ---
  // 0: a message is done as soon as it is sent; n: done after n ms of waiting (Elapse).
  uint32_t playMs = 0;
  // While set, sent messages stay in the queue until Release.
  bool holdMessages = false;
  // The caller's thread waited `ms` (wired to the clock's Sleep).
  void Elapse(uint32_t ms);
  // The output finishes every message it still plays.
  void Release();

  // --- what was asked ---
  std::vector<uint32_t> capsAsked;  // device numbers, in order
  std::vector<uint32_t> capsSizes;
  std::vector<uint32_t> opened;     // device numbers opened successfully
  std::vector<uint32_t> openAsked;  // every device number asked for
  std::vector<MidiOutHandle> handlesGiven;
  std::vector<MidiOutHandle> closeAsked;
  std::set<MidiOutHandle> openHandles;
  std::vector<SentMessage> sent;
  std::vector<const MidiHeader*> unprepared;  // headers unprepared successfully, in order
  int unprepareCalls = 0;
  std::vector<MidiResult> errorTextAsked;
  std::vector<uint32_t> errorTextSizes;
  Journal* journal = nullptr;

  // Headers the system still holds (prepared and not yet unprepared).
  size_t heldHeaders() const { return held_.size(); }
  // Headers still in the output's queue (sent and not finished).
  size_t playing() const;
  // Every header the system holds still has the fields and bytes it was sent with.
  bool HeldMessagesIntact() const;

  static std::map<MidiResult, std::string> DefaultErrorTexts();

 private:
  struct Held {
    MidiHeader* header = nullptr;
    MidiOutHandle handle = 0;
    bool sent = false;
    bool done = false;
    uint32_t remainingMs = 0;
    std::string bytes;     // copy at the send
    MidiHeader fields{};   // copy at the send, flags excluded
  };
  Held* Find(const MidiHeader* header);
  void Finish(Held& held);
  void Record(std::string call);

  std::vector<Held> held_;
};

}  // namespace tamboril::test
