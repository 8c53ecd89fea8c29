// What controller calls send to the service: policy flags with the resources they imply, enabled
// gestures with their resource names, and the answer to a policy change the service announces.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/ControllerImplementation.h"
#include "api/ControllerMutex.h"
#include "api/HandleModel.h"
#include "protocol/Tarq.pb.h"
#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;
using Tarq::Gesture;
using Tarq::Message::Request;

// The subscription and policy requests logged from `mark` on, in order, as text: "+Name" or
// "-Name" for each name of a SUBSCRIBE, "policy N" for a SET_POLICY.
std::vector<std::string> Sent(const tarq_emulator::ServiceEmulator& service, uint64_t mark) {
  tarq_emulator::RequestMatch match;
  match.from_index = mark;
  std::vector<std::string> sent;
  for (const tarq_emulator::LoggedRequest& request : service.Requests(match)) {
    if (request.type == Request::SUBSCRIBE) {
      for (const std::string& name : request.request.subscribe().resources())
        sent.push_back((request.request.subscribe().enable() ? "+" : "-") + name);
    } else if (request.type == Request::SET_POLICY) {
      sent.push_back("policy " + std::to_string(request.request.policy_flags()));
    }
  }
  return sent;
}

class LinkRequestsTest : public LinkTest {
protected:
  void SetUp() override {
    LinkTest::SetUp();
    StartService();
    controller_ = std::make_unique<Controller>(listener_);
    ASSERT_TRUE(listener_.WaitFor("serviceConnect"));
    ASSERT_TRUE(Fence(*controller_));  // the connection's own requests are behind us
  }
  void TearDown() override {
    controller_.reset();
    LinkTest::TearDown();
  }

  // Runs `step` and returns what it sent, once everything it posted has been answered.
  std::vector<std::string> SentBy(const std::function<void()>& step) {
    const uint64_t mark = emulator_->RequestLogMark();
    step();
    EXPECT_TRUE(Fence(*controller_));
    return Sent(*emulator_, mark);
  }

  RecordingListener listener_;
  std::unique_ptr<Controller> controller_;
};

TEST_F(LinkRequestsTest, PolicyCallsSendTheirResourcesThenTheFlags) {
  Controller& c = *controller_;
  struct Step {
    const char* what;
    std::function<void()> call;
    std::vector<std::string> sent;
    uint32_t granted;  // policyFlags() afterwards
  };
  const std::vector<Step> steps = {
      {"setPolicy(images)", [&] { c.setPolicy(Controller::POLICY_IMAGES); }, {"+OriginalImages", "policy 2"}, 2},
      {"setPolicy(hmd)",
       [&] { c.setPolicy(Controller::POLICY_OPTIMIZE_HMD); },
       {"+HeadMountedTracking", "policy 6"},
       6},
      {"setPolicy(images) again", [&] { c.setPolicy(Controller::POLICY_IMAGES); }, {"policy 6"}, 6},
      {"clearPolicy(images)", [&] { c.clearPolicy(Controller::POLICY_IMAGES); }, {"-OriginalImages", "policy 4"}, 4},
      // Replaces what is requested without touching the recorded flags (still 4)...
      {"setPolicyFlags(images)",
       [&] { c.setPolicyFlags(Controller::POLICY_IMAGES); },
       {"+OriginalImages", "-HeadMountedTracking", "policy 2"},
       2},
      // ...so the next setPolicy starts again from them.
      {"setPolicy(background)",
       [&] { c.setPolicy(Controller::POLICY_BACKGROUND_FRAMES); },
       {"-OriginalImages", "+HeadMountedTracking", "policy 5"},
       5},
      {"clearPolicy(all)",
       [&] { c.clearPolicy(static_cast<Controller::PolicyFlag>(0xFFFFFFFFu)); },
       {"-HeadMountedTracking", "policy 0"},
       0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(SentBy(step.call), step.sent);
    EXPECT_EQ(static_cast<uint32_t>(c.policyFlags()), step.granted);
    EXPECT_EQ(emulator_->GrantedPolicy(), step.granted);
  }

  // The flags read back are the granted ones: a refused request changes nothing, a partial grant
  // shows only what was granted.
  tarq_emulator::ReplyOverride refuse;
  refuse.status = 1;
  refuse.count = 1;
  emulator_->OverrideReply(Request::SET_POLICY, refuse);
  EXPECT_EQ(SentBy([&] { c.setPolicy(Controller::POLICY_BACKGROUND_FRAMES); }), std::vector<std::string>{"policy 1"});
  EXPECT_EQ(c.policyFlags(), Controller::POLICY_DEFAULT);
  EXPECT_FALSE(c.isPolicySet(Controller::POLICY_BACKGROUND_FRAMES));
  emulator_->SetGrantedPolicyMask(Controller::POLICY_BACKGROUND_FRAMES);
  SentBy([&] { c.setPolicy(Controller::POLICY_ALLOW_PAUSE_RESUME); });
  EXPECT_EQ(c.policyFlags(), Controller::POLICY_BACKGROUND_FRAMES);
  EXPECT_TRUE(c.isPolicySet(Controller::POLICY_BACKGROUND_FRAMES));
  EXPECT_FALSE(c.isPolicySet(Controller::POLICY_ALLOW_PAUSE_RESUME));

  // The service announces a policy change: the link answers with the flags it asked for last.
  EXPECT_EQ(SentBy([&] {
              tarq_emulator::RequestMatch answer;
              answer.type = Request::SET_POLICY;
              answer.from_index = emulator_->RequestLogMark();
              ASSERT_TRUE(emulator_->SendPolicyChanged());
              ASSERT_TRUE(emulator_->WaitForRequest(answer, kLinkWatchdog));
            }),
            std::vector<std::string>{"policy 32769"});
}

TEST_F(LinkRequestsTest, EnablingGesturesSubscribesTheirNamesOnce) {
  Controller& c = *controller_;
  struct Step {
    int type;
    bool enable;
    std::vector<std::string> sent;
    bool enabledAfter;
  };
  const std::vector<Step> steps = {
      {Gesture::TYPE_SWIPE, true, {"+Gestures:Swipe"}, true},
      {Gesture::TYPE_SWIPE, true, {}, true},  // already on: nothing sent
      {2, true, {}, true},                    // a bit without a resource name
      {Gesture::TYPE_CIRCLE, true, {"+Gestures:Circle"}, true},
      {Gesture::TYPE_SCREEN_TAP, true, {"+Gestures:ScreenTap"}, true},
      {Gesture::TYPE_KEY_TAP, true, {"+Gestures:KeyTap"}, true},
      {Gesture::TYPE_SWIPE, false, {"-Gestures:Swipe"}, false},
      {Gesture::TYPE_SWIPE, false, {}, false},
      {31, true, {}, true},   // the highest bit
      {32, true, {}, false},  // outside the mask: nothing changes, nothing is shifted out of range
      {-1, true, {}, false},
      {1000, true, {}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("type " + std::to_string(step.type) + (step.enable ? " on" : " off"));
    const auto type = static_cast<Gesture::Type>(step.type);
    EXPECT_EQ(SentBy([&] { c.enableGesture(type, step.enable); }), step.sent);
    EXPECT_EQ(c.isGestureEnabled(type), step.enabledAfter);
  }
  EXPECT_TRUE(c.isGestureEnabled(static_cast<Gesture::Type>(2)));
  EXPECT_FALSE(c.isGestureEnabled(Gesture::TYPE_INVALID));

  // A second controller asking for the same name adds no subscription; the name goes only when
  // neither asks for it.
  {
    Controller second;
    EXPECT_EQ(SentBy([&] { second.enableGesture(Gesture::TYPE_CIRCLE); }), std::vector<std::string>{});
    EXPECT_EQ(SentBy([&] { c.enableGesture(Gesture::TYPE_CIRCLE, false); }), std::vector<std::string>{});
    const uint64_t mark = emulator_->RequestLogMark();
    second.enableGesture(Gesture::TYPE_CIRCLE, false);
    ASSERT_TRUE(Fence(c));
    EXPECT_EQ(Sent(*emulator_, mark), std::vector<std::string>{"-Gestures:Circle"});
  }
}

// A policy asked for before the service is up is sent once a session is, next to the
// subscription, on that connection and on every later one; controllers of a later run do not
// inherit it.
TEST_F(LinkTest, PolicyAskedForBeforeTheServiceIsUpIsSentOnEachConnection) {
  {
    RecordingListener listener;
    Controller controller(listener);
    controller.setPolicy(Controller::POLICY_IMAGES);
    // The link has tried the request, and it failed: there is no service yet.
    ASSERT_TRUE(Tarq::implementationOf<Tarq::ControllerImplementation>(controller).Link().Barrier(kLinkWatchdog));
    EXPECT_EQ(controller.policyFlags(), Controller::POLICY_DEFAULT);

    StartService();
    tarq_emulator::StreamOptions stream;
    stream.fps = 100;
    stream.images = true;  // to connections granted the image policy
    emulator_->StartStreaming(stream);
    for (int connection : {0, 1}) {
      SCOPED_TRACE("connection " + std::to_string(connection));
      if (connection == 1) {
        const std::size_t connects = listener.Count("serviceConnect");
        ASSERT_TRUE(emulator_->CloseConnection(0));
        ASSERT_TRUE(listener.WaitFor("serviceConnect", connects + 1));
      }
      tarq_emulator::RequestMatch policy;
      policy.type = Request::SET_POLICY;
      policy.connection = connection;
      ASSERT_TRUE(emulator_->WaitForRequest(policy, kLinkWatchdog));
      ASSERT_TRUE(listener.WaitFor("images", listener.Count("images") + 1));
      ASSERT_TRUE(Fence(controller));
      const std::vector<tarq_emulator::LoggedRequest> sent = emulator_->Requests(policy);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].request.policy_flags(), 2u);
      EXPECT_EQ(emulator_->GrantedPolicy(connection), 2u);
      EXPECT_EQ(controller.policyFlags(), Controller::POLICY_IMAGES);
    }
    emulator_->StopStreaming();
  }

  RecordingListener listener;
  Controller fresh(listener);
  ASSERT_TRUE(listener.WaitFor("serviceConnect"));
  ASSERT_TRUE(Fence(fresh));
  tarq_emulator::RequestMatch policy;
  policy.type = Request::SET_POLICY;
  policy.connection = tarq_emulator::kNewestConnection;
  EXPECT_TRUE(emulator_->Requests(policy).empty());
  EXPECT_EQ(fresh.policyFlags(), Controller::POLICY_DEFAULT);
}

// A policy cleared while the service could not take it still reaches the service with the next
// connection: policyFlags() then stops reporting what an earlier connection granted.
TEST_F(LinkTest, PolicyClearedWhileTheServiceRefusesIsSentOnTheNextConnection) {
  StartService();
  RecordingListener listener;
  Controller controller(listener);
  ASSERT_TRUE(listener.WaitFor("serviceConnect"));
  controller.setPolicy(Controller::POLICY_IMAGES);
  ASSERT_TRUE(Fence(controller));
  ASSERT_EQ(controller.policyFlags(), Controller::POLICY_IMAGES);

  tarq_emulator::ReplyOverride refused;
  refused.status = 1;
  refused.count = 1;
  emulator_->OverrideReply(Request::SET_POLICY, refused);
  controller.clearPolicy(Controller::POLICY_IMAGES);
  ASSERT_TRUE(Fence(controller));
  EXPECT_EQ(controller.policyFlags(), Controller::POLICY_IMAGES);  // refused: the old grant stays

  const std::size_t connects = listener.Count("serviceConnect");
  ASSERT_TRUE(emulator_->CloseConnection(0));
  ASSERT_TRUE(listener.WaitFor("serviceConnect", connects + 1));
  tarq_emulator::RequestMatch policy;
  policy.type = Request::SET_POLICY;
  policy.connection = 1;
  const auto sent = emulator_->WaitForRequest(policy, kLinkWatchdog);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->request.policy_flags(), 0u);
  ASSERT_TRUE(Fence(controller));
  EXPECT_EQ(controller.policyFlags(), Controller::POLICY_DEFAULT);
}

// setPolicy and clearPolicy on two threads: whichever records its flags last also applies them
// last, so the resources requested always follow the recorded flags. The clear is made to wait
// for the controller lock (held here, as a callback holds it) while the set goes ahead inside it.
TEST_F(LinkTest, PolicyCallsOnTwoThreadsApplyTheFlagsInTheOrderTheyRecordThem) {
  Controller controller;
  const Tarq::ControllerImplementation& implementation =
      Tarq::implementationOf<Tarq::ControllerImplementation>(controller);
  const auto imagesRequested = [&] { return implementation.Resources().count("OriginalImages") != 0; };
  WithWatchdog([&] {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      controller.setPolicy(Controller::POLICY_IMAGES);
      std::mutex mutex;
      std::condition_variable changed;
      bool started = false;
      std::thread clearing;
      {
        Tarq::ControllerMutexLock held(implementation.Link().controllerMutex());
        clearing = std::thread([&] {
          {
            std::lock_guard<std::mutex> lock(mutex);
            started = true;
          }
          changed.notify_all();
          controller.clearPolicy(Controller::POLICY_IMAGES);
        });
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return started; });
        lock.unlock();
        controller.setPolicy(Controller::POLICY_IMAGES);
      }
      clearing.join();
      // Applying the recorded flags again changes nothing when they were applied in order.
      const bool requested = imagesRequested();
      controller.setPolicy(static_cast<Controller::PolicyFlag>(0));
      EXPECT_EQ(imagesRequested(), requested);
    }
  });
}

}  // namespace
}  // namespace tarq_test
