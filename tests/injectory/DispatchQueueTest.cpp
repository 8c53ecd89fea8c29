#include "injectory/DispatchQueue.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "injectory/InjectoryError.h"
#include "tests/injectory/ContextTestUtil.h"
#include "tests/injectory/ThreadTestUtil.h"

using namespace std::chrono_literals;
using tarq_test::CountedToken;
using tarq_test::Gate;
using tarq_test::Journal;
using tarq_test::WithWatchdog;

namespace {

// Consumes a queue on its own thread until destroyed.
class Consumer {
public:
  explicit Consumer(DispatchQueue& queue)
      : thread_([this, &queue] {
          while (!stop_)
            queue.WaitForWorkFor(std::chrono::milliseconds(5));
        }) {}
  ~Consumer() {
    stop_ = true;
    thread_.join();
  }

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string AbortText(const std::function<void()>& call) {
  try {
    call();
  } catch (const dispatch_aborted_exception& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace

// The pending limit counts queued closures and the one that is running; posts at the limit are
// dropped silently and room comes back only once a closure has finished.
TEST(DispatchQueueTest, PendingLimitCountsQueuedAndRunningClosures) {
  for (const std::uint32_t limit : {1024u, 64u}) {
    SCOPED_TRACE(limit);
    WithWatchdog([limit] {
      DispatchQueue queue;
      if (limit != DispatchQueue::DefaultDispatchLimit)
        queue.SetDispatchLimit(limit);
      Journal journal;
      Gate entered, release;
      queue.Post([&] {
        entered.Open();
        ASSERT_TRUE(release.Wait());
        journal.Add(0);
      });
      for (std::uint32_t i = 1; i < limit; ++i)
        queue.Post([&journal, i] { journal.Add(static_cast<int>(i)); });
      queue.Post([&] { journal.Add(-1); });  // one past the limit: dropped

      std::thread consumer([&] { queue.DispatchOne(); });
      ASSERT_TRUE(entered.Wait());
      queue.Post([&] { journal.Add(-2); });  // the blocked closure still counts: dropped
      release.Open();
      consumer.join();

      queue.Post([&] { journal.Add(-3); });  // one finished, so one more fits
      queue.Post([&] { journal.Add(-4); });  // and that fills the queue again
      EXPECT_EQ(queue.DispatchAll(), limit);

      std::vector<int> expected;
      for (std::uint32_t i = 0; i < limit; ++i)
        expected.push_back(static_cast<int>(i));
      expected.push_back(-3);
      EXPECT_EQ(journal.Get(), expected);
    });
  }
}

TEST(DispatchQueueTest, ClosuresRunInPostingOrderAndSelfPostsGoLast) {
  DispatchQueue queue;
  Journal journal;
  queue.Post([&] { journal.Add(1); });
  queue.Post([&] {
    journal.Add(2);
    queue.Post([&] { journal.Add(6); });
  });
  for (int id : {3, 4, 5})
    queue.Post([&journal, id] { journal.Add(id); });
  EXPECT_EQ(queue.DispatchAll(), 6u);
  EXPECT_EQ(journal.Get(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(queue.DispatchOne());
}

// Delayed closures, even overdue ones, start only after the ready ones, earliest due first, and
// the consumer's wait never runs a delayed closure while ready work remains.
TEST(DispatchQueueTest, DelayedClosuresNeverOvertakeReadyOnes) {
  DispatchQueue queue;
  Journal journal;
  const auto now = std::chrono::steady_clock::now();
  DelayedDispatch(queue, now - 1ms).Post([&] { journal.Add(11); });
  DelayedDispatch(queue, now - 2ms).Post([&] { journal.Add(10); });
  DelayedDispatch(queue, now + 1h).Post([&] { journal.Add(99); });  // never due here
  queue.Post([&] { journal.Add(1); });
  queue.Post([&] {
    journal.Add(2);
    queue.Post([&] { journal.Add(3); });
  });

  // WaitForWork: the ready closures come first, including one posted while they run.
  for (int i = 0; i < 3; ++i)
    queue.WaitForWork();
  EXPECT_EQ(journal.Get(), (std::vector<int>{1, 2, 3}));
  // Then the overdue delayed ones, earliest due first.
  queue.WaitForWork();
  queue.WaitForWork();
  EXPECT_EQ(journal.Get(), (std::vector<int>{1, 2, 3, 10, 11}));
  EXPECT_EQ(queue.DispatchAll(), 0u);

  // DispatchOne promotes due closures behind the ready ones as well.
  DelayedDispatch(queue, std::chrono::steady_clock::now() - 1ms).Post([&] { journal.Add(21); });
  queue.Post([&] { journal.Add(20); });
  EXPECT_EQ(queue.DispatchAll(), 2u);
  EXPECT_EQ(journal.Get(), (std::vector<int>{1, 2, 3, 10, 11, 20, 21}));
}

TEST(DispatchQueueTest, IdleConsumerWakesForDelayedClosureWhenDue) {
  WithWatchdog([] {
    DispatchQueue queue;
    std::atomic<bool> ran{false};
    const auto start = std::chrono::steady_clock::now();
    // Added while the consumer already waits: the new earliest due time must shorten its wait,
    // or the consumer sleeps out its hour and the watchdog fails the test.
    std::thread consumer([&] { EXPECT_TRUE(queue.WaitForWorkFor(std::chrono::hours(1))); });
    std::this_thread::sleep_for(20ms);
    DelayedDispatch(queue, std::chrono::steady_clock::now() + 1ms).Post([&] { ran = true; });
    consumer.join();
    EXPECT_TRUE(ran);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 21ms);

    // Nothing ready, nothing due: a timed wait reports the time-out.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.WaitForWorkFor(10ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 10ms);
  });
}

// Very long time limits saturate instead of wrapping into the past.
TEST(DispatchQueueTest, HugeTimeLimitsWaitInsteadOfExpiring) {
  WithWatchdog([] {
    DispatchQueue queue;
    std::atomic<bool> ran{false};
    std::thread producer([&] {
      std::this_thread::sleep_for(20ms);
      queue.Post([&] { ran = true; });
    });
    EXPECT_TRUE(queue.WaitForWorkFor(std::chrono::milliseconds::max()));
    EXPECT_TRUE(ran);
    producer.join();

    Gate release;
    queue.Post([&] { ASSERT_TRUE(release.Wait()); });
    Consumer consumer(queue);
    std::thread opener([&] {
      std::this_thread::sleep_for(20ms);
      release.Open();
    });
    EXPECT_TRUE(queue.Barrier(std::chrono::nanoseconds::max()));
    EXPECT_TRUE(release.IsOpen());
    opener.join();
  });
}

// A throwing closure's exception leaves the consuming call, after the closure was deleted and
// stopped counting against the limit.
TEST(DispatchQueueTest, ExceptionFromClosureLeavesAfterClosureIsReleased) {
  for (const bool viaWait : {false, true}) {
    SCOPED_TRACE(viaWait ? "WaitForWork" : "DispatchOne");
    DispatchQueue queue;
    queue.SetDispatchLimit(1);
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    queue.Post([held] { throw std::runtime_error("closure failed"); });
    held.reset();
    if (viaWait)
      EXPECT_THROW(queue.WaitForWork(), std::runtime_error);
    else
      EXPECT_THROW(queue.DispatchOne(), std::runtime_error);
    EXPECT_TRUE(watch.expired());
    bool ran = false;
    queue.Post([&] { ran = true; });  // room for one again
    EXPECT_EQ(queue.DispatchAll(), 1u);
    EXPECT_TRUE(ran);
  }
}

// Closures still queued when the queue goes are deleted unrun.
TEST(DispatchQueueTest, DestroyingQueueDeletesReadyAndDelayedClosuresUnrun) {
  auto capture = std::make_shared<int>(0);
  bool ran = false;
  {
    DispatchQueue queue;
    queue.Post([capture, &ran] { ran = true; });
    DelayedDispatch(queue, std::chrono::steady_clock::now() - 1ms).Post([capture, &ran] { ran = true; });
    EXPECT_EQ(capture.use_count(), 3);
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(capture.use_count(), 1);
}

TEST(DispatchQueueTest, AbortIsFinal) {
  WithWatchdog([] {
    DispatchQueue queue;
    std::atomic<int> ran{0};
    auto capture = std::make_shared<int>(0);
    for (int i = 0; i < 10; ++i)
      queue.Post([&ran, capture] { ++ran; });
    queue.Abort();
    EXPECT_EQ(capture.use_count(), 1);  // the ten were deleted unrun
    queue.Post([&ran] { ++ran; });
    queue.SetDispatchLimit(100);  // cannot reopen an aborted queue
    queue.Post([&ran] { ++ran; });
    EXPECT_EQ(queue.DispatchAll(), 0u);
    EXPECT_EQ(ran, 0);

    // Delayed closures are still accepted, and run by DispatchAll once due.
    DelayedDispatch(queue, std::chrono::steady_clock::now() - 1ms).Post([&ran] { ++ran; });
    EXPECT_EQ(queue.DispatchAll(), 1u);
    EXPECT_EQ(ran, 1);
  });
}

// Each wait and barrier reports an abort with its own text.
TEST(DispatchQueueTest, AbortTextsOfWaitsAndBarriers) {
  WithWatchdog([] {
    struct Case {
      const char* name;
      bool abortFirst;  // abort before the call, or while it waits
      std::function<void(DispatchQueue&)> call;
      const char* text;
    };
    const std::vector<Case> cases = {
        {"WaitForWork", true, [](DispatchQueue& q) { q.WaitForWork(); },
         "Dispatch queue was aborted prior to waiting for an event"},
        {"WaitForWorkFor", true, [](DispatchQueue& q) { q.WaitForWorkFor(1000ms); },
         "Dispatch queue was aborted prior to waiting for an event"},
        {"WaitForWork", false, [](DispatchQueue& q) { q.WaitForWork(); },
         "Dispatch queue was aborted while waiting for an event"},
        {"WaitForWorkFor", false, [](DispatchQueue& q) { q.WaitForWorkFor(5000ms); },
         "Dispatch queue was aborted while waiting for an event"},
        {"Barrier()", true, [](DispatchQueue& q) { q.Barrier(); },
         "Dispatch queue was aborted while a barrier was invoked"},
        {"Barrier()", false, [](DispatchQueue& q) { q.Barrier(); },
         "Dispatch queue was aborted while a barrier was invoked"},
        {"Barrier(timeout)", true, [](DispatchQueue& q) { q.Barrier(0ns); },
         "Dispatch queue was aborted before a timed wait was attempted"},
        {"Barrier(timeout)", false, [](DispatchQueue& q) { q.Barrier(5s); },
         "Dispatch queue was aborted during a timed wait"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (c.abortFirst ? " after abort" : " during abort"));
      DispatchQueue queue;
      queue.Post([] {});  // pending work, so that barriers have to wait
      if (c.abortFirst) {
        queue.Abort();
        EXPECT_EQ(AbortText([&] { c.call(queue); }), c.text);
        continue;
      }
      if (std::string(c.name).rfind("WaitForWork", 0) == 0)
        queue.DispatchAll();  // the consumer must find nothing and wait
      std::promise<std::string> result;
      Gate calling;
      std::thread waiter([&] {
        calling.Open();
        result.set_value(AbortText([&] { c.call(queue); }));
      });
      ASSERT_TRUE(calling.Wait());
      std::this_thread::sleep_for(50ms);  // let the call reach its wait
      queue.Abort();
      waiter.join();
      EXPECT_EQ(result.get_future().get(), c.text);
    }
    EXPECT_STREQ(dispatch_aborted_exception().what(), "Dispatch queue aborted");
  });
}

// Closures dropped by an abort (or by a full queue, or after running) are destroyed with the
// queue lock released: their captures may call back into the queue.
TEST(DispatchQueueTest, ClosuresAreDestroyedOutsideTheQueueLock) {
  struct PostsOnDestruction {
    DispatchQueue* queue;
    std::atomic<int>* destroyed;
    ~PostsOnDestruction() {
      queue->Post([] {});
      queue->SetDispatchLimit(8);
      ++*destroyed;
    }
  };
  WithWatchdog([] {
    std::atomic<int> destroyed{0};
    DispatchQueue queue;
    queue.SetDispatchLimit(2);
    queue.Post([p = std::make_shared<PostsOnDestruction>(&queue, &destroyed)] {});
    queue.Post([p = std::make_shared<PostsOnDestruction>(&queue, &destroyed)] {});
    queue.Abort();
    EXPECT_EQ(destroyed, 2);

    DispatchQueue running;
    running.Post([p = std::make_shared<PostsOnDestruction>(&running, &destroyed)] {});
    EXPECT_EQ(running.DispatchAll(), 2u);  // its destructor's post ran too
    EXPECT_EQ(destroyed, 3);
  });
}

TEST(DispatchQueueTest, TimedBarrier) {
  WithWatchdog([] {
    DispatchQueue queue;
    EXPECT_TRUE(queue.Barrier(0ns));  // nothing pending
    EXPECT_TRUE(queue.Barrier(1s));

    queue.Post([] {});
    EXPECT_FALSE(queue.Barrier(0ns));  // pending work, no time: nothing is queued
    EXPECT_EQ(queue.DispatchAll(), 1u);

    // With no consumer the barrier times out and leaves its sentinel, which runs harmlessly later.
    queue.Post([] {});
    EXPECT_FALSE(queue.Barrier(10ms));
    EXPECT_EQ(queue.DispatchAll(), 2u);

    Journal journal;
    for (int i = 0; i < 5; ++i)
      queue.Post([&journal, i] { journal.Add(i); });
    Consumer consumer(queue);
    EXPECT_TRUE(queue.Barrier(5s));
    EXPECT_EQ(journal.Get().size(), 5u);
  });
}

// A barrier is woken by its own sentinel, so a queue that never runs empty cannot hold it.
TEST(DispatchQueueTest, BarrierReturnsWhileQueueStaysBusy) {
  WithWatchdog([] {
    DispatchQueue queue;
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0};
    std::function<void()> spin = [&] {
      ++ran;
      if (!stop)
        queue.Post(spin);
    };
    queue.Post(spin);  // two closures that repost themselves keep the ready list non-empty
    queue.Post(spin);
    std::thread consumer([&] {
      while (!stop || queue.DispatchOne())
        queue.WaitForWorkFor(100ms);
    });
    ASSERT_TRUE(tarq_test::EventuallyTrue([&] { return ran > 100; }));
    const int before = ran;
    queue.Barrier();
    EXPECT_GE(ran, before + 1);  // a spinner queued before the barrier ran
    EXPECT_TRUE(queue.Barrier(5s));
    stop = true;
    consumer.join();
  });
}

// An untimed barrier on a full queue still queues its sentinel and waits for the queued work.
TEST(DispatchQueueTest, UntimedBarrierAtTheLimitWaitsForQueuedWork) {
  WithWatchdog([] {
    DispatchQueue queue;
    queue.SetDispatchLimit(64);
    std::atomic<int> ran{0};
    for (int i = 0; i < 64; ++i)
      queue.Post([&ran] { ++ran; });
    std::atomic<bool> done{false};
    std::thread consumer([&] {
      std::this_thread::sleep_for(20ms);
      while (!done)
        queue.WaitForWorkFor(5ms);
    });
    queue.Barrier();
    EXPECT_EQ(ran, 64);
    done = true;
    consumer.join();
  });
}

TEST(DispatchQueueTest, BarrierFromTheQueuesOwnThreadFailsLoudly) {
  WithWatchdog([] {
    DispatchQueue queue;
    std::vector<std::string> errors;
    queue.Post([&] {
      for (auto call :
           {std::function<void()>([&] { queue.Barrier(); }), std::function<void()>([&] { queue.Barrier(1s); })}) {
        try {
          call();
          errors.push_back("(returned)");
        } catch (const dispatch_aborted_exception&) {
          errors.push_back("(aborted)");
        } catch (const injectory_error&) {
          errors.push_back("refused");
        }
      }
    });
    queue.DispatchAll();
    EXPECT_EQ(errors, (std::vector<std::string>{"refused", "refused"}));
    // Another queue's closure may wait on this queue's barrier.
    DispatchQueue other;
    bool returned = false;
    other.Post([&] { returned = queue.Barrier(0ns); });
    other.DispatchAll();
    EXPECT_TRUE(returned);
  });
}

// Closure blocks are recycled between threads: producers allocate them, consumers free them, and
// threads that end hand their spare blocks back. Under many short-lived producers and consumers,
// every closure runs exactly once with its own captures, large closures included, and every
// capture is destroyed.
TEST(DispatchQueueTest, RecycledClosureBlocksAcrossManyThreads) {
  WithWatchdog(
      [] {
        constexpr int kQueues = 3, kProducers = 3, kPosts = 2000;
        auto captures = std::make_shared<int>(0);
        std::atomic<long> sum{0};
        std::atomic<int> runs{0};
        for (int round = 0; round < 4; ++round) {
          std::vector<std::unique_ptr<DispatchQueue>> queues;
          std::vector<std::thread> consumers;
          std::atomic<bool> producing{true};
          for (int q = 0; q < kQueues; ++q) {
            queues.push_back(std::make_unique<DispatchQueue>());
            queues.back()->SetDispatchLimit(kProducers * kPosts + 1);
          }
          for (int q = 0; q < kQueues; ++q)
            consumers.emplace_back([&, queue = queues[q].get()] {
              while (producing.load() || queue->DispatchOne())
                queue->WaitForWorkFor(1ms);
            });
          std::vector<std::thread> producers;
          for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&, p] {
              for (int i = 0; i < kPosts; ++i) {
                DispatchQueue& queue = *queues[(p + i) % kQueues];
                const long value = p * kPosts + i;
                if (i % 7 == 0) {
                  // Larger than a recycled block.
                  std::array<long, 16> big{};
                  big[15] = value;
                  queue.Post([&sum, &runs, big, captures] {
                    sum += big[15];
                    ++runs;
                  });
                } else {
                  queue.Post([&sum, &runs, value, captures] {
                    sum += value;
                    ++runs;
                  });
                }
              }
            });
          for (auto& t : producers)
            t.join();
          producing = false;
          for (auto& t : consumers)
            t.join();
          for (auto& queue : queues)
            queue->DispatchAll();
        }
        const long n = kProducers * kPosts;
        EXPECT_EQ(runs.load(), 4 * n);
        EXPECT_EQ(sum.load(), 4 * (n * (n - 1) / 2));
        EXPECT_EQ(captures.use_count(), 1) << "every capture was destroyed";
      },
      std::chrono::seconds(60));
}

// A consumer that runs dry watches for new work briefly before it sleeps. Posts landing at every
// point of that watch, one at a time with the poster waiting for each, must all wake it: a post
// between the end of the watch and the sleep has nobody else to wake the consumer, and the
// exchange would hang (the watchdog fails it). An abort ends the consumer's wait the same way.
TEST(DispatchQueueTest, PostsDuringTheIdleWatchAreNeverMissed) {
  WithWatchdog(
      [] {
        DispatchQueue queue;
        std::thread consumer([&] {
          try {
            for (;;)
              queue.WaitForWork();
          } catch (const dispatch_aborted_exception&) {
          }
        });
        std::mutex lock;
        std::condition_variable ran;
        int count = 0;
        for (int i = 0; i < 20000; ++i) {
          // Vary the moment of the post within and after the watch.
          for (int spin = 0; spin < (i % 50) * 20; ++spin)
            std::atomic_signal_fence(std::memory_order_seq_cst);
          queue.Post([&] {
            std::lock_guard<std::mutex> guard(lock);
            ++count;
            ran.notify_all();
          });
          std::unique_lock<std::mutex> guard(lock);
          ran.wait(guard, [&] { return count == i + 1; });
        }
        queue.Abort();
        consumer.join();
        EXPECT_EQ(count, 20000);
      },
      std::chrono::seconds(60));
}

namespace {

// Consumes a queue with WaitForWork, as a core thread does, until the queue is aborted.
std::thread AbortEndedConsumer(DispatchQueue& queue) {
  return std::thread([&queue] {
    try {
      for (;;)
        queue.WaitForWork();
    } catch (const dispatch_aborted_exception&) {
    }
  });
}

}  // namespace

// Several producers post at once and pause now and then, so that the consumer keeps running dry,
// watching and falling asleep while others post; each producer also adds delayed closures. Each
// producer's closures run in its posting order and every closure is destroyed exactly once (run,
// or dropped at the limit). With room for all, every closure runs, and each producer waits now
// and then for its latest closure to run: a post that fails to wake the consumer leaves them all
// waiting and fails the test. With a small limit, producers pass barriers instead (none may
// hang).
TEST(DispatchQueueTest, ManyPostersLoseNothingAndKeepTheirOrder) {
  WithWatchdog(
      [] {
        constexpr int kPosters = 4, kPosts = 3000, kDelayedEvery = 500;
        constexpr long kDelayed = kPosters * (kPosts / kDelayedEvery);
        for (const std::uint32_t limit : {std::uint32_t{kPosters * kPosts + 1}, std::uint32_t{16}}) {
          SCOPED_TRACE(limit);
          const bool roomForAll = limit > kPosters * kPosts;
          DispatchQueue queue;
          queue.SetDispatchLimit(limit);
          std::atomic<long> destroyed{0};
          std::atomic<long> delayedRan{0};
          std::atomic<int> orderErrors{0};
          std::array<std::atomic<int>, kPosters> ran{};
          // The last closure of each producer to run, guarded by `mutex` for the producers' waits.
          std::mutex mutex;
          std::condition_variable progress;
          std::array<int, kPosters> lastRun{};
          std::thread consumer = AbortEndedConsumer(queue);
          std::vector<std::thread> posters;
          for (int p = 0; p < kPosters; ++p)
            posters.emplace_back([&, p] {
              for (int i = 1; i <= kPosts; ++i) {
                queue.Post([&, p, i, token = CountedToken(destroyed)] {
                  std::lock_guard<std::mutex> lock(mutex);
                  if (lastRun[p] >= i)
                    ++orderErrors;
                  lastRun[p] = i;
                  ++ran[p];
                  progress.notify_all();
                });
                if (i % kDelayedEvery == 0)
                  DelayedDispatch(queue, std::chrono::steady_clock::now() + 100us)
                      .Post([&, token = CountedToken(destroyed)] { ++delayedRan; });
                if (i % 13 == 0) {
                  std::this_thread::sleep_for(50us);  // lets the consumer run dry
                  if (roomForAll) {
                    std::unique_lock<std::mutex> lock(mutex);
                    ASSERT_TRUE(progress.wait_for(lock, 30s, [&] { return lastRun[p] >= i; })) << "lost wake-up";
                  }
                }
                if (!roomForAll && i % 97 == 0)
                  queue.Barrier();
              }
            });
          for (auto& t : posters)
            t.join();
          queue.Barrier();
          ASSERT_TRUE(tarq_test::EventuallyTrue([&] { return delayedRan.load() == kDelayed; }, 30s));
          queue.Abort();
          consumer.join();
          EXPECT_EQ(orderErrors.load(), 0);
          for (int p = 0; p < kPosters; ++p) {
            if (roomForAll)
              EXPECT_EQ(ran[p].load(), kPosts);
            else
              EXPECT_GT(ran[p].load(), 0);
          }
          EXPECT_EQ(destroyed.load(), kPosters * kPosts + kDelayed);
        }
      },
      std::chrono::seconds(120));
}

// Aborts race posts, barriers and the consumer. The consumer and every barrier end (a barrier
// either returns or throws dispatch_aborted_exception), a post made after Abort returned never
// runs, at most the one closure the consumer had already taken starts after it, and every
// closure is destroyed exactly once.
TEST(DispatchQueueTest, AbortRacingPostsBarriersAndTheConsumer) {
  WithWatchdog(
      [] {
        for (int round = 0; round < 30; ++round) {
          SCOPED_TRACE(round);
          DispatchQueue queue;
          std::atomic<long> attempted{0}, destroyed{0}, runs{0};
          std::atomic<bool> abortReturned{false}, stop{false};
          std::atomic<int> lateRan{0}, startedAfterAbort{0};
          std::thread consumer = AbortEndedConsumer(queue);
          std::vector<std::thread> threads;
          for (int p = 0; p < 3; ++p)
            threads.emplace_back([&, p] {
              for (int i = 0; !stop.load(); ++i) {
                const bool late = abortReturned.load();
                ++attempted;
                queue.Post([&, late, token = CountedToken(destroyed)] {
                  if (abortReturned.load())
                    ++startedAfterAbort;
                  if (late)
                    ++lateRan;
                  ++runs;
                });
                if ((i + p) % 64 == 0)
                  std::this_thread::yield();
              }
            });
          threads.emplace_back([&] {
            for (int i = 0;; ++i) {
              try {
                if (i % 2)
                  queue.Barrier();
                else
                  queue.Barrier(1ms);
              } catch (const dispatch_aborted_exception&) {
                return;
              }
            }
          });
          ASSERT_TRUE(tarq_test::EventuallyTrue([&] { return runs.load() > 200; }, 30s));
          // Vary where the abort lands.
          for (int spin = 0; spin < (round % 10) * 500; ++spin)
            std::atomic_signal_fence(std::memory_order_seq_cst);
          queue.Abort();
          abortReturned = true;
          consumer.join();
          // Posts keep coming for a while after the abort.
          const long after = attempted.load();
          ASSERT_TRUE(tarq_test::EventuallyTrue([&] { return attempted.load() > after + 100; }, 30s));
          stop = true;
          for (auto& t : threads)
            t.join();
          EXPECT_EQ(lateRan.load(), 0);
          EXPECT_LE(startedAfterAbort.load(), 1);
          EXPECT_EQ(queue.DispatchAll(), 0u);
          EXPECT_EQ(destroyed.load(), attempted.load());
        }
      },
      std::chrono::seconds(120));
}
