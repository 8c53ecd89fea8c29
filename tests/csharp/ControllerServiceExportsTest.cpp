// The controller's exports against the service emulator: what the service reports (devices,
// granted policy, bug-report state, the newest frame) read back through them, and the gesture
// exports reaching the service as subscriptions, with no subscription for types without a name.

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "csharp/Exports.h"
#include "protocol/Tarq.pb.h"
#include "tests/csharp/ExportRecorder.h"
#include "tests/protocol/SampleMessages.h"
#include "tools/emulator/ServiceEmulator.h"

namespace tarq_test {
namespace {

// True once `condition` holds; false at the watchdog. For states the library reaches on its own
// threads without a callback to wait on.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool Subscribed(const tarq_emulator::ServiceEmulator& emulator, const std::string& name) {
  const std::vector<std::string> names = emulator.Subscriptions();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ControllerServiceExportsTest, ReadWhatTheServiceReportsAndRequestWhatTheyAreAsked) {
  ExportRecorder& recorder = ExportRecorder::Instance();
  recorder.Reset();
  RegisterAll();
  tarq_emulator::EmulatorOptions options;
  options.socket_dir = SocketDirectory();
  auto emulator = std::make_unique<tarq_emulator::ServiceEmulator>(options);
  Tarq::Message::Frame sample;
  tarq_test::MakeTwoHandFrame(sample);
  Tarq::Message::Device device = sample.devices(0);
  device.set_serial_number("EXP-7");
  emulator->SetDevices({device});
  emulator->SetGrantedPolicyMask(0x2);
  std::string error;
  ASSERT_TRUE(emulator->Start(&error)) << error;

  void* listener = CSharp_new_Listener();
  ConnectDelegates(listener, kAllDelegates);
  void* controller = CSharp_new_Controller__SWIG_1(listener);
  ASSERT_NE(nullptr, controller);
  ASSERT_TRUE(recorder.WaitFor(kOnConnect));

  // Devices and connection state.
  EXPECT_EQ(1u, CSharp_Controller_IsServiceConnected(controller));
  EXPECT_EQ(1u, CSharp_Controller_IsConnected_get(controller));
  void* devices = CSharp_Controller_Devices_get(controller);
  ASSERT_EQ(1, CSharp_DeviceList_Count_get(devices));
  void* first = CSharp_DeviceList__operator_get(devices, 0);
  char* serial = CSharp_Device_SerialNumber_get(first);
  ASSERT_NE(nullptr, serial);
  EXPECT_STREQ("EXP-7", serial);
  free(serial);
  EXPECT_EQ(1u, CSharp_Device_IsStreaming_get(first));
  EXPECT_FLOAT_EQ(470.0f, CSharp_Device_Range_get(first));
  CSharp_delete_Device(first);
  CSharp_delete_DeviceList(devices);

  // Gesture types with a resource name are subscribed; any other int asks for nothing.
  for (const int type : {INT_MIN, -1, 0, 2, 31, 32, 64, INT_MAX}) {
    CSharp_Controller_EnableGesture__SWIG_1(controller, type);
  }
  CSharp_Controller_EnableGesture__SWIG_1(controller, 4);
  CSharp_Controller_EnableGesture__SWIG_0(controller, 6, 1);
  EXPECT_TRUE(Eventually([&] { return Subscribed(*emulator, "Gestures:Circle"); }));
  EXPECT_TRUE(Eventually([&] { return Subscribed(*emulator, "Gestures:KeyTap"); }));
  CSharp_Controller_EnableGesture__SWIG_0(controller, 6, 0);
  EXPECT_TRUE(Eventually([&] { return !Subscribed(*emulator, "Gestures:KeyTap"); }));
  for (const std::string& name : emulator->Subscriptions()) {
    EXPECT_TRUE(name.rfind("Gestures:", 0) != 0 || name == "Gestures:Circle") << name;
  }

  // Policy: requested through the export, granted by the service, read back.
  CSharp_Controller_SetPolicy(controller, 0x2);
  EXPECT_TRUE(Eventually([&] { return CSharp_Controller_PolicyFlags_get(controller) == 0x2; }));
  EXPECT_EQ(1u, CSharp_Controller_IsPolicySet(controller, 0x2));
  EXPECT_EQ(0u, CSharp_Controller_IsPolicySet(controller, 0x4));

  // Bug-report state as the service last reported it, through a fresh handle each time.
  ASSERT_TRUE(emulator->SendBugReportState(true, 0.5f, 3.0f));
  EXPECT_TRUE(Eventually([&] {
    void* report = CSharp_Controller_BugReport_get(controller);
    const bool active = CSharp_BugReport_IsActive_get(report) == 1u;
    const bool values = CSharp_BugReport_Progress_get(report) == 0.5f && CSharp_BugReport_Duration_get(report) == 3.0f;
    CSharp_delete_BugReport(report);
    return active && values;
  }));

  // The newest frame: with no frame after the one sent, both overloads return it.
  const std::size_t framesBefore = recorder.CountOf(kOnFrame);
  sample.set_id(777);
  ASSERT_TRUE(emulator->SendFrame(sample));
  ASSERT_TRUE(recorder.WaitFor(kOnFrame, framesBefore + 1));
  void* newest = CSharp_Controller_Frame__SWIG_1(controller);
  void* zero = CSharp_Controller_Frame__SWIG_0(controller, 0);
  ASSERT_NE(nullptr, newest);
  ASSERT_NE(nullptr, zero);
  EXPECT_NE(newest, zero);
  EXPECT_EQ(777, static_cast<Tarq::Frame*>(newest)->id());
  EXPECT_TRUE(*static_cast<Tarq::Frame*>(newest) == *static_cast<Tarq::Frame*>(zero));
  // The frame shows the circle gesture enabled above, and not the swipe.
  Tarq::GestureList gestures = static_cast<Tarq::Frame*>(newest)->gestures();
  ASSERT_EQ(1, CSharp_GestureList_Count_get(&gestures));
  void* gesture = CSharp_GestureList__operator_get(&gestures, 0);
  EXPECT_EQ(CSharp_CircleGesture_ClassType(), CSharp_Gesture_Type_get(gesture));
  CSharp_delete_Gesture(gesture);
  CSharp_delete_Frame(newest);
  CSharp_delete_Frame(zero);

  EXPECT_EQ(1u, CSharp_Controller_RemoveListener(controller, listener));
  CSharp_delete_Listener(listener);
  CSharp_delete_Controller(controller);
  for (const Reported& reported : recorder.Reports()) {
    EXPECT_EQ("string", reported.kind) << reported.text;
  }
  emulator.reset();
}

}  // namespace
}  // namespace tarq_test
