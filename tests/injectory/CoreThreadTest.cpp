#include "injectory/CoreThread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "injectory/CoreContext.h"
#include "injectory/InjectoryError.h"
#include "tests/injectory/ContextTestUtil.h"
#include "tests/injectory/ThreadTestUtil.h"

using namespace std::chrono_literals;
using tarq_test::CountedToken;
using tarq_test::Gate;
using tarq_test::Journal;
using tarq_test::NewRoot;
using tarq_test::WithWatchdog;

namespace {

class Worker : public CoreThread {
public:
  Worker() = default;
};

// A sender-like worker that holds at most 64 pending closures.
class SmallWorker : public CoreThread {
public:
  SmallWorker() { SetDispatchLimit(64); }
};

}  // namespace

// Graceful: everything queued before the stop request runs, in order, and nothing posted after
// it. Immediate: the queued closures are dropped unrun.
TEST(CoreThreadTest, GracefulStopDrainsImmediateStopAborts) {
  for (const StopMode mode : {StopMode::Graceful, StopMode::Immediate}) {
    SCOPED_TRACE(mode == StopMode::Graceful ? "graceful" : "immediate");
    WithWatchdog([mode] {
      auto root = NewRoot();
      auto worker = root->Inject<Worker>();
      root->Start();
      Journal journal;
      Gate entered, release;
      worker->Post([&] {
        entered.Open();
        EXPECT_TRUE(release.Wait());
        journal.Add(0);
      });
      for (int i = 1; i <= 5; ++i)
        worker->Post([&journal, i] { journal.Add(i); });
      ASSERT_TRUE(entered.Wait());
      root->Shutdown(false, mode);
      worker->Post([&journal] { journal.Add(99); });  // after the stop request
      release.Open();
      worker->Wait();
      EXPECT_TRUE(worker->IsCompleted());
      root->Wait();
      if (mode == StopMode::Graceful)
        EXPECT_EQ(journal.Get(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
      else
        EXPECT_EQ(journal.Get(), (std::vector<int>{0}));
    });
  }
}

// An idle worker hears a graceful stop at once, through the closure queued behind its work.
TEST(CoreThreadTest, IdleWorkerStopsPromptly) {
  for (const StopMode mode : {StopMode::Graceful, StopMode::Immediate}) {
    WithWatchdog([mode] {
      auto root = NewRoot();
      auto worker = root->Inject<Worker>();
      root->Start();
      EXPECT_TRUE(worker->Barrier(5s));
      root->Shutdown(true, mode);
      worker->Wait();
      EXPECT_TRUE(worker->IsCompleted());
    });
  }
}

TEST(CoreThreadTest, RunsClosuresInOrderWithItsContextCurrent) {
  WithWatchdog([] {
    auto root = NewRoot();
    auto worker = root->Inject<SmallWorker>();
    Journal journal;
    std::shared_ptr<CoreContext> seen;
    worker->Post([&] {
      seen = CoreContext::GetCurrent();
      journal.Add(1);
      worker->Post([&] { journal.Add(4); });  // runs after what was already queued
    });
    worker->Post([&] { journal.Add(2); });
    worker->Post([&] { journal.Add(3); });
    root->Start();
    worker->Barrier();
    worker->Barrier();  // the self-post landed behind the first barrier's sentinel
    EXPECT_EQ(journal.Get(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(seen, root);
    root->Shutdown(true);
  });
}

// A closure that throws ends the run and shuts the context down gracefully: what was queued
// behind it still runs, and the exception reaches nobody.
TEST(CoreThreadTest, ThrowingClosureShutsTheContextDownGracefully) {
  WithWatchdog([] {
    auto root = NewRoot();
    auto worker = root->Inject<Worker>();
    Journal journal;
    worker->Post([] { throw std::runtime_error("closure failed"); });
    worker->Post([&] { journal.Add(1); });
    root->Start();
    EXPECT_TRUE(root->WaitFor(5s));
    EXPECT_EQ(root->GetState(), ContextState::Shutdown);
    EXPECT_EQ(journal.Get(), (std::vector<int>{1}));
  });
}

TEST(CoreThreadTest, BarrierOnTheWorkersOwnThreadFailsLoudly) {
  WithWatchdog([] {
    auto root = NewRoot();
    auto worker = root->Inject<Worker>();
    root->Start();
    std::promise<std::string> outcome;
    worker->Post([&] {
      try {
        worker->Barrier();
        outcome.set_value("(returned)");
      } catch (const dispatch_aborted_exception&) {
        outcome.set_value("(aborted)");
      } catch (const injectory_error&) {
        outcome.set_value("refused");
      }
    });
    EXPECT_EQ(outcome.get_future().get(), "refused");
    root->Shutdown(true);
  });
}

// Closures posted to a worker that never starts are deleted unrun with it.
TEST(CoreThreadTest, NeverStartedWorkerDeletesItsClosures) {
  auto capture = std::make_shared<int>(0);
  bool ran = false;
  {
    auto root = NewRoot();
    auto worker = root->Inject<Worker>();
    worker->Post([capture, &ran] { ran = true; });
    root->Shutdown(true);  // abandoned: the graceful stop's closure queues but never runs
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(capture.use_count(), 1);
}

// A worker whose context is owned only by its token ends that context from its own thread.
TEST(CoreThreadTest, WorkerMayDestroyItsOwnContext) {
  WithWatchdog([] {
    std::weak_ptr<CoreContext> weakContext;
    std::promise<void> destroyed;
    {
      auto root = NewRoot();
      auto worker = root->Inject<Worker>();
      root->AddTeardownListener([&] { destroyed.set_value(); });
      weakContext = root;
      root->Start();
      // The closure captures the worker: its release belongs to the teardown on the thread.
      worker->Post([worker] { worker->Stop(true); });
    }
    destroyed.get_future().get();
    EXPECT_TRUE(tarq_test::EventuallyTrue([&] { return weakContext.expired(); }));
  });
}

// A context shuts down while producers post to its worker. The worker ends (no lost wake-up
// leaves it waiting), every closure is destroyed exactly once, by the time the worker is gone,
// and a graceful stop runs every closure whose post returned before the stop was requested.
TEST(CoreThreadTest, ShutdownRacingPostsLosesNothing) {
  for (const StopMode mode : {StopMode::Graceful, StopMode::Immediate}) {
    SCOPED_TRACE(mode == StopMode::Graceful ? "graceful" : "immediate");
    WithWatchdog(
        [mode] {
          constexpr int kPosters = 3, kPosts = 4000;
          for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(round);
            std::atomic<long> attempted{0}, destroyed{0}, runs{0};
            std::atomic<bool> stopRequested{false};
            std::vector<std::vector<std::atomic<bool>>> ran(kPosters);
            std::vector<std::vector<char>> postedBeforeStop(kPosters);
            std::weak_ptr<Worker> weakWorker;
            {
              auto root = NewRoot();
              auto worker = root->Inject<Worker>();
              weakWorker = worker;
              worker->SetDispatchLimit(kPosters * kPosts + 1);  // room for every post
              root->Start();
              std::vector<std::thread> posters;
              for (int p = 0; p < kPosters; ++p) {
                ran[p] = std::vector<std::atomic<bool>>(kPosts);
                postedBeforeStop[p].assign(kPosts, 0);
                posters.emplace_back([&, p, worker] {
                  for (int i = 0; i < kPosts; ++i) {
                    ++attempted;
                    worker->Post([&, p, i, token = CountedToken(destroyed)] {
                      ran[p][i] = true;
                      ++runs;
                    });
                    postedBeforeStop[p][i] = !stopRequested.load();
                    if ((i + p) % 50 == 0)
                      std::this_thread::sleep_for(20us);  // lets the worker run dry
                  }
                });
              }
              ASSERT_TRUE(tarq_test::EventuallyTrue([&] { return runs.load() > 300 + 100 * round; }, 30s));
              stopRequested = true;
              root->Shutdown(false, mode);
              worker->Wait();
              EXPECT_TRUE(worker->IsCompleted());
              for (auto& t : posters)
                t.join();
              root->Wait();
            }
            EXPECT_TRUE(weakWorker.expired());
            EXPECT_EQ(destroyed.load(), attempted.load());
            if (mode == StopMode::Graceful) {
              int missing = 0;
              for (int p = 0; p < kPosters; ++p)
                for (int i = 0; i < kPosts; ++i)
                  if (postedBeforeStop[p][i] && !ran[p][i])
                    ++missing;
              EXPECT_EQ(missing, 0);
            }
          }
        },
        std::chrono::seconds(120));
  }
}
