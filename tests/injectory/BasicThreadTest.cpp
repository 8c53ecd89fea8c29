#include "injectory/BasicThread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "injectory/CoreContext.h"
#include "injectory/ExceptionFilter.h"
#include "injectory/InjectoryError.h"
#include "tests/injectory/ContextTestUtil.h"
#include "tests/injectory/ThreadTestUtil.h"

using namespace std::chrono_literals;
using tarq_test::Gate;
using tarq_test::NewRoot;
using tarq_test::WithWatchdog;

namespace {

std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A thread whose body is given by the test, and which records how it was told to stop.
class TestThread : public BasicThread {
public:
  using Body = std::function<void(TestThread&)>;
  explicit TestThread(const char* name = nullptr, Body body = {}) : BasicThread(name), body_(std::move(body)) {}

  std::atomic<int> stopRequests{0};
  std::atomic<int> onStops{0};
  std::atomic<bool> stoppedGracefully{false};

  using BasicThread::WaitForCompletionFor;

protected:
  void Run() override {
    if (body_)
      body_(*this);
  }
  void OnStop(bool graceful) override {
    ++onStops;
    stoppedGracefully = graceful;
    BasicThread::OnStop(graceful);
  }
  void OnStopRequested() override { ++stopRequests; }

private:
  Body body_;
};

// Runs until told to stop.
void RunUntilStopped(TestThread& self) {
  while (!self.SleepFor(1s)) {
  }
}

// A second thread type: a context holds one member per type.
class OtherTestThread : public TestThread {
public:
  using TestThread::TestThread;
};

// A thread whose operating-system thread cannot be created.
class Unlaunchable : public TestThread {
protected:
  std::thread MakeThread(std::function<void()>) override {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
};

// Holds its start back until a stop request has been heard, so that the stop lands between the
// runnable's own checks and the launch of the thread.
class StopOvertakesStart : public TestThread {
public:
  using TestThread::TestThread;
  Gate startEntered;

protected:
  bool OnStart() override {
    startEntered.Open();
    EXPECT_TRUE(stopHeard_.Wait());
    return TestThread::OnStart();
  }
  void OnStopRequested() override {
    stopHeard_.Open();
    TestThread::OnStopRequested();
  }

private:
  Gate stopHeard_;
};

struct ChildMarker {};
struct ReidentifyMarker {};

class CountingFilter : public CoreObject, public ExceptionFilter {
public:
  void OnThreadException() override { ++seen; }
  std::atomic<int> seen{0};
};

}  // namespace

// Start runs the thread once per run; the first Stop of a run decides `graceful`, later ones
// change nothing; a start after the stop begins a new run.
TEST(BasicThreadTest, StartsOncePerRunAndStopsOnceWithTheFirstGracefulValue) {
  WithWatchdog([] {
    auto root = NewRoot();
    std::atomic<int> runs{0};
    auto thread = root->Inject<TestThread>(nullptr, [&runs](TestThread& self) {
      ++runs;
      RunUntilStopped(self);
    });
    root->Start();
    thread->Start(root->IncrementOutstandingThreadCount());  // a second start does nothing
    thread->Stop(true);
    thread->Stop(false);
    thread->Wait();
    EXPECT_TRUE(thread->IsCompleted());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(thread->onStops, 1);
    EXPECT_EQ(thread->stopRequests, 1);
    EXPECT_TRUE(thread->stoppedGracefully);
    thread->Start(root->IncrementOutstandingThreadCount());  // a start after the stop runs again
    thread->Start(root->IncrementOutstandingThreadCount());  // but only once
    thread->Stop(false);
    thread->Stop(true);
    thread->Wait();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(thread->onStops, 2);
    EXPECT_FALSE(thread->stoppedGracefully);
    root->Shutdown(true);
  });
}

// However many threads stop it at once, OnStop and OnStopRequested run exactly once.
TEST(BasicThreadTest, ConcurrentStopsRunOnStopOnce) {
  WithWatchdog([] {
    for (int round = 0; round < 20; ++round) {
      auto root = NewRoot();
      auto thread = root->Inject<TestThread>(nullptr, RunUntilStopped);
      root->Start();
      Gate go;
      std::vector<std::thread> stoppers;
      for (int i = 0; i < 8; ++i)
        stoppers.emplace_back([&, i] {
          EXPECT_TRUE(go.Wait());
          thread->Stop(i % 2 == 0);
        });
      go.Open();
      for (std::thread& t : stoppers)
        t.join();
      thread->Wait();
      EXPECT_EQ(thread->onStops, 1);
      EXPECT_EQ(thread->stopRequests, 1);
      root->Shutdown(true);
    }
  });
}

// Start racing a stop, and runs so short that the thread's own clean-up races its creation:
// once Wait returns, the body is over, and nothing is left running or leaked.
TEST(BasicThreadTest, ShortRunsRacingStopsAreWaitedFor) {
  WithWatchdog([] {
    std::atomic<int> inside{0};
    for (int round = 0; round < 100; ++round) {
      auto root = NewRoot();
      auto thread = root->Inject<TestThread>(nullptr, [&inside](TestThread&) {
        ++inside;
        std::this_thread::yield();
        --inside;
      });
      Gate go;
      std::thread stopper([&] {
        EXPECT_TRUE(go.Wait());
        thread->Stop(round % 2 == 0);
      });
      go.Open();
      root->Start();
      stopper.join();
      thread->Wait();
      EXPECT_TRUE(thread->IsCompleted());
      EXPECT_EQ(inside, 0) << "round " << round;
      root->Shutdown(true);
    }
  });
}

// A stop that overtakes the launch of the thread wins: no thread starts after the stop has let
// every wait end.
TEST(BasicThreadTest, StopOvertakingTheLaunchPreventsIt) {
  WithWatchdog([] {
    auto root = NewRoot();
    std::atomic<int> runs{0};
    auto thread = root->Inject<StopOvertakesStart>(nullptr, [&runs](TestThread&) {
      ++runs;
      std::this_thread::sleep_for(100ms);
    });
    std::thread starter([&] { root->Start(); });
    ASSERT_TRUE(thread->startEntered.Wait());
    thread->Stop(false);  // completes the unlaunched thread, then waits for the start to finish
    starter.join();
    thread->Wait();
    root->Shutdown(true);
    EXPECT_TRUE(root->WaitFor(5s));  // a launched thread would hold the context's token
    EXPECT_EQ(runs, 0);
  });
}

// The completion wait gets what is left of the time limit, not the whole limit again: the thread
// is stopped 900 ms into a 1 s wait and finishes winding down at about 1.45 s, after the limit
// but well before the 1.9 s a second full limit would reach, so only the wrong wait sees it end.
TEST(BasicThreadTest, WaitForSpendsOneTimeLimitInTotal) {
  WithWatchdog([] {
    auto root = NewRoot();
    Gate woundDown;
    auto thread = root->Inject<TestThread>(nullptr, [&woundDown](TestThread& self) {
      while (!self.ShouldStop())
        std::this_thread::sleep_for(1ms);
      woundDown.Wait(std::chrono::seconds(8));  // slow to wind down
    });
    root->Start();
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
      std::this_thread::sleep_until(start + 900ms);
      thread->Stop(true);
      std::this_thread::sleep_until(start + 1450ms);
      woundDown.Open();
    });
    EXPECT_FALSE(thread->WaitFor(1s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    stopper.join();
    EXPECT_TRUE(thread->WaitFor(5s));
    root->Shutdown(true);
  });
}

TEST(BasicThreadTest, StopBeforeStartCompletesWithoutAThread) {
  WithWatchdog([] {
    auto root = NewRoot();
    std::atomic<int> runs{0};
    auto thread = root->Inject<TestThread>(nullptr, [&runs](TestThread&) { ++runs; });
    thread->Stop(false);
    EXPECT_TRUE(thread->IsCompleted());
    EXPECT_EQ(thread->stopRequests, 1);
    thread->Wait();  // returns at once
    root->Start();   // the stopped runnable stays unstarted
    root->Shutdown(true);
    EXPECT_EQ(runs, 0);
  });
}

// Whatever escapes Run stays on the thread: an aborted wait is a normal end, anything else is
// offered to the filters up the tree and shuts the thread's context down gracefully.
TEST(BasicThreadTest, ExceptionsEscapingRun) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    bool withFilter;
    bool shutsDown;
  };
  const std::vector<Case> cases = {
      {"dispatch_aborted_exception", [] { throw dispatch_aborted_exception("queue closed"); }, true, false},
      {"injectory_error", [] { throw injectory_error("framework refusal"); }, true, true},
      {"std::runtime_error", [] { throw std::runtime_error("plain failure"); }, true, true},
      {"int", [] { throw 7; }, true, true},
      {"std::runtime_error, no filter anywhere", [] { throw std::runtime_error("plain failure"); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithWatchdog([&c] {
      auto root = NewRoot();
      auto child = tarq_test::NewChild<ChildMarker>(root);
      std::shared_ptr<CountingFilter> filter;
      if (c.withFilter) {
        filter = std::make_shared<CountingFilter>();
        tarq_test::AddAsMember(root, filter);  // an ancestor's filter sees the child's failures
      }
      auto bystander = child->Inject<TestThread>(nullptr, RunUntilStopped);
      auto thread = child->Inject<OtherTestThread>("Thrower", [&c](TestThread&) { c.thrower(); });
      root->Start();
      child->Start();
      ASSERT_TRUE(thread->WaitForCompletionFor(5s));
      if (c.shutsDown) {
        EXPECT_TRUE(child->WaitFor(5s));  // shut down, and every thread of it has ended
        EXPECT_EQ(child->GetState(), ContextState::Shutdown);
        EXPECT_TRUE(bystander->stoppedGracefully);
        EXPECT_EQ(root->GetState(), ContextState::Running);
      } else {
        EXPECT_EQ(child->GetState(), ContextState::Running);
        EXPECT_FALSE(bystander->ShouldStop());
      }
      if (filter) {
        EXPECT_EQ(filter->seen, c.shutsDown ? 1 : 0);
      }
      root->Shutdown(true);
    });
  }
}

TEST(BasicThreadTest, SleepForWakesWhenToldToStop) {
  WithWatchdog([] {
    auto root = NewRoot();
    std::promise<std::pair<bool, std::chrono::nanoseconds>> quiet, stopped;
    Gate sleeping;
    auto thread = root->Inject<TestThread>(nullptr, [&](TestThread& self) {
      auto start = std::chrono::steady_clock::now();
      bool r = self.SleepFor(30ms);
      quiet.set_value({r, std::chrono::steady_clock::now() - start});
      sleeping.Open();
      start = std::chrono::steady_clock::now();
      r = self.SleepFor(1h);
      stopped.set_value({r, std::chrono::steady_clock::now() - start});
    });
    root->Start();
    const auto [quietResult, quietTime] = quiet.get_future().get();
    EXPECT_FALSE(quietResult);
    EXPECT_GE(quietTime, 30ms);
    ASSERT_TRUE(sleeping.Wait());
    std::this_thread::sleep_for(20ms);
    root->Shutdown(false);
    const auto [stopResult, stopTime] = stopped.get_future().get();
    EXPECT_TRUE(stopResult);
    EXPECT_LT(stopTime, 1h);  // the watchdog bounds it far tighter
    root->Wait();
    EXPECT_TRUE(thread->SleepFor(1h));  // after the stop a sleep returns at once
  });
}

TEST(BasicThreadTest, WaitUntilAndStatusUpdates) {
  WithWatchdog([] {
    auto root = NewRoot();
    std::atomic<bool> flag{false};
    std::promise<std::string> outcome;
    Gate first;
    auto thread = root->Inject<TestThread>(nullptr, [&](TestThread& self) {
      self.WaitUntil([] { return true; });  // already true: returns at once
      self.WaitUntil([&] { return flag.load(); });
      first.Open();
      try {
        self.WaitUntil([] { return false; });
        outcome.set_value("(returned)");
      } catch (const dispatch_aborted_exception& e) {
        outcome.set_value(e.what());
      }
    });
    root->Start();
    std::this_thread::sleep_for(10ms);
    thread->PerformStatusUpdate([&] { flag = true; });
    ASSERT_TRUE(first.Wait());
    root->Shutdown(true);
    EXPECT_EQ(outcome.get_future().get(), "Thread was stopped before the function returned true");
    // Once stopped, even a predicate that holds throws.
    EXPECT_THROW(thread->WaitUntil([] { return true; }), dispatch_aborted_exception);
  });
}

TEST(BasicThreadTest, NamedThreadNamesItselfBeforeRun) {
  WithWatchdog([] {
    auto root = NewRoot();
    std::promise<std::string> named, unnamed;
    const std::string starterName = CurrentThreadName();
    root->Inject<TestThread>("TarqWorker", [&](TestThread&) { named.set_value(CurrentThreadName()); });
    root->Inject<OtherTestThread>(nullptr, [&](TestThread&) { unnamed.set_value(CurrentThreadName()); });
    root->Start();
    EXPECT_EQ(named.get_future().get(), "TarqWorker");
    EXPECT_EQ(unnamed.get_future().get(), starterName);  // left as the system made it
    root->Shutdown(true);
  });
}

// Each thread ends up with its own name, not the caller's, whoever calls.
TEST(BasicThreadTest, ReidentifyThreadsNamesEachThreadItself) {
  WithWatchdog([] {
    auto global = CoreContext::GlobalContext();
    auto ctx = tarq_test::NewChild<ReidentifyMarker>(global);
    Gate renamed1, renamed2, reidentified;
    std::promise<std::string> name1, name2;
    auto body = [&reidentified](Gate& renamed, std::promise<std::string>& name) {
      return [&](TestThread&) {
        pthread_setname_np(pthread_self(), "scrambled");
        renamed.Open();
        EXPECT_TRUE(reidentified.Wait());
        name.set_value(CurrentThreadName());
      };
    };
    ctx->Inject<TestThread>("TarqOne", body(renamed1, name1));
    ctx->Inject<OtherTestThread>("TarqTwo", body(renamed2, name2));
    global->Start();
    ctx->Start();
    ASSERT_TRUE(renamed1.Wait());
    ASSERT_TRUE(renamed2.Wait());
    const std::string callerName = CurrentThreadName();
    BasicThread::ReidentifyThreads();
    reidentified.Open();
    EXPECT_EQ(name1.get_future().get(), "TarqOne");
    EXPECT_EQ(name2.get_future().get(), "TarqTwo");
    EXPECT_EQ(CurrentThreadName(), callerName);
    ctx->Shutdown(true);
    global->Shutdown(true);
    GlobalCoreContext::Release();
  });
}

// The times are the calling thread's, not the whole process's.
TEST(BasicThreadTest, GetThreadTimesReportsTheCallingThread) {
  WithWatchdog([] {
    auto root = NewRoot();
    auto thread = root->Inject<TestThread>();
    std::chrono::milliseconds busyKernel{}, busyUser{};
    std::thread busy([&] {
      // Burn 200 ms of this thread's own processor time (or give up after 5 s of wall time).
      const auto giveUp = std::chrono::steady_clock::now() + 5s;
      volatile unsigned long sink = 0;
      do {
        for (int i = 0; i < 100000; ++i)
          sink = sink + i;
        thread->GetThreadTimes(busyKernel, busyUser);
      } while (busyKernel + busyUser < 200ms && std::chrono::steady_clock::now() < giveUp);
    });
    busy.join();
    EXPECT_GE(busyKernel + busyUser, 200ms);
    std::chrono::milliseconds kernel{}, user{};
    thread->GetThreadTimes(kernel, user);
    EXPECT_LT(kernel + user, busyKernel + busyUser);
  });
}

// A thread whose creation fails gives its token back and counts as completed, so the context's
// shutdown and every wait end; the caller hears of the failure.
TEST(BasicThreadTest, FailedThreadCreationReleasesTheToken) {
  WithWatchdog([] {
    auto root = NewRoot();
    auto thread = root->Inject<Unlaunchable>();
    EXPECT_THROW(root->Start(), std::system_error);
    EXPECT_TRUE(thread->IsCompleted());
    EXPECT_TRUE(thread->ShouldStop());
    EXPECT_TRUE(thread->WaitFor(1s));
    root->Shutdown(false);
    EXPECT_TRUE(root->WaitFor(5s));
  });
}

// A context owned only by its thread's token is destroyed by that thread when the run ends; the
// thread object goes with it, on its own thread, before the body has finished its bookkeeping.
TEST(BasicThreadTest, ThreadMayDestroyItsOwnContext) {
  WithWatchdog([] {
    Gate finish;
    std::weak_ptr<CoreContext> weakContext;
    std::weak_ptr<TestThread> weakThread;
    std::promise<std::thread::id> destroyedOn;
    std::thread::id runner;
    {
      auto root = NewRoot();
      auto thread = root->Inject<TestThread>("SelfEnding", [&](TestThread&) {
        runner = std::this_thread::get_id();
        EXPECT_TRUE(finish.Wait());
      });
      root->AddTeardownListener([&] { destroyedOn.set_value(std::this_thread::get_id()); });
      weakContext = root;
      weakThread = thread;
      root->Start();
    }
    EXPECT_FALSE(weakContext.expired());  // the running thread's token holds it
    finish.Open();
    const std::thread::id on = destroyedOn.get_future().get();
    EXPECT_NE(on, std::this_thread::get_id());
    EXPECT_EQ(on, runner);
    EXPECT_TRUE(tarq_test::EventuallyTrue([&] { return weakContext.expired() && weakThread.expired(); }));
  });
}
