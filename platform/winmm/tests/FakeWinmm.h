#pragma once
// winmm double. It lists named devices (any of them, or the mapper, unreadable), hands out
// handles, fails open, close or unprepare with chosen codes, and plays long messages either
// at once, after some milliseconds of the caller's waiting, or until the test releases them.
// Like the system it keeps the address of every header it is given and writes its flags
// there while the message is queued, refuses to close an output that still plays, and
// forgets an output's headers once it is closed; so a caller that frees a header too early
// is caught (under AddressSanitizer at once, otherwise by HeldMessagesIntact).
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/winmm/Winmm.h"

namespace tamboril::winmm::test {

struct FakeDevice {
  std::string name;
  bool readable = true;
};

// A long message as the system saw it.
struct SentMessage {
  MidiOutHandle handle = 0;
  const Header* header = nullptr;
  Header fieldsAtPrepare{};  // as the caller filled it, before the system's flags
  uint32_t sizeAtPrepare = 0;
  uint32_t sizeAtSend = 0;
  std::string bytes;  // lpData[0, dwBufferLength) at the send
};

class FakeWinmm final : public Api {
 public:
  uint32_t GetNumDevs() override;
  MidiResult GetDevCaps(uint32_t device, Caps& caps, uint32_t size) override;
  MidiResult Open(MidiOutHandle& handle, uint32_t device) override;
  MidiResult Close(MidiOutHandle handle) override;
  MidiResult PrepareHeader(MidiOutHandle handle, Header& header, uint32_t size) override;
  MidiResult LongMsg(MidiOutHandle handle, Header& header, uint32_t size) override;
  MidiResult UnprepareHeader(MidiOutHandle handle, Header& header, uint32_t size) override;
  // The texts of tests/doubles/WinmmErrorTexts.h.
  MidiResult GetErrorText(MidiResult code, char* buffer, uint32_t size) override;

  // --- devices and failures ---
  std::optional<FakeDevice> mapper;  // absent: the mapper's capabilities cannot be read
  std::vector<FakeDevice> devices;
  MidiOutHandle nextHandle = 4660;  // each open hands out this and then the next number
  bool reuseHandles = false;        // every open gets nextHandle, as a system reusing numbers
  MidiResult openFails = kMidiOk;
  MidiResult closeFails = kMidiOk;      // the output stays open in the system
  MidiResult unprepareFails = kMidiOk;  // for a message the output has finished with

  // --- playing ---
  // 0: a message is done as soon as it is sent; n: done after n ms of waiting (Elapse).
  uint32_t playMs = 0;
  // While set, sent messages stay queued until Release.
  bool holdMessages = false;
  // A close finishes what the output still plays and succeeds, as Wine's does, instead of
  // refusing with "still playing" as Windows does.
  bool finishOnClose = false;
  // The caller's thread waited `ms`.
  void Elapse(uint32_t ms);
  // The outputs finish every message they still play.
  void Release();

  // --- what was asked ---
  std::vector<std::string> calls;  // "Open 0", "PrepareHeader 4660 28", ...; a test may add its own
  std::vector<uint32_t> capsSizes;
  std::set<MidiOutHandle> openHandles;
  std::vector<SentMessage> sent;
  std::vector<const Header*> unprepared;  // headers unprepared successfully, in order
  int strayUnprepares = 0;  // of a header that output does not hold: a caller's fault
  std::vector<uint32_t> errorTextSizes;

  // Headers the system holds (prepared, not yet unprepared, of an output not closed).
  size_t heldHeaders() const { return held_.size(); }
  // Headers still queued (sent and not finished).
  size_t playing() const;
  // Every queued header still has the fields and bytes it was sent with.
  bool HeldMessagesIntact() const;

 private:
  struct Held {
    Header* header = nullptr;
    MidiOutHandle handle = 0;
    bool sent = false;
    bool done = false;
    uint32_t remainingMs = 0;
    std::string bytes;  // copy at the send
    Header fields{};    // copy at the send, flags excluded
  };
  Held* Find(const Header* header);
  void Finish(Held& held);

  std::vector<Held> held_;
};

}  // namespace tamboril::winmm::test
