// The service's own panel changes a key the application saved before, back to a value one of the
// application's saves carried, or to a new one, with or without an unsaved edit of the application's
// standing, against a service that announces the saves it takes or never does. A change that
// repeats a save's value is that save coming back only while the save may still be announced: the
// panel's change comes last, so config() shows it, the next save sends it, and the service keeps it.

#include <cstddef>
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
using tarq_emulator::SaveAnnouncement;

class LinkPanel : public LinkSettingsWord {
protected:
  // Every save since `mark` that carries `key` carries `value`.
  void ExpectSavesCarry(uint64_t mark, const std::string& key, int value) {
    const std::vector<std::map<std::string, Value>> saves = SavesSince(mark);
    ASSERT_FALSE(saves.empty());
    std::size_t carrying = 0;
    for (const auto& save : saves) {
      if (save.count(key) == 0)
        continue;
      ++carrying;
      EXPECT_EQ(save.at(key).ToInt32(), value) << "a save overwrote the panel's change";
    }
    EXPECT_GT(carrying, 0u) << "no save carried the key";
  }

  // The application saves: the save sends the panel's `value` of `key` (whatever was sent since
  // `mark` carries it), and the service and config() keep it.
  void ExpectThePanelsValueStands(const Controller& controller, Tarq::Config& config, uint64_t mark,
                                  const std::string& key, int value) {
    ASSERT_TRUE(config.save());
    ASSERT_TRUE(Fence(controller));
    ExpectSavesCarry(mark, key, value);
    EXPECT_EQ(ServiceSettings()[key].ToInt32(), value) << "the panel's change was overwritten at the service";
    ExpectConfigIsTheService(config, {key});
  }
};

// Where the panel takes the key last: back to the value of the application's save since the load,
// back to the loaded value (which the first save after the load sent back too), or to a new value.
enum class PanelTarget { kSavedValue, kLoadedValue, kFreshValue };

struct PanelRow {
  PanelTarget target;
  bool editing;  // an unsaved edit of the application's stands when the panel changes the key last
  SaveAnnouncement announcement;
};

std::string RowName(const PanelRow& row) {
  std::string name = row.target == PanelTarget::kSavedValue    ? "SavedValue"
                     : row.target == PanelTarget::kLoadedValue ? "LoadedValue"
                                                               : "FreshValue";
  name += row.editing ? "_Editing" : "_NotEditing";
  name += row.announcement == SaveAnnouncement::kNone          ? "_NoAnnouncement"
          : row.announcement == SaveAnnouncement::kBeforeReply ? "_AnnouncedBeforeAnswer"
                                                               : "_AnnouncedAfterAnswer";
  return name;
}

void PrintTo(const PanelRow& row, std::ostream* os) { *os << RowName(row); }

std::vector<PanelRow> EveryRow() {
  std::vector<PanelRow> rows;
  for (PanelTarget target : {PanelTarget::kSavedValue, PanelTarget::kLoadedValue, PanelTarget::kFreshValue})
    for (bool editing : {true, false})
      for (SaveAnnouncement announcement :
           {SaveAnnouncement::kNone, SaveAnnouncement::kBeforeReply, SaveAnnouncement::kAfterReply})
        rows.push_back({target, editing, announcement});
  return rows;
}

class LinkPanelChange : public LinkPanel, public ::testing::WithParamInterface<PanelRow> {};

// The application loads A and saves it back, sets and saves B (unless the panel goes back to A);
// the panel sets C, then (after an unsaved edit D of the application's, in the editing rows) the
// target.
TEST_P(LinkPanelChange, ThePanelsValueStands) {
  const auto [target, editing, announcement] = GetParam();
  const std::string key = "tracking.panel_" + std::to_string(FreshSettingValue());
  const int loaded = FreshSettingValue(), saved = FreshSettingValue(), between = FreshSettingValue(),
            edit = FreshSettingValue(), fresh = FreshSettingValue();
  const int panel = target == PanelTarget::kSavedValue ? saved : target == PanelTarget::kLoadedValue ? loaded : fresh;
  SetServiceSettings({{key, Value(loaded)}, {"tracking.marker", Value(0)}});
  emulator_->SetSaveAnnouncement(announcement);
  Controller controller(listener_);
  Connect(10);
  Tarq::Config config = controller.config();
  ASSERT_TRUE(Eventually([&] { return config.getInt32CString(key.c_str()) == loaded; }));
  ASSERT_TRUE(config.save());  // sends back every loaded key: the loaded value is a saved one too

  if (target != PanelTarget::kLoadedValue) {
    // Back to the loaded value, the first save is the key's newest.
    ASSERT_TRUE(config.setInt32CString(key.c_str(), saved));
    ASSERT_TRUE(config.save());
  }
  ASSERT_NO_FATAL_FAILURE(TakenIn(config));  // the saves' announcements, if any, are in

  ServiceChanges({{key, Value(between)}});
  ASSERT_TRUE(Eventually([&] { return config.getInt32CString(key.c_str()) == between; }))
      << "config() keeps " << config.getInt32CString(key.c_str()) << " over the panel's first change";
  if (editing) {
    ASSERT_TRUE(config.setInt32CString(key.c_str(), edit));
  }
  const uint64_t mark = emulator_->RequestLogMark();
  ServiceChanges({{key, Value(panel)}});
  ASSERT_NO_FATAL_FAILURE(TakenIn(config));
  EXPECT_EQ(config.getInt32CString(key.c_str()), panel) << "config() kept another value over the panel's change";

  ExpectThePanelsValueStands(controller, config, mark, key, panel);
  emulator_->StopStreaming();
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkPanelChange, ::testing::ValuesIn(EveryRow()),
                         [](const ::testing::TestParamInfo<PanelRow>& info) { return RowName(info.param); });

// Against a service that never announces, the application saves a key many times (more saves than
// the link remembers per key); then the panel changes the key seven times, each time back to the
// value of one of the newest saves while an unsaved edit of the application's stands. The first
// change ends the wait for every save: none of them comes back after it, so each change shows, the
// last one too (back to the newest save's value), and it stands at the service.
TEST_F(LinkPanel, ChangesBackToManySavedValuesAgainstAQuietServiceEachShow) {
  constexpr int kSaves = 12, kChanges = 7;
  const std::string key = "tracking.panel_" + std::to_string(FreshSettingValue());
  SetServiceSettings({{key, Value(FreshSettingValue())}, {"tracking.marker", Value(0)}});
  Controller controller(listener_);
  Connect(10);
  Tarq::Config config = controller.config();
  ASSERT_TRUE(Eventually([&] { return config.typeCString(key.c_str()) != 0; }));
  std::vector<int> saved;
  for (int i = 0; i < kSaves; ++i) {
    saved.push_back(FreshSettingValue());
    ASSERT_TRUE(config.setInt32CString(key.c_str(), saved.back()));
    ASSERT_TRUE(config.save());
  }
  ASSERT_NO_FATAL_FAILURE(TakenIn(config));

  int notShown = 0, panel = 0;
  std::string kept;
  for (int i = 0; i < kChanges; ++i) {
    // The newest saves, oldest first: each change is one, as the service holds another value, and
    // the last goes back to the newest save's value.
    panel = saved[kSaves - kChanges + i];
    ASSERT_NE(ServiceSettings()[key].ToInt32(), panel);
    ASSERT_TRUE(config.setInt32CString(key.c_str(), FreshSettingValue()));
    ServiceChanges({{key, Value(panel)}});
    ASSERT_NO_FATAL_FAILURE(TakenIn(config));
    if (const int shown = config.getInt32CString(key.c_str()); shown != panel) {
      ++notShown;
      kept += " [change " + std::to_string(i + 1) + " to " + std::to_string(panel) + ": config() keeps " +
              std::to_string(shown) + "]";
    }
  }
  EXPECT_EQ(notShown, 0) << "panel changes config() did not show:" << kept;

  const uint64_t mark = emulator_->RequestLogMark();
  ExpectThePanelsValueStands(controller, config, mark, key, panel);
  emulator_->StopStreaming();
}

}  // namespace
}  // namespace tarq_test
