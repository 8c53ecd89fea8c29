// Two threads each set a setting and then save. The first save takes both values out and sends them
// in one request, so the second finds nothing of its own left to send; it must still answer for its
// value: true only once that value is at the service, so it waits for the first save's request, and
// false when the service refused it (both values are then kept, and the next save sends them). Plain
// keys of the service's own, and gesture values, which a save made with the focus pushes.

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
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

const char* const kLength = "Gesture.Swipe.MinLength";
const char* const kRadius = "Gesture.Circle.MinRadius";

struct SavesAtOnce {
  const char* name;
  bool gesture;  // gesture values, pushed with the focus, instead of plain keys
  bool refused;  // the service refuses the request that carries both values
  bool late;     // ... and answers it 50 ms after it was let go
};

// One thread's setting: its key and the value it sets, a whole number (exact as a float too).
struct Setting {
  std::string key;
  double value;
};

// What one save returned, and whether its value was at the service right when it did.
struct Saved {
  bool result = false;
  bool atTheService = false;
};

class LinkSavesAtOnce : public LinkSettingsWord, public ::testing::WithParamInterface<SavesAtOnce> {
protected:
  void Set(Tarq::Config& config, const Setting& setting) {
    if (GetParam().gesture) {
      EXPECT_TRUE(config.setFloatCString(setting.key.c_str(), static_cast<float>(setting.value)));
    } else {
      EXPECT_TRUE(config.setInt32CString(setting.key.c_str(), static_cast<int>(setting.value)));
    }
  }

  bool AtTheService(const Setting& setting) const {
    const std::map<std::string, Value> service = ServiceSettings();
    const auto it = service.find(setting.key);
    return it != service.end() && it->second.ToDouble() == setting.value;
  }

  // The save, with a look at the service the moment it returns true.
  Saved SaveAndLook(Tarq::Config& config, const Setting& setting) {
    Saved saved;
    saved.result = config.save();
    saved.atTheService = saved.result && AtTheService(setting);
    return saved;
  }
};

TEST_P(LinkSavesAtOnce, EachSaveAnswersForItsOwnValue) {
  const SavesAtOnce row = GetParam();
  const std::string suffix = std::to_string(FreshSettingValue());
  const Setting a = row.gesture ? Setting{kLength, 150.0 + FreshSettingValue()}
                                : Setting{"tracking.thread_a_" + suffix, static_cast<double>(FreshSettingValue())};
  const Setting b = row.gesture ? Setting{kRadius, static_cast<double>(FreshSettingValue())}
                                : Setting{"tracking.thread_b_" + suffix, static_cast<double>(FreshSettingValue())};
  SetServiceSettings({{kLength, Value(150.0)},
                      {kRadius, Value(5.0)},
                      {"tracking.thread_a_" + suffix, Value(0)},
                      {"tracking.thread_b_" + suffix, Value(0)}});
  Controller controller(listener_);
  StartService();
  ASSERT_TRUE(listener_.WaitFor("connect"));
  Tarq::Config config = controller.config();
  const UsualDefaultsBack usual(config, {kLength, kRadius});
  Tarq::Message::Frame frame;
  frame.set_id(1);
  ASSERT_TRUE(emulator_->SendFrame(frame));  // the focus: a save pushes gesture values
  ASSERT_TRUE(listener_.WaitFor("frame"));
  ASSERT_TRUE(Fence(controller));  // the connection's push is done
  ASSERT_TRUE(config.save());      // what the settings' read entered is sent back: the saves below carry a and b alone

  // The service holds its answer to the first save's request until the second save was made.
  std::promise<void> release;
  tarq_emulator::ReplyOverride held;
  held.count = 1;
  if (row.refused)
    held.status = 1;
  if (row.late)
    held.delay = Ms(50);
  held.edit = [released = release.get_future().share()](const Request&, Tarq::Message::Message&) {
    released.wait_for(kLinkWatchdog);
  };
  emulator_->OverrideReply(Request::SET_CONFIG, held);
  tarq_emulator::RequestMatch carrying;
  carrying.type = Request::SET_CONFIG;
  carrying.from_index = emulator_->RequestLogMark();

  Saved first, second;
  WithWatchdog([&] {
    std::promise<void> bSet, bGo;
    std::shared_future<void> go = bGo.get_future().share();
    std::future<Saved> savingB = std::async(std::launch::async, [&, go] {
      Set(config, b);
      bSet.set_value();
      go.wait_for(kLinkWatchdog);
      return SaveAndLook(config, b);
    });
    bSet.get_future().wait();
    std::future<Saved> savingA = std::async(std::launch::async, [&] {
      Set(config, a);
      return SaveAndLook(config, a);
    });
    const std::optional<tarq_emulator::LoggedRequest> request = emulator_->WaitForRequest(carrying, kLinkWatchdog);
    EXPECT_TRUE(request.has_value()) << "the first save sent nothing";
    if (request) {
      const std::map<std::string, Value> sent = ConfigSettingsFromMessage(request->request.set_config());
      EXPECT_EQ(sent.count(a.key), 1u);
      EXPECT_EQ(sent.count(b.key), 1u) << "the first save left the other thread's value for its own save";
    }
    bGo.set_value();
    EXPECT_EQ(savingB.wait_for(Ms(200)), std::future_status::timeout)
        << "the second save returned at once while its value was on its way";
    release.set_value();
    first = savingA.get();
    second = savingB.get();
  });

  if (row.refused) {
    EXPECT_FALSE(first.result);
    EXPECT_FALSE(second.result) << "true with its value refused";
    EXPECT_FALSE(AtTheService(a));
    EXPECT_FALSE(AtTheService(b));
    Saved retry;
    WithWatchdog([&] { retry = SaveAndLook(config, a); });
    EXPECT_TRUE(retry.result) << "the refused values were not kept for the next save";
    EXPECT_TRUE(retry.atTheService);
    EXPECT_TRUE(AtTheService(b));
  } else {
    EXPECT_TRUE(first.result);
    EXPECT_TRUE(first.atTheService) << "true before its value was at the service";
    EXPECT_TRUE(second.result);
    EXPECT_TRUE(second.atTheService) << "true before its value was at the service";
  }
  ASSERT_TRUE(Fence(controller));
  EXPECT_TRUE(AtTheService(a));
  EXPECT_TRUE(AtTheService(b));
  EXPECT_DOUBLE_EQ(config.getFloatCString(a.key.c_str()), a.value);
  EXPECT_DOUBLE_EQ(config.getFloatCString(b.key.c_str()), b.value);
}

void PrintTo(const SavesAtOnce& row, std::ostream* os) { *os << row.name; }

INSTANTIATE_TEST_SUITE_P(Rows, LinkSavesAtOnce,
                         ::testing::Values(SavesAtOnce{"Keys_Accepted", false, false, false},
                                           SavesAtOnce{"Keys_AcceptedLate", false, false, true},
                                           SavesAtOnce{"Keys_Refused", false, true, false},
                                           SavesAtOnce{"Keys_RefusedLate", false, true, true},
                                           SavesAtOnce{"GestureValues_Accepted", true, false, false},
                                           SavesAtOnce{"GestureValues_AcceptedLate", true, false, true},
                                           SavesAtOnce{"GestureValues_Refused", true, true, false},
                                           SavesAtOnce{"GestureValues_RefusedLate", true, true, true}),
                         [](const ::testing::TestParamInfo<SavesAtOnce>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarq_test
