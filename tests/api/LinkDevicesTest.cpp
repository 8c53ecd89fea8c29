// The device list: read at each connection, replaced by device events and by the device lists
// that frames carry, and the notifications each replacement raises.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/Tarq.pb.h"
#include "tests/api/LinkTestSupport.h"
#include "tools/emulator/SyntheticScene.h"

namespace tarq_test {
namespace {

using Tarq::Controller;
using Tarq::Message::Device;

Device Listed(const std::string& serial, bool streaming) {
  Device device = tarq_emulator::DefaultDevice();
  device.set_serial_number(serial);
  device.set_is_streaming(streaming);
  return device;
}

std::vector<std::string> Serials(const Controller& controller) {
  std::vector<std::string> serials;
  for (const Tarq::Device& device : controller.devices()) {
    const char* serial = device.serialNumberCString();
    serials.push_back(serial);
    Tarq::Interface::deleteCString(serial);
  }
  return serials;
}

TEST_F(LinkTest, DeviceListsFromTheConnectionEventsAndFramesRaiseOnlyRealChanges) {
  RecordingListener listener;
  Controller controller(listener);
  StartService();  // after the listener joined: the connection's notifications come from a pass
  ASSERT_TRUE(listener.WaitFor("connect"));
  EXPECT_EQ(listener.Count("deviceChange"), 1u);  // the list GET_DEVICES gave
  EXPECT_EQ(Serials(controller), std::vector<std::string>{"EM0000000001"});

  const Device base = tarq_emulator::DefaultDevice();
  Device wider = base;
  wider.set_horizontal_view_angle(2.9f);
  Device otherBaseline = wider;
  otherBaseline.set_baseline(55.0f);
  Device unlisted = Listed("EM0000000009", true);
  unlisted.set_is_listed(false);
  const Device idle = Listed("EM0000000002", false);
  Device widerStopped = wider;
  widerStopped.set_is_streaming(false);

  int64_t frameId = 0;
  struct Step {
    const char* what;
    std::function<bool()> send;
    std::size_t deviceChanges, connects, disconnects;  // heard in all, after the step
    std::vector<std::string> serials;                  // streaming first
  };
  const std::vector<Step> steps = {
      {"the same list again", [&] { return emulator_->SendDevicesChanged({base}); }, 1, 1, 0, {"EM0000000001"}},
      {"a changed view angle", [&] { return emulator_->SendDevicesChanged({wider}); }, 2, 1, 0, {"EM0000000001"}},
      {"a changed baseline is no change",
       [&] { return emulator_->SendDevicesChanged({otherBaseline}); },
       2,
       1,
       0,
       {"EM0000000001"}},
      {"an unlisted device is neither kept nor compared",
       [&] {
         return emulator_->SendDevicesChanged({wider, unlisted}) && emulator_->SendDevicesChanged({wider, unlisted});
       },
       2,
       1,
       0,
       {"EM0000000001"}},
      {"a second device in the auxiliary list",
       [&] { return emulator_->SendDevicesChanged({wider}, {idle}); },
       3,
       1,
       0,
       {"EM0000000001", "EM0000000002"}},
      {"a frame's device list",
       [&] {
         Tarq::Message::Frame frame;
         frame.set_id(++frameId);
         *frame.add_devices() = base;
         return emulator_->SendFrame(frame);
       },
       4,
       1,
       0,
       {"EM0000000001"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t frames = listener.Count("frame");
    ASSERT_TRUE(step.send());
    // A frame sent after the step is reported in a pass no earlier than the step's notifications.
    Tarq::Message::Frame fence;
    fence.set_id(++frameId);
    ASSERT_TRUE(emulator_->SendFrame(fence));
    ASSERT_TRUE(listener.WaitFor("frame", frames + 1));
    EXPECT_EQ(listener.Count("deviceChange"), step.deviceChanges);
    EXPECT_EQ(listener.Count("connect"), step.connects);
    EXPECT_EQ(listener.Count("disconnect"), step.disconnects);
    EXPECT_EQ(Serials(controller), step.serials);
    EXPECT_TRUE(controller.isConnected());
  }

  // Every device stops streaming while staying listed, then another one starts.
  ASSERT_TRUE(emulator_->SendDevicesChanged({widerStopped, idle}));
  ASSERT_TRUE(listener.WaitFor("disconnect"));
  EXPECT_FALSE(controller.isConnected());
  EXPECT_EQ(controller.devices().count(), 2);
  ASSERT_TRUE(emulator_->SendDevicesChanged({widerStopped, Listed("EM0000000002", true)}));
  ASSERT_TRUE(listener.WaitFor("connect", 2));
  EXPECT_TRUE(controller.isConnected());
  EXPECT_EQ(Serials(controller), (std::vector<std::string>{"EM0000000002", "EM0000000001"}));
  EXPECT_EQ(listener.Count("deviceChange"), 6u);
}

}  // namespace
}  // namespace tarq_test
