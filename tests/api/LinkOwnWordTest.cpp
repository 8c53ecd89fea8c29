// The application's own word on its settings against a service that answers in its own way: one
// that announces each save it takes (the save coming back must not undo what the application set
// since), one that refuses a save (a refused save is no word), and one whose own panel changes a
// key the application is editing (the service's change wins, announced or read again). Every case
// ends with config() equal to the service on the keys it touches.

#include <chrono>
#include <future>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/ConfigConversions.h"
#include "protocol/Tarq.pb.h"
#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;
using Tarq::Message::Request;
using Ms = std::chrono::milliseconds;

class LinkOwnWord : public LinkSettingsWord {
protected:
  // The service announces `key` = `value`; returns once the link has taken that in.
  void Announce(const std::string& key, const Value& value, Tarq::Config& config) {
    Tarq::Message::ConfigSettings announced;
    ConfigSettingsToMessage({{key, value}}, announced);
    ASSERT_TRUE(emulator_->SendConfigChanged(announced));
    TakenIn(config);
  }
};

// The service announces a save of the application's after the application set the key again:
// with the edit still unsaved, with a newer save on its way, and with another save made meanwhile
// (which must not carry the announced value back). config() keeps the application's last value,
// the next save sends it, and the service ends with it.
struct ComingBack {
  const char* name;
  bool secondSaveOut;  // the key's newer value is on its way in a save when the announcement comes
  bool saveBetween;    // ... and the application saves another key before that save returns
};

class LinkSaveComingBack : public LinkOwnWord, public ::testing::WithParamInterface<ComingBack> {};

TEST_P(LinkSaveComingBack, LeavesTheApplicationsNewerValue) {
  const ComingBack row = GetParam();
  const std::string suffix = std::to_string(FreshSettingValue());
  const std::string key = "tracking.slider_" + suffix, other = "tracking.other_" + suffix;
  const int before = FreshSettingValue(), first = FreshSettingValue(), last = FreshSettingValue();
  SetServiceSettings({{key, Value(before)}, {other, Value(0)}, {"tracking.marker", Value(0)}});
  Controller controller(listener_);
  Connect(10);
  Tarq::Config config = controller.config();
  ASSERT_TRUE(Eventually([&] { return config.getInt32CString(key.c_str()) == before; }));
  ASSERT_TRUE(config.save());

  ASSERT_TRUE(config.setInt32CString(key.c_str(), first));
  ASSERT_TRUE(config.save());
  ASSERT_TRUE(config.setInt32CString(key.c_str(), last));
  const uint64_t mark = emulator_->RequestLogMark();
  WithWatchdog([&] {
    std::promise<void> answer;
    std::future<bool> saved;
    if (row.secondSaveOut) {
      // The service holds its answer to the newer save until the announcement of the first is out.
      tarq_emulator::ReplyOverride held;
      held.count = 1;
      held.edit = [released = answer.get_future().share()](const Request&, Tarq::Message::Message&) {
        released.wait_for(kLinkWatchdog);
      };
      emulator_->OverrideReply(Request::SET_CONFIG, held);
      saved = std::async(std::launch::async, [&] { return config.save(); });
      tarq_emulator::RequestMatch out;
      out.type = Request::SET_CONFIG;
      out.from_index = mark;
      EXPECT_TRUE(emulator_->WaitForRequest(out, kLinkWatchdog));
    }
    Announce(key, Value(first), config);
    EXPECT_EQ(config.getInt32CString(key.c_str()), last) << "the save coming back undid the newer value";
    std::future<bool> between;
    if (row.saveBetween) {
      EXPECT_TRUE(config.setInt32CString(other.c_str(), 1));
      between = std::async(std::launch::async, [&] { return config.save(); });  // goes out after the newer save
    }
    answer.set_value();
    if (saved.valid()) {
      EXPECT_TRUE(saved.get());
    } else {
      EXPECT_TRUE(config.save());
    }
    if (between.valid()) {
      EXPECT_TRUE(between.get());
    }
  });
  ASSERT_TRUE(Fence(controller));
  const std::vector<std::map<std::string, Value>> saves = SavesSince(mark);
  ASSERT_FALSE(saves.empty());
  ASSERT_EQ(saves.front().count(key), 1u);
  EXPECT_EQ(saves.front().at(key).ToInt32(), last) << "the save did not send the value just set";
  for (const auto& save : saves) {
    if (save.count(key) != 0) {
      EXPECT_EQ(save.at(key).ToInt32(), last) << "a save carried the announced value back";
    }
  }
  EXPECT_EQ(ServiceSettings()[key].ToInt32(), last);
  EXPECT_EQ(config.getInt32CString(key.c_str()), last);
  ExpectConfigIsTheService(config, {key, other});
  emulator_->StopStreaming();
}

void PrintTo(const ComingBack& row, std::ostream* os) { *os << row.name; }

INSTANTIATE_TEST_SUITE_P(Rows, LinkSaveComingBack,
                         ::testing::Values(ComingBack{"AfterAnEdit", false, false},
                                           ComingBack{"WhileANewerSaveIsOut", true, false},
                                           ComingBack{"WhileANewerSaveIsOutWithASaveBetween", true, true}),
                         [](const ::testing::TestParamInfo<ComingBack>& info) { return std::string(info.param.name); });

// A slider that sets and saves a key on every step, against a service that announces each save it
// takes, before its answer or after it: every save sends the value just set, and the service and
// config() end with the last one. A busy event loop takes the previous step's announcement in only
// after the application set the next value: each step waits for a marker announced behind it.
class LinkSliderAgainstAnAnnouncingService : public LinkOwnWord,
                                             public ::testing::WithParamInterface<tarq_emulator::SaveAnnouncement> {};

TEST_P(LinkSliderAgainstAnAnnouncingService, EverySaveSendsTheValueJustSet) {
  constexpr int kSteps = 200;
  const std::string key = "tracking.slider_" + std::to_string(FreshSettingValue());
  SetServiceSettings({{key, Value(0)}, {"tracking.marker", Value(0)}});
  emulator_->SetSaveAnnouncement(GetParam());
  Controller controller(listener_);
  Connect(10);
  Tarq::Config config = controller.config();
  ASSERT_TRUE(Eventually([&] { return config.typeCString(key.c_str()) != 0; }));
  ASSERT_TRUE(config.save());
  const uint64_t mark = emulator_->RequestLogMark();
  const int base = FreshSettingValue() * 1000;
  for (int step = 1; step <= kSteps; ++step) {
    ASSERT_TRUE(config.setInt32CString(key.c_str(), base + step));
    ASSERT_NO_FATAL_FAILURE(TakenIn(config));
    ASSERT_TRUE(config.save());
  }
  ASSERT_TRUE(Fence(controller));
  const std::vector<std::map<std::string, Value>> saves = SavesSince(mark);
  int stale = 0;  // the markers are sent back too, as service values the application did not set
  for (std::size_t i = 0; i < saves.size(); ++i) {
    const auto it = saves[i].find(key);
    if (it == saves[i].end() || it->second.ToInt32() != base + static_cast<int>(i) + 1)
      ++stale;
  }
  RecordProperty("StaleSaves", stale);
  EXPECT_EQ(saves.size(), static_cast<std::size_t>(kSteps));
  EXPECT_EQ(stale, 0) << "saves that sent another value than the one just set";
  EXPECT_EQ(ServiceSettings()[key].ToInt32(), base + kSteps);
  ASSERT_TRUE(Eventually([&] { return config.getInt32CString(key.c_str()) == base + kSteps; }));
  ExpectConfigIsTheService(config, {key});
  emulator_->StopStreaming();
}

INSTANTIATE_TEST_SUITE_P(Announced, LinkSliderAgainstAnAnnouncingService,
                         ::testing::Values(tarq_emulator::SaveAnnouncement::kBeforeReply,
                                           tarq_emulator::SaveAnnouncement::kAfterReply),
                         [](const ::testing::TestParamInfo<tarq_emulator::SaveAnnouncement>& info) {
                           return std::string(info.param == tarq_emulator::SaveAnnouncement::kBeforeReply
                                                  ? "BeforeItsAnswer"
                                                  : "AfterItsAnswer");
                         });

// The first save after the settings load sends back what the load entered. The service's panel
// changes one of those keys; the change arrives before the save goes out but waits behind a busy
// event loop, and the service refuses the save. The refused save is no word: the change, taken in
// after it, shows, and the retry sends it, so the panel's change stands at the service.
TEST_F(LinkOwnWord, ARefusedSaveLeavesTheServicesChangeStanding) {
  const std::string key = "tracking.panel_" + std::to_string(FreshSettingValue());
  const int before = FreshSettingValue(), panel = FreshSettingValue();
  SetServiceSettings({{key, Value(before)}});
  Controller controller(listener_);
  Connect(10);  // slow enough that the held-up event thread loses nothing
  Tarq::Config config = controller.config();
  ASSERT_TRUE(Eventually([&] { return config.getInt32CString(key.c_str()) == before; }));
  const uint64_t mark = emulator_->RequestLogMark();
  HoldEventThread([&] {
    ServiceChanges({{key, Value(panel)}});
    // An answer comes behind the change on the connection: once it is in, the change has arrived,
    // and the save goes out after it.
    session_->Ping(0, "", "");
    tarq_emulator::ReplyOverride refused;
    refused.status = 1;
    refused.count = 1;
    emulator_->OverrideReply(Request::SET_CONFIG, refused);
    EXPECT_FALSE(config.save());
  });
  ASSERT_EQ(SavesSince(mark).size(), 1u);
  EXPECT_EQ(SavesSince(mark).front().at(key).ToInt32(), before) << "the refused save did not carry the key";
  EXPECT_TRUE(Eventually([&] { return config.getInt32CString(key.c_str()) == panel; }))
      << "the service's change was dropped as older than the refused save";
  ASSERT_TRUE(config.save());  // the retry a refused save invites
  ASSERT_TRUE(Fence(controller));
  EXPECT_EQ(SavesSince(mark).back().at(key).ToInt32(), panel) << "the retry sent the refused value back";
  EXPECT_EQ(ServiceSettings()[key].ToInt32(), panel) << "the panel's change was undone at the service";
  ExpectConfigIsTheService(config, {key});
  emulator_->StopStreaming();
}

// The application set a key and has not saved it; the service's panel changes the same key. Its
// change wins however it arrives: announced and taken in, or pushed out of the full event ring so
// that the settings are read again. config() shows the service's value, save() sends it, and the
// service keeps it.
class LinkEditedKeyChangedByTheService : public LinkOwnWord, public ::testing::WithParamInterface<bool> {};

TEST_P(LinkEditedKeyChangedByTheService, TheServicesChangeWins) {
  const bool lost = GetParam();
  const std::string key = "tracking.edited_" + std::to_string(FreshSettingValue());
  const int before = FreshSettingValue(), edit = FreshSettingValue(), panel = FreshSettingValue();
  SetServiceSettings({{key, Value(before)}});
  Controller controller(listener_);
  Connect();
  Tarq::Config config = controller.config();
  ASSERT_TRUE(Eventually([&] { return config.getInt32CString(key.c_str()) == before; }));
  ASSERT_TRUE(config.save());
  ASSERT_TRUE(config.setInt32CString(key.c_str(), edit));
  const uint64_t mark = emulator_->RequestLogMark();
  if (lost) {
    LoseChange({{key, Value(panel)}});
    tarq_emulator::RequestMatch read;
    read.type = Request::GET_CONFIG;
    read.from_index = mark;
    ASSERT_TRUE(emulator_->WaitForRequest(read, kLinkWatchdog)) << "not read again";
  } else {
    ServiceChanges({{key, Value(panel)}});
  }
  EXPECT_TRUE(Eventually([&] { return config.getInt32CString(key.c_str()) == panel; }))
      << "config() keeps " << config.getInt32CString(key.c_str()) << " over the service's change";
  ASSERT_TRUE(config.save());
  ASSERT_TRUE(Fence(controller));
  const std::vector<std::map<std::string, Value>> saves = SavesSince(mark);
  ASSERT_FALSE(saves.empty());
  EXPECT_EQ(saves.back().at(key).ToInt32(), panel) << "the save sent the overwritten edit";
  EXPECT_EQ(ServiceSettings()[key].ToInt32(), panel) << "the panel's change was overwritten at the service";
  ExpectConfigIsTheService(config, {key});
  emulator_->StopStreaming();
}

INSTANTIATE_TEST_SUITE_P(PanelChange, LinkEditedKeyChangedByTheService, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "LostAndReadAgain" : "Announced");
                         });

}  // namespace
}  // namespace tarq_test
