/*
 * Checks the bug-report handle. The tests cover three things: state read from a flatbuffer table
 * or its defaults, recording requests sent to a fake link injected into the current context, and a
 * refused request clearing state that copies and threads share. Each test makes its own context
 * and enters its scope before making any handle, so that handles can find the link.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "api/BugReportImplementation.h"
#include "injectory/CoreContext.h"
#include "protocol/Tarq_generated.h"
#include "tests/api/FakeLink.h"

namespace {

using Tarq::BugReport;

struct BugReportTestContext {};

std::shared_ptr<CoreContext> NewContext() {
  return std::make_shared<CoreContextT<BugReportTestContext>>(nullptr, CoreContext::ChildList::iterator(), false,
                                                              nullptr);
}

// The handle the link makes from a bug-report event; a table without a field reads its default.
BugReport FromTable(bool hasDuration) {
  flatbuffers::FlatBufferBuilder builder;
  BugReportTableBuilder table(builder);
  table.add_active(true);
  table.add_progress(0.25f);
  if (hasDuration)
    table.add_duration(12.0f);
  builder.Finish(table.Finish());
  return Tarq::makeBugReport(flatbuffers::GetRoot<BugReportTable>(builder.GetBufferPointer()));
}

void ExpectState(const BugReport& report, bool active, float progress, float duration) {
  EXPECT_EQ(report.isActive(), active);
  EXPECT_EQ(report.progress(), progress);
  EXPECT_EQ(report.duration(), duration);
}

TEST(BugReportTest, StateFromTable) {
  auto context = NewContext();
  ContextScope scope(context);
  ExpectState(BugReport(), false, 0, 0);
  ExpectState(FromTable(true), true, 0.25f, 12.0f);
  ExpectState(FromTable(false), true, 0.25f, 0.0f);
  // A null table gives the same empty state as a default-constructed handle.
  ExpectState(Tarq::makeBugReport(nullptr), false, 0, 0);
}

TEST(BugReportTest, RequestsGoToTheLinkFoundInTheContext) {
  auto context = NewContext();
  ContextScope scope(context);
  BugReport early;  // made before any link exists
  try {
    // With no link injected, the request throws `injectory_error`, so the FAIL line runs only if
    // nothing was thrown.
    early.beginRecording();
    FAIL() << "no link, no throw";
  } catch (const injectory_error& e) {
    EXPECT_STREQ(e.what(), "Attempted to dereference a null autowired field");
  }

  auto link = context->Inject<tarq_test::FakeLink>();
  BugReport report = FromTable(true);
  EXPECT_TRUE(report.beginRecording());
  // The handle was made before the link existed, yet it reaches the link once the link is
  // injected.
  EXPECT_TRUE(early.endRecording());        // filled when the link appeared
  ExpectState(report, true, 0.25f, 12.0f);  // the state changes only with a new event
  // The link records each request's flag in order: begin sends true and end sends false.
  EXPECT_EQ(link->BugReportRequests(), (std::vector<bool>{true, false}));

  // Not running: the request is refused and this handle forgets its state.
  link->SetRunning(false);
  BugReport copy = report;
  EXPECT_FALSE(report.endRecording());
  // The copy sees the reset, so copies share one state; refused requests are still recorded at the
  // link.
  ExpectState(copy, false, 0, 0);
  EXPECT_FALSE(copy.beginRecording());
  EXPECT_EQ(link->BugReportRequests(), (std::vector<bool>{true, false, false, true}));
}

// One implementation shared by handles on several threads: a refused request resets the state
// while others read it.
TEST(BugReportTest, ResetWhileOthersRead) {
  auto context = NewContext();
  ContextScope scope(context);
  // The link is not running, so every `endRecording` below is refused and resets the shared state.
  context->Inject<tarq_test::FakeLink>()->SetRunning(false);
  const BugReport shared = FromTable(true);
  std::atomic<bool> stop{false};
  std::atomic<int> resets{0};
  std::vector<std::thread> threads;
  // Each pass adds one resetting thread and one reading thread, for two of each.
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&shared, &stop, &resets] {
      BugReport mine = shared;
      do {
        mine.endRecording();
        resets.fetch_add(1);
      } while (!stop.load());
    });
    threads.emplace_back([&shared, &stop] {
      BugReport mine = shared;
      float seen = 0;
      while (!stop.load())
        seen += mine.progress() + mine.duration() + (mine.isActive() ? 1.0f : 0.0f);
      EXPECT_GE(seen, 0.0f);
    });
  }
  const auto watchdog = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Spins until 2000 resets are counted or ten seconds pass; hitting the time limit fails the
  // check below.
  while (resets.load() < 2000 && std::chrono::steady_clock::now() < watchdog)
    std::this_thread::yield();
  stop = true;
  for (auto& t : threads)
    t.join();
  EXPECT_GE(resets.load(), 2000);
  ExpectState(shared, false, 0, 0);
}

}  // namespace
