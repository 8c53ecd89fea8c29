// The link's connection state as a value: each transition's result and the notifications it
// leaves raised for the delivery loop.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/ConnectionState.h"

namespace tarq_test {
namespace {

using Tarq::ConnectionState;

// Short names for the notification bits that TakeNotices and raised() return; each expectation ORs
// the bits it wants raised.
constexpr unsigned kChange = ConnectionState::kDeviceChange;
constexpr unsigned kConnect = ConnectionState::kConnect;
constexpr unsigned kDisconnect = ConnectionState::kDisconnect;
constexpr unsigned kFocus = ConnectionState::kFocusChange;

// The view angle is fixed at 2.0, so two records differ only in the fields a test changes. listed
// defaults to true because an unlisted record is dropped.
DeviceInfo Device(const std::string& serial, bool streaming, bool listed = true) {
  DeviceInfo device;
  device.serial_number = serial;
  device.is_streaming = streaming;
  device.is_listed = listed;
  device.horizontal_view_angle = 2.0f;
  return device;
}

// Connected to the service with one streaming device, every notification taken.
ConnectionState Connected() {
  ConnectionState state;
  // The session must be up first: the test below shows ServiceConnected returns false without a
  // session.
  state.SessionUp();
  EXPECT_TRUE(state.ServiceConnected());
  state.DevicesUpdated({Device("A", true)});
  // Clears the change and connect notices of the setup, so each test starts with none raised.
  state.TakeNotices();
  return state;
}

// The steps run in order on one state, so each list is compared with the list the step before
// left. The notices are taken after every step, so each row sees only its own. A changed view
// angle counts as a change, but a changed baseline or id alone does not. Disconnect is raised when
// the streaming count falls to 0, and connect when it rises from 0; going from 1 to 2 raises only
// a change.
TEST(ConnectionStateTest, DeviceListsRaiseOnlyRealChanges) {
  DeviceInfo wider = Device("A", true);
  wider.horizontal_view_angle = 2.5f;
  DeviceInfo otherBaseline = wider;
  otherBaseline.baseline = 55.0f;
  otherBaseline.id = 7;
  const struct {
    const char* what;
    std::vector<DeviceInfo> records;
    bool returned;
    unsigned raised;  // taken after the step
    uint32_t streaming;
    std::size_t listed;
  } steps[] = {
      {"the same list again", {Device("A", true)}, false, 0, 1, 1},
      {"a changed view angle", {wider}, true, kChange, 1, 1},
      {"a changed baseline and id only", {otherBaseline}, false, 0, 1, 1},
      {"an unlisted record is neither kept nor compared", {wider, Device("Z", true, false)}, false, 0, 1, 1},
      {"a second device, idle", {wider, Device("B", false)}, true, kChange, 1, 2},
      {"the second streams too", {wider, Device("B", true)}, true, kChange, 2, 2},
      {"both stop streaming", {Device("A", false), Device("B", false)}, true, kChange | kDisconnect, 0, 2},
      {"one streams again", {Device("A", true), Device("B", false)}, true, kChange | kConnect, 1, 2},
      {"the list empties", {}, true, kChange | kDisconnect, 0, 0},
      {"an empty list again", {}, false, 0, 0, 0},
      {"an idle device arrives", {Device("C", false)}, true, kChange, 0, 1},
  };
  ConnectionState state = Connected();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(state.DevicesUpdated(step.records), step.returned);
    EXPECT_EQ(state.TakeNotices(), step.raised);
    EXPECT_EQ(state.streamingCount(), step.streaming);
    EXPECT_EQ(state.devices().size(), step.listed);
    // IsConnected follows the streaming count: true exactly when some kept device streams.
    EXPECT_EQ(state.IsConnected(), step.streaming != 0);
  }
}

// Without TakeNotices in between, the bits pile up. The repeated idle list still returns true
// while a disconnection waits. Once a connection is also waiting, the repeated streaming list
// returns false, and the bits taken are the union.
TEST(ConnectionStateTest, AnUnchangedListReportsAWaitingDisconnection) {
  ConnectionState state = Connected();
  EXPECT_TRUE(state.DevicesUpdated({Device("A", false)}));
  // Not taken yet: an unchanged list still asks for a pass, until a connection is also waiting.
  EXPECT_TRUE(state.DevicesUpdated({Device("A", false)}));
  EXPECT_TRUE(state.DevicesUpdated({Device("A", true)}));
  EXPECT_FALSE(state.DevicesUpdated({Device("A", true)}));
  EXPECT_EQ(state.TakeNotices(), kChange | kConnect | kDisconnect);
}

// Each row starts from a new state or from Connected(), reaches its delivering and background
// starting point through setup frames, and clears the notices. Then one frame's verdict is checked
// against deliver, dropPending, started and stopped, together with focus and background
// afterwards. With the background policy the last event flag ends delivery and sets background,
// unless kPauseResume is also set; a frame in front ends the pause.
TEST(ConnectionStateTest, FramesDecideFocusBackgroundAndDelivery) {
  constexpr uint32_t kBackground = ConnectionState::kPolicyBackground;
  constexpr uint32_t kPauseResume = ConnectionState::kPolicyPauseResume;
  using Event = ConnectionState::FrameEvent;
  const struct {
    const char* what;
    bool connected;
    bool delivering;  // before the frame
    bool background;  // before the frame
    Event event;
    bool deliver, dropPending, started, stopped;
    bool focusAfter, backgroundAfter;
  } rows[] = {
      {"no frontmost application: in front",
       true,
       false,
       false,
       {0, false, 0, true},
       true,
       false,
       true,
       false,
       true,
       false},
      {"no frontmost application, not connected",
       false,
       false,
       false,
       {0, false, 0, false},
       false,
       false,
       false,
       false,
       true,
       false},
      {"in front, already delivering", true, true, false, {9, true, 0, false}, true, false, false, false, true, false},
      {"behind without the background policy",
       true,
       true,
       false,
       {9, false, 0, false},
       false,
       false,
       false,
       true,
       false,
       false},
      {"behind, not delivering, nothing changes",
       true,
       false,
       false,
       {9, false, 0, false},
       false,
       false,
       false,
       false,
       false,
       false},
      {"behind with background and pause-resume",
       true,
       false,
       false,
       {9, false, kBackground | kPauseResume, true},
       true,
       false,
       true,
       false,
       false,
       false},
      {"behind with background, not paused",
       true,
       true,
       false,
       {9, false, kBackground, false},
       true,
       false,
       false,
       false,
       false,
       false},
      {"behind with background, paused",
       true,
       true,
       false,
       {9, false, kBackground, true},
       false,
       true,
       false,
       true,
       false,
       true},
      {"still paused", true, false, true, {9, false, kBackground, true}, false, false, false, false, false, true},
      {"resumed", true, false, true, {9, false, kBackground, false}, true, true, true, false, false, false},
      {"in front ends the pause",
       true,
       false,
       true,
       {9, true, kBackground, true},
       true,
       true,
       true,
       false,
       true,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ConnectionState state;
    if (row.connected) {
      state = Connected();
    }
    // Reach the row's delivering and background states through frames.
    if (row.background) {
      // The same frame as the "behind with background, paused" row, which leaves background set.
      state.FrameArrived({9, false, kBackground, true});
    }
    if (row.delivering) {
      // A frame with no frontmost application starts delivery on a connected state, as the first
      // row shows.
      state.FrameArrived({0, false, 0, false});
    }
    ASSERT_EQ(state.delivering(), row.delivering);
    ASSERT_EQ(state.background(), row.background);
    state.TakeNotices();

    const ConnectionState::FrameVerdict verdict = state.FrameArrived(row.event);
    EXPECT_EQ(verdict.deliver, row.deliver);
    EXPECT_EQ(verdict.dropPending, row.dropPending);
    EXPECT_EQ(verdict.started, row.started);
    EXPECT_EQ(verdict.stopped, row.stopped);
    EXPECT_EQ(state.focus(), row.focusAfter);
    EXPECT_EQ(state.background(), row.backgroundAfter);
    // Delivery changes only through the verdict: a delivering state stays so unless stopped, and
    // an idle one starts only when started.
    EXPECT_EQ(state.delivering(), row.delivering ? !row.stopped : row.started);
    // Notices were taken before the frame, so a start or stop must raise the focus notice alone.
    EXPECT_EQ(state.raised(), (row.started || row.stopped) ? kFocus : 0u);
  }
}

// An empty event starts delivery while a device streams. Once none streams, the next frame is
// refused, stops delivery and raises focus. Delivery starts again after a device streams again.
TEST(ConnectionStateTest, AFrameRefusedForWantOfAStreamingDeviceEndsDelivery) {
  ConnectionState state = Connected();
  ASSERT_TRUE(state.FrameArrived({}).started);
  state.DevicesUpdated({Device("A", false)});
  state.TakeNotices();
  const ConnectionState::FrameVerdict refused = state.FrameArrived({});
  EXPECT_FALSE(refused.deliver);
  EXPECT_TRUE(refused.stopped);
  EXPECT_FALSE(state.delivering());
  EXPECT_EQ(state.TakeNotices(), kFocus);
  state.DevicesUpdated({Device("A", true)});
  EXPECT_TRUE(state.FrameArrived({}).started);
}

TEST(ConnectionStateTest, ServiceConnectionAndLoss) {
  {
    SCOPED_TRACE("announced only while a session is up");
    ConnectionState state;
    EXPECT_FALSE(state.ServiceConnected());
    EXPECT_FALSE(state.serviceConnected());
    // SessionUp returns a serial that counts from 1, one per session.
    EXPECT_EQ(state.SessionUp(), 1u);
    EXPECT_TRUE(state.ServiceConnected());
    EXPECT_TRUE(state.serviceConnected());
    state.ServiceDisconnected();
    EXPECT_EQ(state.SessionUp(), 2u) << "each session has a serial of its own";
  }
  {
    SCOPED_TRACE("loss after a reported connection: onDisconnect now, with delivery ended");
    ConnectionState state = Connected();
    state.FrameArrived({});
    state.TakeNotices();
    state.DevicesUpdated({Device("A", false)});  // a disconnection waits to be reported
    state.DevicesUpdated({Device("A", true)});
    state.TakeNotices();
    state.DevicesUpdated({Device("A", false), Device("B", false)});
    state.DevicesUpdated({Device("A", true), Device("B", false)});  // both wait
    EXPECT_EQ(state.raised(), kChange | kDisconnect | kConnect);
    // Returns false because the waiting connection was never reported. That connect bit is
    // dropped, the disconnection stays, and the ended delivery raises focus.
    EXPECT_FALSE(state.ServiceDisconnected()) << "a connection not yet reported is dropped, not disconnected";
    EXPECT_EQ(state.raised(), kChange | kDisconnect | kFocus);
    // Nothing is handed out while the service is disconnected, but the bits are kept; they come
    // out after the next ServiceConnected.
    EXPECT_EQ(state.TakeNotices(), 0u) << "nothing is reported while the service is not connected";

    state.SessionUp();
    EXPECT_TRUE(state.ServiceConnected());
    EXPECT_EQ(state.TakeNotices(), kChange | kDisconnect | kFocus);
    state.DevicesUpdated({Device("A", true)});
    state.TakeNotices();
    // The loss also clears the devices, the streaming count, delivery and the session.
    EXPECT_TRUE(state.ServiceDisconnected()) << "a device streamed: the loss is a disconnection";
    EXPECT_FALSE(state.serviceConnected());
    EXPECT_FALSE(state.IsConnected());
    EXPECT_TRUE(state.devices().empty());
    EXPECT_EQ(state.streamingCount(), 0u);
    EXPECT_FALSE(state.delivering());
    EXPECT_FALSE(state.sessionUp());
  }
  {
    SCOPED_TRACE("a list emptied before the loss: its disconnection waits for the next connection");
    ConnectionState state = Connected();
    state.DevicesUpdated({});
    // The emptied list's change and disconnect were never taken, so they are reported only after
    // the reconnection.
    EXPECT_FALSE(state.ServiceDisconnected()) << "nothing streams at the loss";
    state.SessionUp();
    EXPECT_TRUE(state.ServiceConnected());
    EXPECT_EQ(state.TakeNotices(), kChange | kDisconnect);
  }
  {
    SCOPED_TRACE("a delivery the last connection left running ends at the next one");
    ConnectionState state = Connected();
    state.FrameArrived({});
    ASSERT_TRUE(state.delivering());
    state.TakeNotices();
    state.SessionUp();
    EXPECT_TRUE(state.ServiceConnected());
    // A new connection ends the delivery the last one left running and raises focus for it.
    EXPECT_FALSE(state.delivering());
    EXPECT_EQ(state.TakeNotices(), kFocus);
  }
}

// Stop clears the session, the connection, the devices, delivery and the raised bits, but keeps
// focus and background as the frames left them.
TEST(ConnectionStateTest, StopForgetsTheConnectionButNotFocusOrBackground) {
  ConnectionState state = Connected();
  state.FrameArrived({9, false, ConnectionState::kPolicyBackground, true});
  // An empty event puts the state in front without clearing the background state set by the frame
  // before.
  state.FrameArrived({});  // no frontmost application: in front, the background state kept
  state.DevicesUpdated({Device("A", true), Device("B", true)});
  ASSERT_NE(state.raised(), 0u);
  ASSERT_TRUE(state.background());
  state.Stop();
  EXPECT_FALSE(state.sessionUp());
  EXPECT_FALSE(state.serviceConnected());
  EXPECT_FALSE(state.delivering());
  EXPECT_TRUE(state.devices().empty());
  EXPECT_EQ(state.streamingCount(), 0u);
  EXPECT_EQ(state.raised(), 0u);
  EXPECT_TRUE(state.focus());
  EXPECT_TRUE(state.background());
}

}  // namespace
}  // namespace tarq_test
