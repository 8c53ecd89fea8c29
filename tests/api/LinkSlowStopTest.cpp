// Stopping while the service answers nothing in time: requests queue for the session one after
// another, each waiting its second. A stop waits for the request in progress, never for those still
// queued behind it: they see the stop and send nothing.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "protocol/Tarq.pb.h"
#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;
using Tarq::Message::Request;
using Clock = std::chrono::steady_clock;

int Milliseconds(Clock::duration duration) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

class LinkSlowStopTest : public LinkTest {
protected:
  // The handshake is answered at once, every other request 1.5 s late: the connection's requests
  // (the subscription and policy on the link's thread, the settings and devices on the session's)
  // queue for the session one after another.
  void StartSlowService() {
    tarq_emulator::ReplyOverride late;
    late.delay = std::chrono::milliseconds(1500);
    for (Request::Type type : {Request::PING, Request::SET_CONFIG, Request::GET_CONFIG, Request::SUBSCRIBE,
                               Request::SET_POLICY, Request::GET_DEVICES, Request::BUG_REPORT})
      emulator_->OverrideReply(type, late);
    StartService();
  }
  // Waits until the first request after the handshake is on its way: the others queue behind it.
  void AwaitFirstRequest() {
    tarq_emulator::RequestMatch match;
    match.predicate = [](const tarq_emulator::LoggedRequest& r) { return r.type != Request::AUTHENTICATE; };
    ASSERT_TRUE(emulator_->WaitForRequest(match, kLinkWatchdog));
  }
  // Requests the service logged on the first connection, the one the stop closes, from `mark` on.
  std::size_t RequestsLoggedSince(uint64_t mark) const {
    tarq_emulator::RequestMatch match;
    match.connection = 0;
    match.from_index = mark;
    return emulator_->Requests(match).size();
  }
};

// Deleting the last controller while the connection's requests queue: none of the queued ones is
// sent, and the stop waits for about the one in progress.
TEST_F(LinkSlowStopTest, DeletingTheLastControllerSendsNoQueuedRequest) {
  WithWatchdog([&] {
    RecordingListener listener;
    auto controller = std::make_unique<Controller>(listener);
    controller->setPolicy(Controller::POLICY_BACKGROUND_FRAMES);
    StartSlowService();
    AwaitFirstRequest();
    const uint64_t mark = emulator_->RequestLogMark();
    const auto began = Clock::now();
    controller.reset();
    RecordProperty("StopMs", Milliseconds(Clock::now() - began));
    // The request in progress went out before the stop began; the others were still queued.
    EXPECT_EQ(RequestsLoggedSince(mark), 0u) << "a request queued behind the one in progress was sent";
  });
}

// The last controller deleted inside a callback: its stop goes on on a thread of its own, and a
// controller constructed right after waits for it; it too waits for one request, not the queue.
TEST_F(LinkSlowStopTest, AControllerMadeRightAfterTheLastWasDeletedInACallbackWaitsForOneRequest) {
  WithWatchdog([&] {
    RecordingListener listener;
    std::unique_ptr<Controller> controller;
    std::atomic<uint64_t> mark{0};
    listener.hook = [&](const std::string& what, const Controller&) {
      if (what == "serviceConnect" && controller) {
        mark.store(emulator_->RequestLogMark());
        controller.reset();
      }
    };
    controller = std::make_unique<Controller>(listener);
    controller->setPolicy(Controller::POLICY_BACKGROUND_FRAMES);
    StartSlowService();
    ASSERT_TRUE(listener.WaitFor("exit"));
    const auto began = Clock::now();
    {
      RecordingListener next;
      Controller after(next);
      RecordProperty("ConstructAfterCallbackStopMs", Milliseconds(Clock::now() - began));
      // The session's thread has just left its requests; the one in progress may be another
      // thread's that took the session next and had not reached the service yet.
      EXPECT_LE(RequestsLoggedSince(mark.load()), 1u) << "a request queued behind the one in progress was sent";
      emulator_->ClearReplyOverrides();
      ASSERT_TRUE(next.WaitFor("serviceConnect"));
    }
  });
}

// The settings read at connection is answered while the last controller's stop waits for it: the
// answer counts as the read of a run that has ended, and the next run reads the settings again.
TEST_F(LinkSlowStopTest, SettingsAnsweredDuringAStopAreReadAgainByTheNextRun) {
  const std::string key = "tracking.stop_probe";  // no other test reads it
  WithWatchdog([&] {
    const int before = FreshSettingValue(), after = FreshSettingValue();
    emulator_->SetSettings(OneSetting(key, before));
    emulator_->OverrideReply(Request::GET_CONFIG, tarq_emulator::Delayed(std::chrono::milliseconds(500), 1));
    RecordingListener listener;
    auto controller = std::make_unique<Controller>(listener);
    StartService();
    ASSERT_TRUE(emulator_->WaitForRequest(Request::GET_CONFIG, kLinkWatchdog));
    controller.reset();  // waits for the read in progress, answered meanwhile
    emulator_->SetSettings(OneSetting(key, after));
    RecordingListener next;
    Controller again(next);
    ASSERT_TRUE(next.WaitFor("serviceConnect"));  // the connection's settings are read by then
    EXPECT_EQ(again.config().getInt32CString(key.c_str()), after) << "the next run kept the settings read by the last";
  });
}

}  // namespace
}  // namespace tarq_test
