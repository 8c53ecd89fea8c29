// Runnables that run more than once: each start after a stop begins a new run, runs never
// overlap, starts and stops may race from any thread, and a restarted worker's queue is open and
// holds only what was posted for the new run.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "injectory/BasicThread.h"
#include "injectory/CoreContext.h"
#include "injectory/CoreObject.h"
#include "injectory/CoreRunnable.h"
#include "injectory/CoreThread.h"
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

// Runs until told to stop; counts its runs and how many run at once.
class Looper : public BasicThread {
public:
  std::atomic<int> runs{0};
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<int> onStops{0};

protected:
  void Run() override {
    ++runs;
    const int now = ++inside;
    int most = mostInside.load();
    while (now > most && !mostInside.compare_exchange_weak(most, now)) {
    }
    while (!SleepFor(1s)) {
    }
    --inside;
  }
  void OnStop(bool graceful) override {
    ++onStops;
    BasicThread::OnStop(graceful);
  }
};

class Worker : public CoreThread {};

// A runnable without a thread whose restart takes a moment, as a worker's does.
class Holder : public CoreRunnable {
protected:
  bool OnStart() override { return true; }
  void OnRestart() override {
    for (int i = 0; i < 20; ++i)
      std::this_thread::yield();
  }
};

// Exposes the queue's reopening.
class ReopenableQueue : public DispatchQueue {
public:
  using DispatchQueue::Reopen;
};

}  // namespace

// Start, stop, start again, many times, with both kinds of stop: every start begins exactly one
// run on a thread of its own, and every stop ends it.
TEST(RunnableRestartTest, StartStopCycles) {
  WithWatchdog([] {
    auto root = NewRoot();
    auto looper = root->Inject<Looper>();
    root->Start();
    constexpr int kCycles = 50;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
      ASSERT_TRUE(tarq_test::EventuallyTrue([&] { return looper->runs == cycle; })) << "cycle " << cycle;
      EXPECT_FALSE(looper->IsCompleted());
      looper->Stop(cycle % 2 == 0);
      looper->Wait();
      EXPECT_TRUE(looper->IsCompleted());
      EXPECT_EQ(looper->inside, 0);
      if (cycle < kCycles) {
        EXPECT_TRUE(root->StartRunnable(*looper));
      }
    }
    EXPECT_EQ(looper->runs, kCycles);
    EXPECT_EQ(looper->onStops, kCycles);
    EXPECT_EQ(looper->mostInside, 1);
    root->Shutdown(true);
  });
}

// Stops and starts from several threads at once: runs never overlap, every start that follows
// the last stop leaves exactly one run going, and each wait ends.
TEST(RunnableRestartTest, StopsRacingStarts) {
  WithWatchdog(
      [] {
        auto root = NewRoot();
        auto looper = root->Inject<Looper>();
        root->Start();
        for (int round = 0; round < 200; ++round) {
          Gate go;
          std::vector<std::thread> racers;
          for (int i = 0; i < 4; ++i) {
            racers.emplace_back([&, i] {
              EXPECT_TRUE(go.Wait());
              if (i % 2 == 0) {
                looper->Stop(i == 0);
              } else {
                root->StartRunnable(*looper);
              }
            });
          }
          go.Open();
          for (std::thread& t : racers) {
            t.join();
          }
          // Whatever the order, a start after the race leaves exactly one run going.
          root->StartRunnable(*looper);
          root->StartRunnable(*looper);
          EXPECT_FALSE(looper->ShouldStop());
          ASSERT_TRUE(tarq_test::EventuallyTrue([&] { return looper->inside == 1; })) << "round " << round;
        }
        EXPECT_EQ(looper->mostInside, 1);
        root->Shutdown(true);
        looper->Wait();
        EXPECT_TRUE(looper->IsCompleted());
        EXPECT_EQ(looper->inside, 0);
      },
      std::chrono::seconds(60));
}

// A stop of a run that is already over, racing the start of the next run, either comes first
// (and the new run goes on, holding its token) or stops the new run: it never releases the new
// run's token while leaving that run going.
TEST(RunnableRestartTest, LateStopRacingARestartNeverTakesTheNewRunsToken) {
  WithWatchdog(
      [] {
        for (int round = 0; round < 500; ++round) {
          Holder holder;
          holder.Start(std::make_shared<CoreObject>());
          holder.Stop(false);
          auto token = std::make_shared<CoreObject>();
          std::weak_ptr<CoreObject> watched = token;
          Gate go;
          std::thread starter([&] {
            EXPECT_TRUE(go.Wait());
            holder.Start(std::move(token));
          });
          std::thread stopper([&] {
            EXPECT_TRUE(go.Wait());
            holder.Stop(false);
          });
          go.Open();
          starter.join();
          stopper.join();
          ASSERT_EQ(holder.ShouldStop(), watched.expired()) << "round " << round;
        }
      },
      std::chrono::seconds(60));
}

// A context's shutdown racing a restart: the context always ends with every run stopped and its
// token released, never with a run begun after its shutdown.
TEST(RunnableRestartTest, ShutdownRacingARestartLeavesNothingRunning) {
  WithWatchdog(
      [] {
        for (int round = 0; round < 200; ++round) {
          auto root = NewRoot();
          auto looper = root->Inject<Looper>();
          root->Start();
          looper->Stop(true);
          Gate go;
          std::thread starter([&] {
            EXPECT_TRUE(go.Wait());
            root->StartRunnable(*looper);
          });
          go.Open();
          root->Shutdown(false);
          starter.join();
          ASSERT_TRUE(root->WaitFor(5s)) << "round " << round;
          looper->Wait();
          EXPECT_TRUE(looper->IsCompleted());
          EXPECT_FALSE(root->StartRunnable(*looper));
        }
      },
      std::chrono::seconds(60));
}

// A start from the thread's own run, after that run was told to stop, could never return: it is
// refused loudly instead. A start from the running thread itself changes nothing.
TEST(RunnableRestartTest, StartFromTheEndingRunsOwnThreadIsRefused) {
  WithWatchdog([] {
    auto root = NewRoot();
    auto worker = root->Inject<Worker>();
    root->Start();
    std::atomic<int> refused{0};
    Gate done;
    worker->Post([&] {
      EXPECT_TRUE(worker->IsCurrentThread());
      worker->Start(root->IncrementOutstandingThreadCount());  // running: nothing happens
      worker->Stop(false);
      try {
        worker->Start(root->IncrementOutstandingThreadCount());
      } catch (const injectory_error&) {
        ++refused;
      }
      done.Open();
    });
    ASSERT_TRUE(done.Wait());
    worker->Wait();
    EXPECT_EQ(refused, 1);
    EXPECT_FALSE(worker->IsCurrentThread());
    root->Shutdown(true);
  });
}

// After a restart the worker runs what is posted to it, in order and with its dispatch limit;
// what was posted while it was stopped, and delayed closures of the run before, never run.
TEST(RunnableRestartTest, WorkerRunsQueuedWorkAfterRestart) {
  WithWatchdog([] {
    auto root = NewRoot();
    auto worker = root->Inject<Worker>();
    worker->SetDispatchLimit(2);
    root->Start();
    std::atomic<long> destroyed{0};
    std::atomic<int> stale{0};
    DelayedDispatch(*worker, std::chrono::steady_clock::now() + 1h).Post([&stale] { ++stale; });
    worker->Stop(true);
    worker->Wait();
    worker->Post([&stale, token = CountedToken(destroyed)] { ++stale; });  // stopped: dropped

    for (int cycle = 0; cycle < 3; ++cycle) {
      SCOPED_TRACE(cycle);
      ASSERT_TRUE(root->StartRunnable(*worker));
      Journal journal;
      Gate entered, release;
      worker->Post([&] {
        entered.Open();
        EXPECT_TRUE(release.Wait());
        journal.Add(0);
      });
      ASSERT_TRUE(entered.Wait());
      worker->Post([&journal] { journal.Add(1); });
      worker->Post([&journal] { journal.Add(2); });  // beyond the limit of 2: dropped
      release.Open();
      worker->Barrier();
      EXPECT_EQ(journal.Get(), (std::vector<int>{0, 1}));
      worker->Stop(cycle % 2 == 0);
      worker->Wait();
    }
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(destroyed, 1);
    root->Shutdown(true);
  });
}

// Reopening an aborted queue deletes, unrun, what it still held (closures queued after the
// abort, delayed closures) and accepts posts again up to the limit last set.
TEST(RunnableRestartTest, ReopenedQueueStartsEmptyWithItsLimit) {
  ReopenableQueue queue;
  queue.SetDispatchLimit(3);
  std::atomic<long> destroyed{0};
  std::atomic<int> ran{0};
  queue.Post([&ran, token = CountedToken(destroyed)] { ++ran; });
  DelayedDispatch(queue, std::chrono::steady_clock::now() - 1s).Post([&ran, token = CountedToken(destroyed)] {
    ++ran;
  });
  DelayedDispatch(queue, std::chrono::steady_clock::now() + 1h).Post([&ran, token = CountedToken(destroyed)] {
    ++ran;
  });
  queue.Abort();
  EXPECT_EQ(destroyed, 1);
  queue.SetDispatchLimit(4);  // taken when reopened
  queue.Reopen();
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(queue.DispatchAll(), 0u);
  for (int i = 0; i < 5; ++i)
    queue.Post([&ran] { ++ran; });
  EXPECT_EQ(queue.DispatchAll(), 4u);
  EXPECT_EQ(ran, 4);
  EXPECT_TRUE(queue.Barrier(0s));
}
