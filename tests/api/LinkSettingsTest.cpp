// The service's settings through Controller::config(): read once per connection, followed by
// the service's change events once read, written back by save().

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "protocol/ConfigConversions.h"
#include "protocol/Tarq.pb.h"
#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;
using Tarq::Message::Request;

Tarq::Message::ConfigSettings Settings(const std::map<std::string, Value>& values) {
  Tarq::Message::ConfigSettings settings;
  ConfigSettingsToMessage(values, settings);
  return settings;
}

TEST_F(LinkTest, SettingsAreReadOncePerConnectionFollowChangesAndAreSaved) {
  emulator_->SetSettings(Settings({{"tracking.range", Value(300)}, {"Gesture.Circle.MinRadius", Value(9.0)}}));
  RecordingListener listener;
  Controller controller(listener);
  // Before any connection: the client-side defaults, nothing of the service.
  EXPECT_FLOAT_EQ(controller.config().getFloatCString("Gesture.Circle.MinArc"), 4.7123889803847f);
  EXPECT_EQ(controller.config().getInt32CString("tracking.range"), 0);
  StartService();
  ASSERT_TRUE(listener.WaitFor("serviceConnect"));
  Tarq::Config config = controller.config();
  EXPECT_EQ(config.getInt32CString("tracking.range"), 300);
  // A gesture setting reads the client's default until the application changes it.
  EXPECT_FLOAT_EQ(config.getFloatCString("Gesture.Circle.MinRadius"), 5.0f);
  EXPECT_EQ(controller.locatedScreens().count(), 0);

  // A change the service announces is applied; a frame sent after it is the fence.
  ASSERT_TRUE(emulator_->SendConfigChanged(Settings({{"tracking.range", Value(250)}})));
  Tarq::Message::Frame frame;
  frame.set_id(1);
  ASSERT_TRUE(emulator_->SendFrame(frame));
  ASSERT_TRUE(listener.WaitFor("frame"));
  EXPECT_EQ(config.getInt32CString("tracking.range"), 250);
  // The first delivered frame pushes the gesture defaults the service lacks, on the link's own
  // thread; the fence returns once the push is done, so that the writes below are the save's alone.
  ASSERT_TRUE(Fence(controller));

  // save() sends what the application changed and waits for the answer.
  const uint64_t mark = emulator_->RequestLogMark();
  EXPECT_TRUE(config.setInt32CString("tracking.range", 200));
  EXPECT_TRUE(config.save());
  const auto writes = RequestsSince(mark, Request::SET_CONFIG);
  std::map<std::string, Value> written;
  for (const tarq_emulator::LoggedRequest& write : writes)
    ConfigSettingsFromMessage(write.request.set_config(), &written);
  ASSERT_EQ(written.count("tracking.range"), 1u);
  EXPECT_EQ(written["tracking.range"].ToInt32(), 200);
  EXPECT_EQ(emulator_->Settings().settings_size(), 2);

  // Once per connection: a reconnection reads the settings again.
  tarq_emulator::RequestMatch reads;
  reads.type = Request::GET_CONFIG;
  EXPECT_EQ(emulator_->Requests(reads).size(), 1u);
  ASSERT_TRUE(emulator_->CloseConnection(0));
  ASSERT_TRUE(listener.WaitFor("serviceConnect", 2));
  EXPECT_EQ(emulator_->Requests(reads).size(), 2u);
  EXPECT_EQ(controller.config().getInt32CString("tracking.range"), 200);
}

}  // namespace
}  // namespace tarq_test
