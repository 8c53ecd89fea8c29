// The application's own word on the settings against the service's: a settings change the event
// ring lost has the settings read again, and the answer to that read must not undo what the
// application set and has not saved yet, nor what it saved after the read went out. Every row ends
// with config() equal to the service on every key.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "injectory/CoreContext.h"
#include "ipc/ResourceClient.h"
#include "protocol/ConfigConversions.h"
#include "protocol/Tarq.pb.h"
#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;
using Tarq::Message::Request;
using Ms = std::chrono::milliseconds;

struct SavedRow {
  const char* name;
  bool editBeforeTheLoss;  // the application's edit comes before the lost change, and is saved after the read's answer
  bool readLate;           // the read made again is answered 1.5 s late, and the application saves meanwhile
  bool announceTheSave;    // the service announces the saved value (as a service may echo a client's save)
  bool staleCarriedBack;   // the save carries back a service value that the lost change outdated
};

class LinkSavedSettings : public LinkSettingsWord, public ::testing::WithParamInterface<SavedRow> {};

TEST_P(LinkSavedSettings, ConfigEndsWithTheServiceAndKeepsTheApplicationsWord) {
  const SavedRow row = GetParam();
  // Keys of their own: the link keeps the service's settings from one test to the next.
  const std::string suffix = std::to_string(FreshSettingValue());
  // `marker` changes with `other` in the lost change, and only the read's answer brings it.
  const std::string edited = "tracking.edited_" + suffix, other = "tracking.other_" + suffix,
                    marker = "tracking.marker_" + suffix;
  const int editedBefore = FreshSettingValue(), otherBefore = FreshSettingValue();
  const int edit = FreshSettingValue(), otherAnnounced = FreshSettingValue(), otherLost = FreshSettingValue();
  const int markerLost = FreshSettingValue();
  SetServiceSettings({{edited, Value(editedBefore)}, {other, Value(otherBefore)}, {marker, Value(0)}});
  Controller controller(listener_);
  Connect();
  ASSERT_TRUE(Eventually([&] { return controller.config().getInt32CString(other.c_str()) == otherBefore; }));
  Tarq::Config config = controller.config();
  ASSERT_TRUE(config.save());  // what the settings' first answer entered goes back: nothing is left to send
  const auto saved = [&] {
    // What the application's saves sent, last first.
    std::vector<std::map<std::string, Value>> sent;
    for (const tarq_emulator::LoggedRequest& r : RequestsSince(0, Request::SET_CONFIG))
      sent.insert(sent.begin(), ConfigSettingsFromMessage(r.request.set_config()));
    return sent;
  };

  if (row.staleCarriedBack) {
    // The service's own change, taken in: it enters what the next save sends back.
    ServiceChanges({{other, Value(otherAnnounced)}});
    ASSERT_TRUE(Eventually([&] { return config.getInt32CString(other.c_str()) == otherAnnounced; }));
  }
  if (row.editBeforeTheLoss) {
    ASSERT_TRUE(config.setInt32CString(edited.c_str(), edit));
  }
  if (row.readLate)
    emulator_->OverrideReply(Request::GET_CONFIG, tarq_emulator::Delayed(Ms(1500), 1));

  // The change of the other keys is lost: the event thread is held up while frames push it out.
  const uint64_t mark = emulator_->RequestLogMark();
  LoseChange({{other, Value(otherLost)}, {marker, Value(markerLost)}});
  tarq_emulator::RequestMatch read;
  read.type = Request::GET_CONFIG;
  read.from_index = mark;
  ASSERT_TRUE(emulator_->WaitForRequest(read, kLinkWatchdog)) << "not read again";

  if (row.readLate) {
    // Saved while the read made again is on its way: its answer, from before the save, comes after.
    if (!row.editBeforeTheLoss) {
      ASSERT_TRUE(config.setInt32CString(edited.c_str(), edit));
    }
    ASSERT_TRUE(config.save());
    if (row.announceTheSave) {
      ASSERT_TRUE(emulator_->SendConfigChanged(OneSetting(edited, edit)));
    }
  }
  ASSERT_TRUE(Eventually([&] { return config.getInt32CString(marker.c_str()) == markerLost; }))
      << "the read's answer was not taken in";
  EXPECT_EQ(config.getInt32CString(edited.c_str()), edit) << "the application's edit was undone";

  if (!row.readLate) {
    // Still unsaved: the save sends it.
    EXPECT_EQ(ServiceSettings()[edited].ToInt32(), editedBefore);
    ASSERT_TRUE(config.save());
  }
  ASSERT_FALSE(saved().empty());
  EXPECT_EQ(saved().front()[edited].ToInt32(), edit) << "the save did not send the edit";
  ASSERT_TRUE(Fence(controller));
  const std::map<std::string, Value> service = ServiceSettings();
  for (const std::string& key : {edited, other, marker}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(service.count(key), 1u);
    EXPECT_EQ(config.getInt32CString(key.c_str()), service.at(key).ToInt32()) << "config() differs from the service";
  }
  EXPECT_EQ(config.getInt32CString(edited.c_str()), edit);
  emulator_->StopStreaming();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkSavedSettings,
    ::testing::Values(SavedRow{"UnsavedEditAndALostChangeOfAnotherKey", true, false, false, false},
                      SavedRow{"SaveWhileTheReadIsOutAnsweredLate", false, true, false, false},
                      SavedRow{"SaveWhileTheReadIsOutAnsweredLateAndAnnounced", false, true, true, false},
                      SavedRow{"UnsavedEditSavedWhileTheReadIsOutAnsweredLate", true, true, false, false},
                      SavedRow{"SaveCarryingBackAStaleServiceValue", true, true, false, true}),
    [](const ::testing::TestParamInfo<SavedRow>& info) { return std::string(info.param.name); });

// A read made again for a lost change gets no answer; another change, which arrived after that read
// went out, is lost while it waits. The read's answer, if it ever came, would lack that change:
// the settings are read again once its wait ends, and end with the change.
TEST_F(LinkSettingsWord, AChangeLostWhileAReadGoesUnansweredIsReadAgain) {
  const std::string key = "tracking.unanswered_" + std::to_string(FreshSettingValue());
  const int before = FreshSettingValue(), first = FreshSettingValue(), second = FreshSettingValue();
  SetServiceSettings({{key, Value(before)}});
  Controller controller(listener_);
  Connect();
  Tarq::Config config = controller.config();
  ASSERT_TRUE(Eventually([&] { return config.getInt32CString(key.c_str()) == before; }));
  emulator_->OverrideReply(Request::GET_CONFIG, tarq_emulator::Withheld(1));
  tarq_emulator::RequestMatch read;
  read.type = Request::GET_CONFIG;
  read.from_index = emulator_->RequestLogMark();
  LoseChange({{key, Value(first)}});
  ASSERT_TRUE(emulator_->WaitForRequest(read, kLinkWatchdog));
  LoseChange({{key, Value(second)}});
  EXPECT_TRUE(Eventually([&] { return config.getInt32CString(key.c_str()) == second; }))
      << "ended with " << config.getInt32CString(key.c_str()) << " after " << emulator_->Requests(read).size()
      << " reads";
  emulator_->StopStreaming();
}

// The service announces a change while the event thread is held up; the application then sets the
// same key and saves, and the change is taken in while the save is on its way. The save went out
// after the change arrived: it is the newer word, so config() ends with the saved value, as the
// service does, and a later save of another key does not send the change back.
TEST_F(LinkSettingsWord, AChangeOlderThanASaveTakenInWhileTheSaveIsOnItsWayGivesWayToIt) {
  const std::string suffix = std::to_string(FreshSettingValue());
  const std::string edited = "tracking.saved_" + suffix, unrelated = "tracking.unrelated_" + suffix;
  const int before = FreshSettingValue(), change = FreshSettingValue(), edit = FreshSettingValue();
  SetServiceSettings({{edited, Value(before)}, {unrelated, Value(0)}});
  Controller controller(listener_);
  Connect(10);  // slow enough that the held-up event thread loses nothing
  Tarq::Config config = controller.config();
  ASSERT_TRUE(Eventually([&] { return config.getInt32CString(edited.c_str()) == before; }));
  ASSERT_TRUE(config.save());
  bool saved = false;
  std::thread saver;
  HoldEventThread([&] {
    ServiceChanges({{edited, Value(change)}});
    // A save's answer comes behind the change on the connection: once it returns, the change has
    // arrived, and the next save goes out after it.
    ASSERT_TRUE(config.setInt32CString(unrelated.c_str(), 1));
    ASSERT_TRUE(config.save());
    ASSERT_TRUE(config.setInt32CString(edited.c_str(), edit));
    emulator_->OverrideReply(Request::SET_CONFIG, tarq_emulator::Delayed(Ms(400), 1));
    tarq_emulator::RequestMatch save;
    save.type = Request::SET_CONFIG;
    save.from_index = emulator_->RequestLogMark();
    saver = std::thread([&] { saved = config.save(); });
    ASSERT_TRUE(emulator_->WaitForRequest(save, kLinkWatchdog));
  });
  if (saver.joinable())
    saver.join();
  EXPECT_TRUE(saved);
  ASSERT_TRUE(Fence(controller));
  EXPECT_EQ(ServiceSettings()[edited].ToInt32(), edit);
  EXPECT_EQ(config.getInt32CString(edited.c_str()), edit) << "config() differs from the service";
  ASSERT_TRUE(config.setInt32CString(unrelated.c_str(), 2));
  ASSERT_TRUE(config.save());
  ASSERT_TRUE(Fence(controller));
  EXPECT_EQ(ServiceSettings()[edited].ToInt32(), edit) << "a later save sent the older change back";
  emulator_->StopStreaming();
}

// A frame flood while a slider is dragged in the service's panel: the event thread is held up now
// and then (a policy change waits behind a slow frame callback), so changes keep being lost and the
// settings keep being read again. The application's unsaved edit of another key stands through
// every answer, its save sends it, and config() ends equal to the service.
TEST_F(LinkTest, AnUnsavedEditStandsThroughAFloodOfLostChanges) {
  const std::string suffix = std::to_string(FreshSettingValue());
  const std::string edited = "tracking.flood_edited_" + suffix, slider = "tracking.flood_slider_" + suffix;
  const int editedBefore = FreshSettingValue(), edit = FreshSettingValue();
  {
    Tarq::Message::ConfigSettings settings;
    ConfigSettingsToMessage({{edited, Value(editedBefore)}, {slider, Value(0)}}, settings);
    emulator_->SetSettings(settings);
  }
  std::atomic<bool> slow{false};
  RecordingListener listener;
  listener.hook = [&](const std::string& what, const Controller&) {
    if (what == "frame" && slow.exchange(false))
      std::this_thread::sleep_for(Ms(80));  // a slow callback, holding the library's lock
  };
  Controller controller(listener);
  const auto session = GlobalCoreContext::Instance()->FindUpwardByType<ResourceClient>();
  ASSERT_TRUE(session);
  StartStreamingService(1700);
  ASSERT_TRUE(listener.WaitFor("frame"));
  Tarq::Config config = controller.config();
  ASSERT_TRUE(Eventually([&] { return config.getInt32CString(edited.c_str()) == editedBefore; }));
  ASSERT_TRUE(config.save());
  ASSERT_TRUE(config.setInt32CString(edited.c_str(), edit));

  const uint64_t mark = emulator_->RequestLogMark();
  const uint64_t lostBefore = session->LostSettingsChange();
  int last = 0;
  const auto end = std::chrono::steady_clock::now() + Ms(4000);
  for (int i = 1; std::chrono::steady_clock::now() < end; ++i) {
    if (i % 10 == 0) {
      slow.store(true);
      ASSERT_TRUE(emulator_->SendPolicyChanged());
    }
    last = FreshSettingValue();
    Tarq::Message::ConfigSettings settings;
    ConfigSettingsToMessage({{edited, Value(editedBefore)}, {slider, Value(last)}}, settings);
    emulator_->SetSettings(settings);
    ASSERT_TRUE(emulator_->SendConfigChanged(OneSetting(slider, last)));
    std::this_thread::sleep_for(Ms(20));
    ASSERT_EQ(config.getInt32CString(edited.c_str()), edit) << "the unsaved edit was undone";
  }
  RecordProperty("ChangesLost", session->LostSettingsChange() > lostBefore ? "some" : "none");
  ASSERT_TRUE(Eventually([&] { return config.getInt32CString(slider.c_str()) == last; }))
      << "ended with " << config.getInt32CString(slider.c_str()) << ", the service with " << last;
  ASSERT_TRUE(Fence(controller));
  RecordProperty("Reads", static_cast<int>(RequestsSince(mark, Request::GET_CONFIG).size()));
  EXPECT_EQ(config.getInt32CString(edited.c_str()), edit);
  ASSERT_TRUE(config.save());
  ASSERT_TRUE(Fence(controller));
  EXPECT_EQ(ConfigSettingsFromMessage(emulator_->Settings())[edited].ToInt32(), edit) << "the save did not send it";
  emulator_->StopStreaming();
}

}  // namespace
}  // namespace tarq_test
