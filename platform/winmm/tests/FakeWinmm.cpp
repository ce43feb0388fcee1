#include "platform/winmm/tests/FakeWinmm.h"

#include <algorithm>
#include <cstring>

#include "tests/doubles/WinmmErrorTexts.h"

namespace tamboril::winmm::test {

namespace {

std::string DeviceText(uint32_t device) {
  return device == kMidiMapper ? std::string("-1") : std::to_string(device);
}

bool SameFields(const Header& a, const Header& b) {
  return a.lpData == b.lpData && a.dwBufferLength == b.dwBufferLength &&
         a.dwBytesRecorded == b.dwBytesRecorded && a.dwUser == b.dwUser &&
         a.lpNext == b.lpNext && a.reserved == b.reserved;
}

}  // namespace

uint32_t FakeWinmm::GetNumDevs() {
  calls.push_back("GetNumDevs");
  return static_cast<uint32_t>(devices.size());
}

MidiResult FakeWinmm::GetDevCaps(uint32_t device, Caps& caps, uint32_t size) {
  calls.push_back("GetDevCaps " + DeviceText(device));
  capsSizes.push_back(size);
  const FakeDevice* found = nullptr;
  if (device == kMidiMapper) {
    if (mapper) found = &*mapper;
  } else if (device < devices.size()) {
    found = &devices[device];
  }
  if (found == nullptr) return kMidiErrBadDeviceId;
  if (!found->readable) return kMidiErrNoDriver;
  std::memset(&caps, 0, sizeof caps);
  caps.wMid = 1;
  caps.wPid = 2;
  const size_t n = std::min(found->name.size(), sizeof caps.szPname);
  std::memcpy(caps.szPname, found->name.data(), n);  // a 32-character name has no NUL
  return kMidiOk;
}

MidiResult FakeWinmm::Open(MidiOutHandle& handle, uint32_t device) {
  calls.push_back("Open " + DeviceText(device));
  if (openFails != kMidiOk) return openFails;
  const bool exists = device == kMidiMapper ? mapper.has_value() : device < devices.size();
  if (!exists) return kMidiErrBadDeviceId;
  const MidiOutHandle given = reuseHandles ? nextHandle : nextHandle++;
  if (openHandles.count(given) != 0) return kMidiErrAllocated;
  handle = given;
  openHandles.insert(given);
  return kMidiOk;
}

MidiResult FakeWinmm::Close(MidiOutHandle handle) {
  calls.push_back("Close " + std::to_string(handle));
  if (closeFails != kMidiOk) return closeFails;
  if (openHandles.count(handle) == 0) return kMidiErrInvalidHandle;
  for (Held& h : held_) {
    if (h.handle != handle || !h.sent || h.done) continue;
    if (!finishOnClose) return kMidiErrStillPlaying;
    Finish(h);
  }
  openHandles.erase(handle);
  // A closed output reads none of its headers again.
  std::erase_if(held_, [&](const Held& h) { return h.handle == handle; });
  return kMidiOk;
}

FakeWinmm::Held* FakeWinmm::Find(const Header* header) {
  for (Held& h : held_) {
    if (h.header == header) return &h;
  }
  return nullptr;
}

MidiResult FakeWinmm::PrepareHeader(MidiOutHandle handle, Header& header, uint32_t size) {
  calls.push_back("PrepareHeader " + std::to_string(handle) + " " + std::to_string(size));
  if (openHandles.count(handle) == 0) return kMidiErrInvalidHandle;
  SentMessage m;
  m.handle = handle;
  m.header = &header;
  m.fieldsAtPrepare = header;
  m.sizeAtPrepare = size;
  sent.push_back(m);
  // A header at an address the system knew is a new one: the caller may reuse the memory
  // of a message the system had finished with.
  Held* h = Find(&header);
  if (h == nullptr) h = &held_.emplace_back();
  *h = Held{};
  h->header = &header;
  h->handle = handle;
  header.dwFlags |= kHeaderPrepared;
  header.dwFlags &= ~kHeaderDone;
  return kMidiOk;
}

MidiResult FakeWinmm::LongMsg(MidiOutHandle handle, Header& header, uint32_t size) {
  calls.push_back("LongMsg " + std::to_string(handle) + " " + std::to_string(size));
  if (openHandles.count(handle) == 0) return kMidiErrInvalidHandle;
  Held* h = Find(&header);
  if (h == nullptr || (header.dwFlags & kHeaderPrepared) == 0) return kMidiErrUnprepared;
  std::string bytes(header.lpData, header.dwBufferLength);
  for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
    if (it->header == &header) {
      it->bytes = bytes;
      it->sizeAtSend = size;
      break;
    }
  }
  h->sent = true;
  h->done = false;
  h->bytes = bytes;
  h->fields = header;
  h->remainingMs = playMs;
  header.dwFlags |= kHeaderInQueue;
  if (!holdMessages && playMs == 0) Finish(*h);
  return kMidiOk;
}

void FakeWinmm::Finish(Held& held) {
  held.done = true;
  held.header->dwFlags &= ~kHeaderInQueue;
  held.header->dwFlags |= kHeaderDone;
}

MidiResult FakeWinmm::UnprepareHeader(MidiOutHandle handle, Header& header, uint32_t size) {
  calls.push_back("UnprepareHeader " + std::to_string(handle) + " " + std::to_string(size));
  if (openHandles.count(handle) == 0) return kMidiErrInvalidHandle;
  Held* h = Find(&header);
  if (h == nullptr || h->handle != handle) {
    ++strayUnprepares;
    return kMidiOk;  // the system finds nothing to undo
  }
  if (h->sent && !h->done) return kMidiErrStillPlaying;
  // The output has finished with it and reads it no more, failed unprepare or not, so the
  // caller may free it: forget its address rather than read it later.
  held_.erase(held_.begin() + (h - held_.data()));
  if (unprepareFails != kMidiOk) return unprepareFails;
  header.dwFlags &= ~kHeaderPrepared;
  unprepared.push_back(&header);
  return kMidiOk;
}

MidiResult FakeWinmm::GetErrorText(MidiResult code, char* buffer, uint32_t size) {
  calls.push_back("GetErrorText " + std::to_string(code));
  errorTextSizes.push_back(size);
  const char* text = TamborilWinmmErrorTextOf(code);
  if (text == nullptr) return 9;  // MMSYSERR_BADERRNUM, the buffer left alone
  if (buffer == nullptr || size == 0) return 11;  // MMSYSERR_INVALPARAM
  const size_t n = std::min<size_t>(std::strlen(text), size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return kMidiOk;
}

void FakeWinmm::Elapse(uint32_t ms) {
  if (holdMessages) return;
  for (Held& h : held_) {
    if (!h.sent || h.done) continue;
    h.remainingMs = ms >= h.remainingMs ? 0 : h.remainingMs - ms;
    if (h.remainingMs == 0) Finish(h);
  }
}

void FakeWinmm::Release() {
  holdMessages = false;
  for (Held& h : held_) {
    if (h.sent && !h.done) Finish(h);
  }
}

size_t FakeWinmm::playing() const {
  return static_cast<size_t>(
      std::count_if(held_.begin(), held_.end(), [](const Held& h) { return h.sent && !h.done; }));
}

bool FakeWinmm::HeldMessagesIntact() const {
  for (const Held& h : held_) {
    if (!h.sent || h.done) continue;
    if (!SameFields(*h.header, h.fields)) return false;
    if (std::string(h.header->lpData, h.header->dwBufferLength) != h.bytes) return false;
  }
  return true;
}

}  // namespace tamboril::winmm::test
