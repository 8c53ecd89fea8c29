// The context lock on its own: readers and writers of every kind at once, more reader threads
// than the lock has reader counters, and reader threads that come and go. Each run is under a
// watchdog, so a writer that never gets in (or a reader left waiting) fails instead of stalling.
#include "injectory/ContextLock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/injectory/ContextTestUtil.h"

using tarq_test::WithWatchdog;

namespace {

struct Mix {
  int readers;  // some block in lock_shared, some use try_lock_shared
  int writers;  // half block in lock, half try try_lock first
  int writes;   // per writer
};

// Writers change two values together; a reader must never see them differ, and each writer gets
// its share of writes in while the readers keep the lock busy.
TEST(ContextLockTest, ReadersNeverSeeAHalfWrite) {
  const Mix mixes[] = {
      {24, 2, 2000},  // three times as many reader threads as counters: threads share counters
      {3, 4, 5000},   // writers outnumber readers
      {1, 1, 5000},
  };
  for (const Mix& mix : mixes) {
    SCOPED_TRACE(testing::Message() << mix.readers << " readers, " << mix.writers << " writers");
    WithWatchdog(
        [&] {
          ContextLock lock;
          long first = 0, second = 0;
          std::atomic<int> writersLeft{mix.writers};
          std::atomic<long> torn{0}, reads{0};
          auto check = [&] {
            if (first != second)
              ++torn;
            ++reads;
          };
          std::vector<std::thread> threads;
          for (int r = 0; r < mix.readers; ++r)
            threads.emplace_back([&, r] {
              while (writersLeft.load() > 0) {
                if (r % 2 == 0) {
                  std::shared_lock<ContextLock> shared(lock);
                  check();
                } else if (lock.try_lock_shared()) {
                  check();
                  lock.unlock_shared();
                }
              }
            });
          for (int w = 0; w < mix.writers; ++w)
            threads.emplace_back([&, w] {
              for (int done = 0; done < mix.writes; ++done) {
                // A try fails for as long as readers hold the lock, which busy readers may do
                // for ever: a failed try falls back to waiting.
                if (w % 2 == 0 || !lock.try_lock())
                  lock.lock();
                ++first;
                ++second;
                lock.unlock();
              }
              --writersLeft;
            });
          // Reader threads that take the lock once and end, while the others run.
          for (int brief = 0; brief < 200 && writersLeft.load() > 0; ++brief) {
            std::thread once([&] {
              std::shared_lock<ContextLock> shared(lock);
              check();
            });
            once.join();
          }
          for (auto& t : threads)
            t.join();
          EXPECT_EQ(torn.load(), 0);
          EXPECT_GT(reads.load(), 0);
          std::lock_guard<ContextLock> exclusive(lock);
          EXPECT_EQ(first, static_cast<long>(mix.writers) * mix.writes);
          EXPECT_EQ(second, first);
        },
        std::chrono::seconds(120));
  }
}

// A reader holding the lock keeps a writer out, and a waiting writer keeps new readers out (so
// that a stream of readers cannot starve it); both get in once the lock is theirs to take.
TEST(ContextLockTest, WaitingWriterGoesBeforeNewReaders) {
  WithWatchdog([] {
    ContextLock lock;
    lock.lock_shared();
    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
      std::lock_guard<ContextLock> exclusive(lock);
      writerIn = true;
    });
    // The writer is waiting for the reader once new readers are refused.
    while (lock.try_lock_shared()) {
      lock.unlock_shared();
      std::this_thread::yield();
    }
    EXPECT_FALSE(writerIn.load());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(writerIn.load());
    EXPECT_TRUE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock_shared();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
  });
}

// Waits on a condition with the lock held exclusively, as a context waits for its shutdown.
TEST(ContextLockTest, ConditionWaitReleasesTheLock) {
  WithWatchdog([] {
    ContextLock lock;
    std::condition_variable_any cond;
    bool ready = false;
    std::thread setter([&] {
      std::shared_lock<ContextLock> shared(lock);  // gets in only while the waiter sleeps
      shared.unlock();
      std::lock_guard<ContextLock> exclusive(lock);
      ready = true;
      cond.notify_all();
    });
    std::unique_lock<ContextLock> exclusive(lock);
    cond.wait(exclusive, [&] { return ready; });
    exclusive.unlock();
    setter.join();
    EXPECT_TRUE(ready);
  });
}

}  // namespace
