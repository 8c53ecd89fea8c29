// The listener director on the library's own threads, against the service emulator: what it
// hears and where, that removal ends its calls so it may be deleted at once, and that a throwing
// delegate stays on this side of the boundary.

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/csharp/ExportRecorder.h"
#include "tools/emulator/ServiceEmulator.h"

namespace tarq_test {
namespace {

// Every test leaves its controllers deleted, so the link is stopped for the next one.
class DirectorLinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    ExportRecorder::Instance().Reset();
    RegisterAll();
    tarq_emulator::EmulatorOptions options;
    options.socket_dir = SocketDirectory();
    ASSERT_FALSE(options.socket_dir.empty());
    emulator_ = std::make_unique<tarq_emulator::ServiceEmulator>(options);
    std::string error;
    ASSERT_TRUE(emulator_->Start(&error)) << error;
    tarq_emulator::StreamOptions stream;
    stream.fps = 200;
    emulator_->StartStreaming(stream);
  }
  void TearDown() override { emulator_.reset(); }

  std::unique_ptr<tarq_emulator::ServiceEmulator> emulator_;
};

TEST_F(DirectorLinkTest, HearsTheLinkOnItsThreadsAndNothingOnceRemoved) {
  ExportRecorder& recorder = ExportRecorder::Instance();
  void* listener = CSharp_new_Listener();
  ConnectDelegates(listener, kAllDelegates);
  void* controller = CSharp_new_Controller__SWIG_1(listener);
  ASSERT_NE(nullptr, controller);
  ASSERT_EQ(1u, recorder.CountOf(kOnInit));
  EXPECT_EQ(std::this_thread::get_id(), recorder.Calls()[0].thread) << "onInit runs on the constructing thread";

  ASSERT_TRUE(recorder.WaitFor(kOnServiceConnect));
  ASSERT_TRUE(recorder.WaitFor(kOnConnect));
  ASSERT_TRUE(recorder.WaitFor(kOnFrame, 3));
  for (const DelegateCall& call : recorder.Calls()) {
    EXPECT_EQ(controller, call.controller) << "slot " << call.slot;
    if (call.slot == kOnFrame) {
      EXPECT_NE(std::this_thread::get_id(), call.thread) << "frames arrive on a library thread";
    }
  }

  EXPECT_EQ(1u, CSharp_Controller_RemoveListener(controller, listener));
  EXPECT_EQ(1u, recorder.CountOf(kOnExit));
  const std::size_t heard = recorder.Calls().size();
  CSharp_delete_Listener(listener);
  // Frames keep streaming to the controller; the removed (and deleted) director hears none.
  // The wait itself is bounded by the watchdog, so a stalled stream fails instead of hanging.
  const uint64_t streamed = emulator_->FramesStreamed();
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (emulator_->FramesStreamed() < streamed + 20 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(emulator_->FramesStreamed(), streamed + 20) << "the emulator stopped streaming";
  EXPECT_EQ(heard, recorder.Calls().size());
  CSharp_delete_Controller(controller);
  EXPECT_TRUE(recorder.Reports().empty());
}

// With only onFrame connected, the library's other callbacks (onInit, onServiceConnect,
// onConnect, onDeviceChange, onExit ...) reach the director and return at once.
TEST_F(DirectorLinkTest, OnlyTheConnectedOnFrameRunsOnTheLibrarysCalls) {
  ExportRecorder& recorder = ExportRecorder::Instance();
  void* listener = CSharp_new_Listener();
  ConnectDelegates(listener, 1u << kOnFrame);
  void* controller = CSharp_new_Controller__SWIG_1(listener);
  ASSERT_NE(nullptr, controller);
  ASSERT_TRUE(recorder.WaitFor(kOnFrame, 3));
  EXPECT_EQ(1u, CSharp_Controller_RemoveListener(controller, listener));
  CSharp_delete_Listener(listener);
  CSharp_delete_Controller(controller);
  for (const DelegateCall& call : recorder.Calls())
    EXPECT_EQ(kOnFrame, call.slot);
}

// Removing a director while frames are being delivered and deleting it at once never leaves the
// library calling into the deleted object (ASan and TSan builds catch a late call).
TEST_F(DirectorLinkTest, DeletingRightAfterRemovalIsSafeWhileFramesArrive) {
  ExportRecorder& recorder = ExportRecorder::Instance();
  void* controller = CSharp_new_Controller__SWIG_0();
  ASSERT_NE(nullptr, controller);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    void* listener = CSharp_new_Listener();
    ConnectDelegates(listener, kAllDelegates);
    const std::size_t frames = recorder.CountOf(kOnFrame);
    ASSERT_EQ(1u, CSharp_Controller_AddListener(controller, listener));
    ASSERT_TRUE(recorder.WaitFor(kOnFrame, frames + 1));
    ASSERT_EQ(1u, CSharp_Controller_RemoveListener(controller, listener));
    CSharp_delete_Listener(listener);
  }
  CSharp_delete_Controller(controller);
  EXPECT_TRUE(recorder.Reports().empty());
}

// Connecting delegates again while the library runs them is safe: each call runs either the old
// or the new delegate of its slot.
TEST_F(DirectorLinkTest, ReconnectingWhileFramesArriveIsSafe) {
  ExportRecorder& recorder = ExportRecorder::Instance();
  void* listener = CSharp_new_Listener();
  ConnectDelegates(listener, kAllDelegates);
  void* controller = CSharp_new_Controller__SWIG_1(listener);
  ASSERT_NE(nullptr, controller);
  ASSERT_TRUE(recorder.WaitFor(kOnFrame));
  std::atomic<bool> stop{false};
  std::thread reconnecting([&] {
    for (unsigned i = 0; !stop.load(); ++i)
      ConnectDelegates(listener, i % 2 == 0 ? 0u : kAllDelegates);
  });
  const std::size_t frames = recorder.CountOf(kOnFrame);
  const bool more = recorder.WaitFor(kOnFrame, frames + 5);
  stop = true;
  reconnecting.join();
  EXPECT_TRUE(more);
  EXPECT_EQ(1u, CSharp_Controller_RemoveListener(controller, listener));
  CSharp_delete_Listener(listener);
  CSharp_delete_Controller(controller);
}

void RefuseInit(void*) { throw std::runtime_error("onInit refused"); }

// A delegate that throws from onInit makes the controller's construction or addListener fail:
// the exception is reported through the general entry and the export returns its failure result.
TEST_F(DirectorLinkTest, ThrowingOnInitIsReportedAndGivesTheFailureResult) {
  ExportRecorder& recorder = ExportRecorder::Instance();
  void* listener = CSharp_new_Listener();
  CSharp_Listener_director_connect(listener, RefuseInit, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);

  EXPECT_EQ(nullptr, CSharp_new_Controller__SWIG_1(listener));
  void* controller = CSharp_new_Controller__SWIG_0();
  ASSERT_NE(nullptr, controller);
  EXPECT_EQ(0u, CSharp_Controller_AddListener(controller, listener));

  const std::vector<Reported> reports = recorder.Reports();
  ASSERT_EQ(2u, reports.size());
  for (const Reported& reported : reports) {
    EXPECT_EQ("exception", reported.kind);
    EXPECT_EQ(0, reported.entry);
    EXPECT_EQ("onInit refused", reported.text);
  }
  CSharp_Controller_RemoveListener(controller, listener);
  CSharp_delete_Listener(listener);
  CSharp_delete_Controller(controller);
}

}  // namespace
}  // namespace tarq_test
