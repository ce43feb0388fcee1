#include "tests/doubles/FakeMidi.h"

#include "tests/doubles/WinmmErrorTexts.h"

namespace tamboril::test {

namespace {

std::string DeviceText(uint32_t device) {
  return device == kMidiMapper ? std::string("-1") : std::to_string(device);
}

}  // namespace

void FakeMidi::Record(std::string call) {
  Note(journal, "midi." + call);
}

uint32_t FakeMidi::OutputCount() {
  Record("OutputCount");
  return static_cast<uint32_t>(devices.size());
}

MidiOutputName FakeMidi::OutputName(uint32_t device) {
  Record("OutputName " + DeviceText(device));
  namesAsked.push_back(device);
  const FakeDevice* found = nullptr;
  if (device == kMidiMapper) {
    if (mapper) found = &*mapper;
  } else if (device < devices.size()) {
    found = &devices[device];
  }
  if (found == nullptr) return {kMidiErrBadDeviceId, {}};
  if (!found->readable) return {kMidiErrNoDriver, {}};
  return {kMidiOk, found->name};
}

MidiOpened FakeMidi::Open(uint32_t device) {
  Record("Open " + DeviceText(device));
  openAsked.push_back(device);
  if (onOpen) onOpen(device);
  if (openFails != kMidiOk) return {openFails, 0};
  const bool exists = device == kMidiMapper ? mapper.has_value() : device < devices.size();
  if (!exists) return {kMidiErrBadDeviceId, 0};
  const MidiOutHandle handle = nextHandle++;
  handlesGiven.push_back(handle);
  openHandles.insert(handle);
  opened.push_back(device);
  return {kMidiOk, handle};
}

MidiResult FakeMidi::Close(MidiOutHandle handle) {
  Record("Close " + std::to_string(handle));
  closeAsked.push_back(handle);
  if (closeFails != kMidiOk) return closeFails;
  if (openHandles.erase(handle) == 0) return kMidiErrInvalidHandle;
  return kMidiOk;
}

MidiResult FakeMidi::SendLongMessage(MidiOutHandle handle, std::span<const uint8_t> bytes) {
  Record("SendLongMessage " + std::to_string(handle));
  if (openHandles.count(handle) == 0) return kMidiErrInvalidHandle;
  sent.push_back({handle, std::string(bytes.begin(), bytes.end())});
  return sendFails;
}

std::optional<std::string> FakeMidi::ErrorText(MidiResult code) {
  Record("ErrorText " + std::to_string(code));
  errorTextAsked.push_back(code);
  const char* text = TamborilWinmmErrorTextOf(code);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace tamboril::test
