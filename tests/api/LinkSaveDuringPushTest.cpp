// The first delivered frame after connecting, or after the focus came back, pushes the gesture
// defaults the service does not hold, on the link's own thread. The application's save made while
// that push is on its way sends what the application set before (in onServiceConnect, say): true
// only once the service took it, and a reconnection finds it at the service.

#include <chrono>
#include <future>
#include <map>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "protocol/ConfigConversions.h"
#include "protocol/Tarq.pb.h"
#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;
using Tarq::Message::Request;
using Ms = std::chrono::milliseconds;

const char* const kRadius = "Gesture.Circle.MinRadius";  // held by the service apart from the default
const char* const kLength = "Gesture.Swipe.MinLength";   // held at the default

Tarq::Message::Frame FrameWithId(int64_t id) {
  Tarq::Message::Frame frame;
  frame.set_id(id);
  return frame;
}

struct DuringPush {
  const char* name;
  bool focusRegained;  // the push of the focus coming back, not of the connection
  bool gesture;        // the application sets a gesture value, not a key of the service's own
};

class LinkSaveDuringPush : public LinkSettingsWord, public ::testing::WithParamInterface<DuringPush> {
protected:
  // A frame the link delivers; returns once the listener heard it.
  void Deliver() {
    ASSERT_TRUE(emulator_->SendFrame(FrameWithId(++frameId_)));
    ASSERT_TRUE(listener_.WaitFor("frame", ++framesHeard_));
  }

  // The device stops streaming and a frame comes: the focus is lost.
  void LoseFocus() {
    Tarq::Message::Device device = tarq_emulator::DefaultDevice();
    device.set_is_streaming(false);
    ASSERT_TRUE(emulator_->SendDevicesChanged({device}));
    ASSERT_TRUE(emulator_->SendFrame(FrameWithId(++frameId_)));
    ASSERT_TRUE(listener_.WaitFor("focusLost"));
    ASSERT_TRUE(emulator_->SendDevicesChanged({tarq_emulator::DefaultDevice()}));
  }

  int64_t frameId_ = 0;
  std::size_t framesHeard_ = 0;
};

TEST_P(LinkSaveDuringPush, TheSaveSendsWhatTheApplicationSet) {
  const DuringPush row = GetParam();
  const std::string plain = "tracking.during_push_" + std::to_string(FreshSettingValue());
  const int plainValue = FreshSettingValue();
  const double gestureValue = 150.0 + FreshSettingValue();  // a whole number: exact as a float too
  SetServiceSettings({{kRadius, Value(9.0)}, {kLength, Value(150.0)}, {plain, Value(0)}});
  Controller controller(listener_);
  StartService();
  ASSERT_TRUE(listener_.WaitFor("connect"));
  Tarq::Config config = controller.config();
  if (row.focusRegained) {
    Deliver();
    ASSERT_TRUE(Fence(controller));  // the connection's push is done
    LoseFocus();
    ServiceChanges({{kRadius, Value(9.0)}});  // another application sets its own radius meanwhile
  }

  // Set before the push goes out, saved while it is on its way.
  if (row.gesture) {
    ASSERT_TRUE(config.setFloatCString(kLength, static_cast<float>(gestureValue)));
  } else {
    ASSERT_TRUE(config.setInt32CString(plain.c_str(), plainValue));
  }

  // The service holds its answer to the push until the application's save was made.
  std::promise<void> release;
  tarq_emulator::ReplyOverride held;
  held.count = 1;
  held.edit = [released = release.get_future().share()](const Request&, Tarq::Message::Message&) {
    released.wait_for(kLinkWatchdog);
  };
  emulator_->OverrideReply(Request::SET_CONFIG, held);
  tarq_emulator::RequestMatch push;
  push.type = Request::SET_CONFIG;
  push.from_index = emulator_->RequestLogMark();
  Deliver();
  ASSERT_TRUE(emulator_->WaitForRequest(push, kLinkWatchdog)) << "no push";

  bool saved = false;
  WithWatchdog([&] {
    std::future<bool> saving = std::async(std::launch::async, [&] { return config.save(); });
    // Time for a save that sends nothing to return: a sound one waits behind the push.
    saving.wait_for(Ms(500));
    release.set_value();
    saved = saving.get();
  });
  ASSERT_TRUE(Fence(controller));
  const auto atTheService = [&] {
    const std::map<std::string, Value> service = ServiceSettings();
    return row.gesture ? service.at(kLength).ToDouble() == gestureValue : service.at(plain).ToInt32() == plainValue;
  };
  EXPECT_TRUE(saved) << "the service answered the save in time";
  EXPECT_TRUE(atTheService()) << "save() returned " << saved << " with the value not sent";
  EXPECT_DOUBLE_EQ(ServiceSettings()[kRadius].ToDouble(), 5.0) << "the push of the default was lost";

  // A reconnection reads the settings again, and the first frame pushes the defaults again.
  ASSERT_TRUE(emulator_->CloseConnection(0));
  ASSERT_TRUE(listener_.WaitFor("serviceConnect", 2));
  ASSERT_TRUE(listener_.WaitFor("connect", row.focusRegained ? 3 : 2));
  Deliver();
  ASSERT_TRUE(Fence(controller));
  EXPECT_TRUE(atTheService()) << "the value is not at the service after a reconnection";
  if (row.gesture) {
    EXPECT_FLOAT_EQ(config.getFloatCString(kLength), static_cast<float>(gestureValue));
  } else {
    EXPECT_EQ(config.getInt32CString(plain.c_str()), plainValue);
  }
}

void PrintTo(const DuringPush& row, std::ostream* os) { *os << row.name; }

INSTANTIATE_TEST_SUITE_P(Rows, LinkSaveDuringPush,
                         ::testing::Values(DuringPush{"Connected_Key", false, false},
                                           DuringPush{"Connected_GestureValue", false, true},
                                           DuringPush{"FocusRegained_Key", true, false},
                                           DuringPush{"FocusRegained_GestureValue", true, true}),
                         [](const ::testing::TestParamInfo<DuringPush>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarq_test
