#include "tests/doubles/FakeMidi.h"

#include <algorithm>
#include <cstring>

namespace tamboril::test {

namespace {

std::string DeviceText(uint32_t device) {
  return device == kMidiMapper ? std::string("-1") : std::to_string(device);
}

bool SameFields(const MidiHeader& a, const MidiHeader& b) {
  return a.lpData == b.lpData && a.dwBufferLength == b.dwBufferLength &&
         a.dwBytesRecorded == b.dwBytesRecorded && a.dwUser == b.dwUser &&
         a.lpNext == b.lpNext && a.reserved == b.reserved;
}

}  // namespace

std::map<MidiResult, std::string> FakeMidi::DefaultErrorTexts() {
  return {
      {kMidiErrBadDeviceId, "The specified device identifier is out of range."},
      {kMidiErrInvalidHandle, "The specified device handle is invalid."},
      {kMidiErrUnprepared, "The header is not prepared."},
      {kMidiErrStillPlaying, "The buffer is still playing."},
      {4, "The device is already allocated."},
  };
}

void FakeMidi::Record(std::string call) {
  Note(journal, "midi." + call);
}

uint32_t FakeMidi::GetNumDevs() {
  Record("GetNumDevs");
  return static_cast<uint32_t>(devices.size());
}

MidiResult FakeMidi::GetDevCaps(uint32_t device, MidiOutCaps& caps, uint32_t size) {
  Record("GetDevCaps " + DeviceText(device));
  capsAsked.push_back(device);
  capsSizes.push_back(size);
  const FakeDevice* found = nullptr;
  if (device == kMidiMapper) {
    if (mapper) found = &*mapper;
  } else if (device < devices.size()) {
    found = &devices[device];
  }
  if (found == nullptr) return kMidiErrBadDeviceId;
  if (!found->readable) return 6;  // MMSYSERR_NODRIVER
  std::memset(&caps, 0, sizeof caps);
  caps.wMid = 1;
  caps.wPid = 2;
  const size_t n = std::min(found->name.size(), sizeof caps.szPname - 1);
  std::memcpy(caps.szPname, found->name.data(), n);
  return kMidiOk;
}

MidiResult FakeMidi::Open(MidiOutHandle& handle, uint32_t device) {
  Record("Open " + DeviceText(device));
  openAsked.push_back(device);
  if (onOpen) onOpen(device);
  if (openFails != kMidiOk) return openFails;
  const bool exists = device == kMidiMapper ? mapper.has_value() : device < devices.size();
  if (!exists) return kMidiErrBadDeviceId;
  handle = nextHandle++;
  handlesGiven.push_back(handle);
  openHandles.insert(handle);
  opened.push_back(device);
  return kMidiOk;
}

MidiResult FakeMidi::Close(MidiOutHandle handle) {
  Record("Close " + std::to_string(handle));
  closeAsked.push_back(handle);
  if (closeFails != kMidiOk) return closeFails;
  for (const Held& h : held_) {
    if (h.handle == handle && h.sent && !h.done) return kMidiErrStillPlaying;
  }
  if (openHandles.erase(handle) == 0) return kMidiErrInvalidHandle;
  return kMidiOk;
}

FakeMidi::Held* FakeMidi::Find(const MidiHeader* header) {
  for (Held& h : held_) {
    if (h.header == header) return &h;
  }
  return nullptr;
}

MidiResult FakeMidi::PrepareHeader(MidiOutHandle handle, MidiHeader& header, uint32_t size) {
  Record("PrepareHeader");
  if (openHandles.count(handle) == 0) return kMidiErrInvalidHandle;
  SentMessage m;
  m.handle = handle;
  m.header = &header;
  m.fieldsAtPrepare = header;
  m.sizeAtPrepare = size;
  sent.push_back(m);
  if (Find(&header) == nullptr) {
    Held h;
    h.header = &header;
    h.handle = handle;
    held_.push_back(h);
  }
  header.dwFlags |= kMidiHeaderPrepared;
  header.dwFlags &= ~kMidiHeaderDone;
  return kMidiOk;
}

MidiResult FakeMidi::LongMsg(MidiOutHandle handle, MidiHeader& header, uint32_t size) {
  Record("LongMsg");
  if (openHandles.count(handle) == 0) return kMidiErrInvalidHandle;
  Held* h = Find(&header);
  if (h == nullptr || (header.dwFlags & kMidiHeaderPrepared) == 0) return kMidiErrUnprepared;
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
  header.dwFlags |= kMidiHeaderInQueue;
  if (!holdMessages && playMs == 0) Finish(*h);
  return kMidiOk;
}

void FakeMidi::Finish(Held& held) {
  held.done = true;
  held.header->dwFlags &= ~kMidiHeaderInQueue;
  held.header->dwFlags |= kMidiHeaderDone;
}

MidiResult FakeMidi::UnprepareHeader(MidiOutHandle handle, MidiHeader& header, uint32_t size) {
  (void)size;
  Record("UnprepareHeader");
  ++unprepareCalls;
  Held* h = Find(&header);
  if (h == nullptr) return kMidiOk;  // never prepared: nothing to undo
  (void)handle;
  if (h->sent && !h->done) return kMidiErrStillPlaying;
  if (unprepareFails != kMidiOk) {
    // The output has finished with it and reads it no more, failed unprepare or not, so
    // the caller may free it: forget its address rather than read it later.
    held_.erase(held_.begin() + (h - held_.data()));
    return unprepareFails;
  }
  header.dwFlags &= ~kMidiHeaderPrepared;
  unprepared.push_back(&header);
  held_.erase(held_.begin() + (h - held_.data()));
  return kMidiOk;
}

MidiResult FakeMidi::GetErrorText(MidiResult code, char* buffer, uint32_t size) {
  Record("GetErrorText " + std::to_string(code));
  errorTextAsked.push_back(code);
  errorTextSizes.push_back(size);
  auto it = errorTexts.find(code);
  if (it == errorTexts.end() || size == 0) return kMidiErrBadDeviceId;
  const size_t n = std::min<size_t>(it->second.size(), size - 1);
  std::memcpy(buffer, it->second.data(), n);
  buffer[n] = '\0';
  return kMidiOk;
}

void FakeMidi::Elapse(uint32_t ms) {
  if (holdMessages) return;
  for (Held& h : held_) {
    if (!h.sent || h.done) continue;
    h.remainingMs = ms >= h.remainingMs ? 0 : h.remainingMs - ms;
    if (h.remainingMs == 0) Finish(h);
  }
}

void FakeMidi::Release() {
  holdMessages = false;
  for (Held& h : held_) {
    if (h.sent && !h.done) Finish(h);
  }
}

size_t FakeMidi::playing() const {
  return static_cast<size_t>(
      std::count_if(held_.begin(), held_.end(), [](const Held& h) { return h.sent && !h.done; }));
}

bool FakeMidi::HeldMessagesIntact() const {
  for (const Held& h : held_) {
    if (!h.sent) continue;
    if (!SameFields(*h.header, h.fields)) return false;
    if (std::string(h.header->lpData, h.header->dwBufferLength) != h.bytes) return false;
  }
  return true;
}

}  // namespace tamboril::test
