// clsDMXCPlugIn: its constant members, ModuleInfo, Init and Term.
#include "plugin/Plugin.h"

#include <gtest/gtest.h>

#include "tests/doubles/FakeModuleInfo.h"
#include "tests/fixture/Osc.h"
#include "tests/fixture/Rig.h"

namespace tamboril::test {
namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own rig and nothing
// recorded by an earlier one.
class PluginTest : public ::testing::Test {
 protected:
  Rig rig;
};
using Plugin = PluginTest;

TEST_F(Plugin, ConstantMembersAnswerAndTouchNothing) {
  EXPECT_EQ(rig.plugin.PluginName(), "Tamboril Plugin");
  EXPECT_TRUE(rig.plugin.Enable());
  EXPECT_FALSE(rig.plugin.Disable());
  EXPECT_FALSE(rig.plugin.Configure());
  for (int32_t v : {0, 1, -1, 0x7FFFFFFF}) EXPECT_EQ(rig.plugin.MessageHandle(v, v, v), 0);
  // Asking for the constants must not create the window; ModuleInfo does that, as the tests below
  // show.
  EXPECT_FALSE(rig.plugin.HasWindow());
  EXPECT_TRUE(rig.socket.calls.empty());
  EXPECT_TRUE(rig.journal.entries.empty());
}

// The list is compared as a vector, so the order of the writes counts as well as the values. Item
// 9 is the window's address, which is why the caller must pass the plug-in's own window.
std::vector<std::pair<int, ModuleValue>> ExpectedModuleValues(ToolWindow* window) {
  return {{1, std::string("{65e182ad-c0c7-4304-af50-8e4efabdd899}")},
          {2, std::string("Tamboril")},
          {3, std::string("Tamboril Plugin")},
          {4, std::string("Vellisar")},
          {5, int32_t{0}},
          {6, int32_t{-1}},
          {7, int32_t{2}},
          {8, std::string("frmTamboril")},
          {9, window},
          {10, int32_t{-1}},
          {11, int32_t{0}},
          {12, int32_t{-1}},
          {13, int32_t{-1}}};
}

TEST_F(Plugin, ModuleInfoWritesThirteenValuesThenTheCollection) {
  FakeModuleInfo info;
  ASSERT_TRUE(rig.plugin.ModuleInfo(info).ok());
  // This has to stop the test on failure, because the next line takes the window's address.
  ASSERT_TRUE(rig.plugin.HasWindow());
  EXPECT_EQ(info.values, ExpectedModuleValues(&rig.window()));
  EXPECT_EQ(info.collectionReads, 1);
  EXPECT_EQ(info.collection, (std::vector<int32_t>{3, 15, 9}));
}

// Item 9 is a pointer and part of the compared values, so equal vectors also prove that the second
// call reused the window instead of making another.
TEST_F(Plugin, TwoModuleInfoCallsFillTwoObjectsWithTheSameWindow) {
  FakeModuleInfo first, second;
  ASSERT_TRUE(rig.plugin.ModuleInfo(first).ok());
  ASSERT_TRUE(rig.plugin.ModuleInfo(second).ok());
  EXPECT_EQ(first.values, second.values);
  EXPECT_EQ(second.collection, (std::vector<int32_t>{3, 15, 9}));
}

// ModuleInfo creates the window but leaves the socket alone; binding it waits for Init.
TEST_F(Plugin, ModuleInfoBeforeInitDoesNotStartTheWindow) {
  FakeModuleInfo info;
  ASSERT_TRUE(rig.plugin.ModuleInfo(info).ok());
  EXPECT_FALSE(rig.socket.bound);
  EXPECT_TRUE(rig.socket.calls.empty());
}

TEST_F(Plugin, ModuleInfoStopsAtAFailingStep) {
  // Items and adds count from 1 here, and 0 means that this step does not fail.
  struct Case {
    const char* name;
    int failSetItem;
    bool failCollection;
    int failAddAt;
    size_t values;
    std::vector<int32_t> collection;
  };
  // Nothing is rolled back: what was written before the failure stays. A failure at item 9 leaves
  // 8 values, and a failure at the second add leaves all 13 values with only the 3 in the
  // collection.
  const Case cases[] = {
      {"first write", 1, false, 0, 0, {}},
      {"window write", 9, false, 0, 8, {}},
      {"collection read", 0, true, 0, 13, {}},
      {"second add", 0, false, 2, 13, {3}},
  };
  for (const Case& c : cases) {
    FakeModuleInfo info;
    info.failSetItem = c.failSetItem;
    info.failCollection = c.failCollection;
    info.failAddAt = c.failAddAt;
    EXPECT_FALSE(rig.plugin.ModuleInfo(info).ok()) << c.name;
    EXPECT_EQ(info.values.size(), c.values) << c.name;
    EXPECT_EQ(info.collection, c.collection) << c.name;
  }
}

TEST_F(Plugin, InitKeepsTheHelperAndStartsTheWindow) {
  ASSERT_TRUE(rig.plugin.Init(rig.helper).ok());
  EXPECT_EQ(rig.plugin.pluginHelper(), rig.helper);
  EXPECT_TRUE(rig.socket.bound);
  // The beat goes the whole way from the socket to the helper, which shows that Init connected
  // them and did not merely store the pointer.
  rig.OpenGate();
  ASSERT_TRUE(rig.Receive(osc::Deck0Beat()));
  EXPECT_EQ(rig.helper->beats(), 1);
}

TEST_F(Plugin, SecondInitSendsLaterBeatsToTheNewHelper) {
  ASSERT_TRUE(rig.Start().ok());
  auto first = rig.helper;
  auto second = std::make_shared<RecordingHelper>();
  ASSERT_TRUE(rig.plugin.Init(second).ok());
  rig.OpenGate();
  ASSERT_TRUE(rig.Receive(osc::Deck0Beat()));
  EXPECT_EQ(first->beats(), 0);
  EXPECT_EQ(second->beats(), 1);
  EXPECT_EQ(rig.plugin.pluginHelper(), second);
  // The two owners left are rig.helper and the local copy; a third would mean that the plug-in
  // still held on to it.
  EXPECT_EQ(first.use_count(), 2);  // the plug-in let go of the first helper
}

// A failed Init still replaces the helper, so a caller cannot take the failure to mean that the
// old one is in use.
TEST_F(Plugin, InitWithThePortTakenFailsButKeepsTheNewHelper) {
  ASSERT_TRUE(rig.Start().ok());
  auto other = std::make_shared<RecordingHelper>();
  rig.socket.portTaken = true;
  const Status s = rig.plugin.Init(other);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(rig.plugin.pluginHelper(), other);
}

TEST_F(Plugin, TermBeforeInitSucceedsAndLeavesNothingOpen) {
  ASSERT_TRUE(rig.plugin.Term().ok());
  // Moving the clock on gives a timer that was left running its chance to bind the socket or open
  // an output.
  rig.clock.Advance(20000);
  EXPECT_FALSE(rig.socket.bound);
  EXPECT_TRUE(rig.midi.openAsked.empty());
  EXPECT_EQ(rig.plugin.midi().handle(), 0u);
}

TEST_F(Plugin, TermClosesTheSocketThenTheOutputAndKeepsTheHelper) {
  // The second line of the settings selects a device, so Start opens an output and Term has
  // something to close.
  rig.settingsFile() = "300\r\n2\r\n";
  ASSERT_TRUE(rig.Start().ok());
  // Drops the entries made by Start, so that the comparison below sees only what Term did, in its
  // order.
  rig.journal.Clear();
  ASSERT_TRUE(rig.plugin.Term().ok());
  EXPECT_EQ(rig.journal.entries, (std::vector<std::string>{"socket.Close", "midi.Close 4660"}));
  EXPECT_FALSE(rig.socket.bound);
  EXPECT_EQ(rig.plugin.midi().handle(), 0u);
  EXPECT_EQ(rig.plugin.pluginHelper(), rig.helper);
  EXPECT_TRUE(rig.window().loaded());
}

// Term stops at the first failure, so the output stays open under its old handle.
TEST_F(Plugin, FailedSocketCloseEndsTermBeforeTheOutput) {
  rig.settingsFile() = "300\r\n2\r\n";
  ASSERT_TRUE(rig.Start().ok());
  rig.socket.closeFails = true;
  EXPECT_FALSE(rig.plugin.Term().ok());
  EXPECT_EQ(rig.plugin.midi().handle(), 4660u);
}

TEST_F(Plugin, InitAfterTermStartsBothAgain) {
  rig.settingsFile() = "300\r\n2\r\n";
  ASSERT_TRUE(rig.Start().ok());
  ASSERT_TRUE(rig.plugin.Term().ok());
  ASSERT_TRUE(rig.Start().ok());
  EXPECT_TRUE(rig.socket.bound);
  // A handle one higher than the first, 4660, shows that the output was opened anew and not just
  // kept.
  EXPECT_EQ(rig.plugin.midi().handle(), 4661u);
}

// Saving belongs to the window's unload, not to Term, so a session that ends with Term alone
// replaces no file.
TEST_F(Plugin, TermDoesNotSaveTheSettings) {
  ASSERT_TRUE(rig.Start().ok());
  ASSERT_TRUE(rig.plugin.Term().ok());
  EXPECT_EQ(rig.memory.replaces, 0);
}

}  // namespace
}  // namespace tamboril::test
