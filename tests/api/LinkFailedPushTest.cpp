// A push of the gesture values that the service refuses, or does not answer in time, leaves the
// service with its own value while config() shows the pushed one. The link must not count that
// value as held by the service: the application's next save made with the focus sends it again, and
// says by its result whether it was taken; without such a save, the next time the focus comes back
// the push sends it again. Pushed: the application's own saved value, after another application set
// its own at the service; the link's default against another value the service holds; a value the
// application saved while it had no focus. Each push fails when the connection's first frame
// brings the focus, or when the focus comes back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/FrontmostForTesting.h"
#include "protocol/ConfigConversions.h"
#include "protocol/Tarq.pb.h"
#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;
using Tarq::Message::Request;

const char* const kRadius = "Gesture.Circle.MinRadius";
constexpr double kRadiusDefault = 5.0;

constexpr uint32_t kAnotherApplication = 1000002;  // a process id the detector puts in front of this one

// Makes the link take kAnotherApplication, and no other process, for the one in front; the link
// outlives the test, so later tests in the process get the platform's detector back.
class AnotherApplicationInFront {
public:
  explicit AnotherApplicationInFront(const Controller& controller) : controller_(controller) {
    Tarq::SetFrontmostDetectorForTesting(controller_, [](uint32_t pid) { return pid != kAnotherApplication; });
  }
  AnotherApplicationInFront(const AnotherApplicationInFront&) = delete;
  AnotherApplicationInFront& operator=(const AnotherApplicationInFront&) = delete;
  ~AnotherApplicationInFront() { Tarq::SetFrontmostDetectorForTesting(controller_, nullptr); }

private:
  const Controller& controller_;
};

Tarq::Message::Frame FrameWithId(int64_t id) {
  Tarq::Message::Frame frame;
  frame.set_id(id);
  return frame;
}

// Frames sent one at a time, so that the test decides which frame brings the focus, and the focus
// and the connection taken away at will.
class LinkFocusSteps : public LinkSettingsWord {
protected:
  // A frame the link delivers; returns once the listener heard it.
  void Deliver() {
    ASSERT_TRUE(emulator_->SendFrame(FrameWithId(++frameId_)));
    ASSERT_TRUE(listener_.WaitFor("frame", ++framesHeard_));
  }

  // Another application comes to the front (a frame names it frontmost, and this one is not
  // delivered): the focus is lost, and the next frame that names none brings it back.
  void LoseFocus() {
    const std::size_t lost = listener_.Count("focusLost");
    Tarq::Message::Event event;
    event.set_type(Tarq::Message::Event::FRAME);
    *event.mutable_frame() = FrameWithId(++frameId_);
    event.set_frontmost_pid(kAnotherApplication);
    ASSERT_TRUE(emulator_->SendEvent(event));
    ASSERT_TRUE(listener_.WaitFor("focusLost", lost + 1));
  }

  // The service drops the client; returns once it is back, its settings read and a device listed.
  void Reconnect() {
    const std::size_t sessions = listener_.Count("serviceConnect"), connects = listener_.Count("connect");
    ASSERT_TRUE(emulator_->CloseConnection(tarq_emulator::kNewestConnection));
    ASSERT_TRUE(listener_.WaitFor("serviceConnect", sessions + 1));
    ASSERT_TRUE(listener_.WaitFor("connect", connects + 1));
  }

  // The radius the service holds, set there without telling the client: it learns it only by
  // reading the settings again.
  void ServiceHoldsQuietly(double radius) {
    std::map<std::string, Value> values = ServiceSettings();
    values[kRadius] = Value(radius);
    SetServiceSettings(values);
  }

  double ServiceRadius() const { return ServiceSettings().at(kRadius).ToDouble(); }

  // The next frame brings the focus, and the service refuses the push it makes (or never answers
  // it). Returns the push once the link has taken its failure in.
  std::optional<tarq_emulator::LoggedRequest> FailNextPush(const Controller& controller, bool withheld) {
    tarq_emulator::ReplyOverride failed;
    failed.count = 1;
    if (withheld) {
      failed.withhold = true;
    } else {
      failed.status = 1;
    }
    emulator_->OverrideReply(Request::SET_CONFIG, failed);
    tarq_emulator::RequestMatch push;
    push.type = Request::SET_CONFIG;
    push.from_index = emulator_->RequestLogMark();
    Deliver();
    std::optional<tarq_emulator::LoggedRequest> sent = emulator_->WaitForRequest(push, kLinkWatchdog);
    // The link sends its requests one after another: an unanswered one is given up first.
    EXPECT_TRUE(Fence(controller));
    return sent;
  }

  // The push carried `radius`, and the service did not take it.
  void ExpectFailedPushOf(const std::optional<tarq_emulator::LoggedRequest>& push, double radius) {
    ASSERT_TRUE(push.has_value()) << "no push when the focus came";
    const std::map<std::string, Value> pushed = ConfigSettingsFromMessage(push->request.set_config());
    ASSERT_EQ(pushed.count(kRadius), 1u) << "the push did not carry the radius";
    ASSERT_DOUBLE_EQ(pushed.at(kRadius).ToDouble(), radius);
    ASSERT_NE(ServiceRadius(), radius) << "the service took the failed push";
  }

  // The application's save, which a link that waits for itself must not leave hanging.
  bool Save(Tarq::Config& config) {
    bool saved = false;
    WithWatchdog([&] { saved = config.save(); });
    return saved;
  }

  int64_t frameId_ = 0;
  std::size_t framesHeard_ = 0;
};

enum class Pushed {
  kOwnValue,           // the application's value, saved with the focus, after another one's change
  kDefault,            // the link's default against another value the service holds
  kSavedInBackground,  // the application's value saved without the focus, kept for the push
};

struct FailedPush {
  const char* name;
  Pushed pushed;
  bool atFocusReturn;  // the push of the focus coming back, not of the connection's first frame
  bool withheld;       // the service never answers the push, instead of refusing it
};

class LinkFailedPush : public LinkFocusSteps, public ::testing::WithParamInterface<FailedPush> {};

TEST_P(LinkFailedPush, TheNextSaveSendsThePushedValueAgain) {
  const FailedPush row = GetParam();
  const std::string plain = "tracking.after_push_" + std::to_string(FreshSettingValue());
  // Whole numbers, exact as floats too, that no other test gave the radius.
  const double own = FreshSettingValue();
  const double other = FreshSettingValue();
  const bool connectionPushFails = row.pushed == Pushed::kDefault && !row.atFocusReturn;
  SetServiceSettings({{kRadius, Value(connectionPushFails ? other : kRadiusDefault)}, {plain, Value(0)}});
  Controller controller(listener_);
  StartService();
  ASSERT_TRUE(listener_.WaitFor("connect"));
  Tarq::Config config = controller.config();
  const UsualDefaultsBack usual(config, {kRadius});
  const AnotherApplicationInFront detector(controller);
  if (!connectionPushFails) {
    Deliver();
    ASSERT_TRUE(Fence(controller));  // the connection's push is done
  }

  switch (row.pushed) {
    case Pushed::kOwnValue:
      ASSERT_TRUE(config.setFloatCString(kRadius, static_cast<float>(own)));
      ASSERT_TRUE(Save(config));
      ASSERT_DOUBLE_EQ(ServiceRadius(), own);
      // Another application sets its own radius.
      if (row.atFocusReturn) {
        ASSERT_NO_FATAL_FAILURE(LoseFocus());
        ASSERT_NO_FATAL_FAILURE(ServiceChanges({{kRadius, Value(other)}}));
      } else {
        ServiceHoldsQuietly(other);
        ASSERT_NO_FATAL_FAILURE(Reconnect());
      }
      break;
    case Pushed::kDefault:
      if (row.atFocusReturn) {
        ASSERT_NO_FATAL_FAILURE(LoseFocus());
        ASSERT_NO_FATAL_FAILURE(ServiceChanges({{kRadius, Value(other)}}));
      }
      break;
    case Pushed::kSavedInBackground:
      ASSERT_NO_FATAL_FAILURE(LoseFocus());
      ASSERT_FALSE(controller.hasFocus());
      ASSERT_TRUE(config.setFloatCString(kRadius, static_cast<float>(own)));
      ASSERT_TRUE(Save(config)) << "a value saved without the focus is kept for the push";
      if (!row.atFocusReturn) {
        ASSERT_NO_FATAL_FAILURE(Reconnect());
      }
      break;
  }
  // The application's value, or the default where it set none (another test's saved value where
  // one ran before in this process).
  const double mine = config.getFloatCString(kRadius);
  if (row.pushed != Pushed::kDefault) {
    ASSERT_DOUBLE_EQ(mine, own);
  }
  ASSERT_NE(ServiceRadius(), mine) << "nothing for the push to carry";

  ASSERT_NO_FATAL_FAILURE(ExpectFailedPushOf(FailNextPush(controller, row.withheld), mine));
  EXPECT_DOUBLE_EQ(config.getFloatCString(kRadius), mine);

  // The application's next saves, with the focus, of a key of the service's own.
  const int first = FreshSettingValue(), second = FreshSettingValue();
  ASSERT_TRUE(config.setInt32CString(plain.c_str(), first));
  EXPECT_TRUE(Save(config)) << "the service answered the save in time";
  EXPECT_DOUBLE_EQ(ServiceRadius(), mine) << "the save did not send the value the failed push carried";
  ASSERT_TRUE(config.setInt32CString(plain.c_str(), second));
  EXPECT_TRUE(Save(config));
  ASSERT_TRUE(Fence(controller));
  EXPECT_DOUBLE_EQ(ServiceRadius(), config.getFloatCString(kRadius)) << "config() shows a radius the service lacks";
  EXPECT_EQ(ServiceSettings().at(plain).ToInt32(), second) << "the saves of the key did not land";
  EXPECT_EQ(config.getInt32CString(plain.c_str()), second);
}

void PrintTo(const FailedPush& row, std::ostream* os) { *os << row.name; }

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkFailedPush,
    ::testing::Values(FailedPush{"Refused_AtConnection_OwnValue", Pushed::kOwnValue, false, false},
                      FailedPush{"Refused_AtConnection_Default", Pushed::kDefault, false, false},
                      FailedPush{"Refused_AtConnection_SavedInBackground", Pushed::kSavedInBackground, false, false},
                      FailedPush{"Refused_AtFocusReturn_OwnValue", Pushed::kOwnValue, true, false},
                      FailedPush{"Refused_AtFocusReturn_Default", Pushed::kDefault, true, false},
                      FailedPush{"Refused_AtFocusReturn_SavedInBackground", Pushed::kSavedInBackground, true, false},
                      FailedPush{"Unanswered_AtConnection_OwnValue", Pushed::kOwnValue, false, true},
                      FailedPush{"Unanswered_AtConnection_Default", Pushed::kDefault, false, true},
                      FailedPush{"Unanswered_AtConnection_SavedInBackground", Pushed::kSavedInBackground, false, true},
                      FailedPush{"Unanswered_AtFocusReturn_OwnValue", Pushed::kOwnValue, true, true},
                      FailedPush{"Unanswered_AtFocusReturn_Default", Pushed::kDefault, true, true},
                      FailedPush{"Unanswered_AtFocusReturn_SavedInBackground", Pushed::kSavedInBackground, true, true}),
    [](const ::testing::TestParamInfo<FailedPush>& info) { return std::string(info.param.name); });

// With no save in between, the failed push is repaired by the next push: the focus comes back
// again, and the push sends the value the service did not take.
class LinkFailedPushThenFocus : public LinkFocusSteps {};

TEST_F(LinkFailedPushThenFocus, TheNextFocusReturnSendsItAgain) {
  const double other = FreshSettingValue();
  SetServiceSettings({{kRadius, Value(kRadiusDefault)}});
  Controller controller(listener_);
  StartService();
  ASSERT_TRUE(listener_.WaitFor("connect"));
  Tarq::Config config = controller.config();
  const AnotherApplicationInFront detector(controller);
  Deliver();
  ASSERT_TRUE(Fence(controller));  // the connection's push is done
  ASSERT_NO_FATAL_FAILURE(LoseFocus());
  ASSERT_NO_FATAL_FAILURE(ServiceChanges({{kRadius, Value(other)}}));  // another application's radius
  const double mine = config.getFloatCString(kRadius);
  ASSERT_NO_FATAL_FAILURE(ExpectFailedPushOf(FailNextPush(controller, false), mine));

  ASSERT_NO_FATAL_FAILURE(LoseFocus());
  const uint64_t mark = emulator_->RequestLogMark();
  Deliver();
  ASSERT_TRUE(Fence(controller));
  EXPECT_DOUBLE_EQ(ServiceRadius(), mine) << "the focus came back and the failed push was not repaired";
  EXPECT_FALSE(SavesSince(mark).empty()) << "no push when the focus came back";
  EXPECT_DOUBLE_EQ(config.getFloatCString(kRadius), mine);
}

}  // namespace
}  // namespace tarq_test
