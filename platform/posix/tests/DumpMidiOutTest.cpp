// The native MIDI output: the "MIDI dump" device and the system's rules it keeps.
#include "platform/posix/DumpMidiOut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tamboril::posix {
namespace {

struct Dumped {
  std::vector<std::vector<uint8_t>> messages;
  DumpMidiOut::Dump Sink() {
    return [this](const uint8_t* b, size_t n) { messages.emplace_back(b, b + n); };
  }
};

TEST(DumpMidiOut, WithoutTheOptionThereIsNoDeviceAndNoMapper) {
  DumpMidiOut midi;
  EXPECT_EQ(midi.OutputCount(), 0u);
  EXPECT_EQ(midi.OutputName(kMidiMapper).result, kMidiErrBadDeviceId);
  EXPECT_EQ(midi.OutputName(0).result, kMidiErrBadDeviceId);
  const MidiOpened opened = midi.Open(0);
  EXPECT_EQ(opened.result, kMidiErrBadDeviceId);
  EXPECT_EQ(opened.handle, 0u);
}

TEST(DumpMidiOut, OffersOneDeviceNamedMidiDump) {
  Dumped dumped;
  DumpMidiOut midi(dumped.Sink());
  EXPECT_EQ(midi.OutputCount(), 1u);
  EXPECT_EQ(midi.OutputName(kMidiMapper).result, kMidiErrBadDeviceId);
  const MidiOutputName named = midi.OutputName(0);
  ASSERT_EQ(named.result, kMidiOk);
  EXPECT_EQ(named.name, "MIDI dump");
  EXPECT_EQ(midi.OutputName(1).result, kMidiErrBadDeviceId);
}

TEST(DumpMidiOut, LongMessageIsDumpedWhenTheSendReturns) {
  Dumped dumped;
  DumpMidiOut midi(dumped.Sink());
  const MidiOpened opened = midi.Open(0);
  ASSERT_EQ(opened.result, kMidiOk);
  const std::vector<uint8_t> bytes = {0xF0, 0x7F, 0x01, 0x01, 0x01, 0x00, 0x01, 0x1E, 0x00, 0xF7};
  EXPECT_EQ(midi.SendLongMessage(opened.handle, bytes), kMidiOk);
  ASSERT_EQ(dumped.messages.size(), 1u);
  EXPECT_EQ(dumped.messages[0], bytes);
  EXPECT_EQ(midi.Close(opened.handle), kMidiOk);
}

TEST(DumpMidiOut, HandlesAreChecked) {
  Dumped dumped;
  DumpMidiOut midi(dumped.Sink());
  const MidiOpened opened = midi.Open(0);
  ASSERT_EQ(opened.result, kMidiOk);
  EXPECT_EQ(midi.Open(0).result, kMmsysErrAllocated);
  const uint8_t byte = 0;
  EXPECT_EQ(midi.SendLongMessage(opened.handle + 1, {&byte, 1}), kMidiErrInvalidHandle);
  ASSERT_EQ(midi.Close(opened.handle), kMidiOk);
  EXPECT_EQ(midi.Close(opened.handle), kMidiErrInvalidHandle) << "a closed handle is no longer valid";
  EXPECT_EQ(midi.SendLongMessage(opened.handle, {&byte, 1}), kMidiErrInvalidHandle);
  EXPECT_TRUE(dumped.messages.empty());
}

TEST(DumpMidiOut, ErrorTextsFitTheSystemsBufferAndUnknownCodesHaveNone) {
  DumpMidiOut midi;
  EXPECT_EQ(midi.ErrorText(kMidiErrBadDeviceId), "The device identifier is out of range.");
  EXPECT_EQ(midi.ErrorText(1234), std::nullopt);
  for (MidiResult code : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 11u, 64u, 65u, 67u}) {
    ASSERT_NE(MidiErrorText(code), nullptr) << code;
    EXPECT_LT(std::strlen(MidiErrorText(code)), kMidiErrorTextSize) << code;
  }
}

}  // namespace
}  // namespace tamboril::posix
