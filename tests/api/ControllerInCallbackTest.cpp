// Controllers destroyed and constructed from inside listener callbacks: never an abort or a
// deadlock, the last one's stop is finished, and a controller constructed afterwards starts the
// link again and hears frames.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;

void StreamFrames(tarq_emulator::ServiceEmulator& service) {
  tarq_emulator::StreamOptions stream;
  stream.fps = 500;
  service.StartStreaming(stream);
}

// Something that happens once, on another thread, and can be waited for.
//
// Lock order: mutex_ is a leaf.
class Signal {
public:
  void Raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kLinkWatchdog, [&] { return raised_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// A controller destroys itself from the first call of one callback after the connection's loss is
// told, as the last controller or beside another; a controller constructed right after (so, once
// the loss is published) hears frames, and the one beside kept hearing them.
TEST_F(LinkTest, AControllerDestroyedInsideItsCallbackLeavesTheLinkWorking) {
  StartService();
  StreamFrames(*emulator_);
  struct Row {
    const char* callback;
    bool last;
  };
  for (const Row& row : {Row{"frame", true}, Row{"frame", false}, Row{"serviceConnect", true},
                         Row{"serviceConnect", false}, Row{"deviceChange", true}, Row{"focusGained", false}}) {
    WithWatchdog([&] {
      // On the thread that checks (a trace is kept per thread).
      SCOPED_TRACE(std::string(row.callback) + (row.last ? ", the last controller" : ", beside another"));
      RecordingListener besideListener;
      std::unique_ptr<Controller> beside;
      if (!row.last)
        beside = std::make_unique<Controller>(besideListener);
      RecordingListener listener;
      std::unique_ptr<Controller> controller;
      Signal destroyed;
      std::atomic<bool> closing{false}, armed{false};
      listener.hook = [&](const std::string& what, const Controller&) {
        // Armed once the loss of the connection is told, not when it is asked for: a frame of the
        // old connection still on its way would otherwise be the one, and the next controller would
        // hear that connection before its loss.
        if (what == "serviceDisconnect" && closing.load())
          armed.store(true);
        else if (what == row.callback && armed.exchange(false)) {
          controller.reset();
          destroyed.Raise();
        }
      };
      controller = std::make_unique<Controller>(listener);
      ASSERT_TRUE(listener.WaitFor("frame"));
      // A new connection brings every callback of the table again.
      closing.store(true);
      ASSERT_TRUE(emulator_->CloseConnection());
      ASSERT_TRUE(destroyed.Wait());
      ASSERT_TRUE(listener.WaitFor("exit"));
      const std::vector<std::string> heard = listener.Names();
      EXPECT_EQ(heard.back(), "exit");
      EXPECT_EQ(listener.Count("exit"), 1u);

      RecordingListener after;
      Controller next(after);
      ASSERT_TRUE(after.WaitFor("frame"));
      EXPECT_TRUE(next.isServiceConnected());
      if (beside) {
        const std::size_t frames = besideListener.Count("frame");
        ASSERT_TRUE(besideListener.WaitFor("frame", frames + 2));
      }
      EXPECT_EQ(listener.Names().size(), heard.size());  // nothing after onExit
    });
  }
}

// A controller constructed from a callback: beside another it is registered and hears frames,
// also from the onExit of the last one (still registered then); right after the last one was
// destroyed in the same callback it is refused, and the link stops as asked and starts again.
TEST_F(LinkTest, AControllerConstructedInsideACallback) {
  StartService();
  StreamFrames(*emulator_);
  WithWatchdog([&] {
    RecordingListener listener, made, madeInExit;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<Controller> constructed;
    std::unique_ptr<Controller> constructedInExit;
    enum Phase { kIdle, kBeside, kInExit, kAfterTheLast };
    std::atomic<int> phase{kIdle};
    Signal besideDone, lastDone;
    bool refused = false;
    listener.hook = [&](const std::string& what, const Controller&) {
      if (what == "frame" && phase.load() == kBeside) {
        phase.store(kIdle);
        constructed = std::make_unique<Controller>(made);
        besideDone.Raise();
      } else if (what == "exit" && phase.load() == kInExit) {
        phase.store(kIdle);
        constructedInExit = std::make_unique<Controller>(madeInExit);
      } else if (what == "frame" && phase.load() == kAfterTheLast) {
        phase.store(kIdle);
        controller.reset();
        try {
          Controller alone;
        } catch (const std::logic_error&) {
          refused = true;
        }
        lastDone.Raise();
      }
    };
    controller = std::make_unique<Controller>(listener);
    phase.store(kBeside);
    ASSERT_TRUE(besideDone.Wait());
    ASSERT_TRUE(made.WaitFor("frame"));
    EXPECT_EQ(made.All().front().what, "init");
    constructed.reset();

    phase.store(kInExit);
    controller.reset();
    ASSERT_TRUE(constructedInExit);
    ASSERT_TRUE(madeInExit.WaitFor("frame"));

    listener.Clear();
    controller = std::make_unique<Controller>(listener);
    constructedInExit.reset();
    ASSERT_TRUE(listener.WaitFor("frame"));
    phase.store(kAfterTheLast);
    ASSERT_TRUE(lastDone.Wait());
    EXPECT_TRUE(refused);
    ASSERT_TRUE(listener.WaitFor("exit"));

    RecordingListener after;
    Controller next(after);
    ASSERT_TRUE(after.WaitFor("frame"));
  });
}

// One application thread constructs controllers while the callbacks of another destroy them
// (each destruction takes the link's locks from inside a callback while a construction takes
// them from outside), then controllers that destroy themselves as the last one, each followed at
// once by a new controller on the application thread.
TEST_F(LinkTest, ControllersConstructedWhileCallbacksDestroyOthers) {
  constexpr int kVictims = 300;
  constexpr std::size_t kPoolSize = 4;
  constexpr int kLastRounds = 10;
  StartService();
  StreamFrames(*emulator_);
  WithWatchdog([&] {
    RecordingListener keeperListener;
    std::mutex poolMutex;  // a leaf: never held while calling the library
    std::condition_variable poolChanged;
    std::deque<std::unique_ptr<Controller>> pool;
    int destroyed = 0;  // guarded by poolMutex
    std::atomic<bool> destroying{true};
    keeperListener.hook = [&](const std::string& what, const Controller&) {
      if (what != "frame" || !destroying.load())
        return;
      for (int i = 0; i < 2; ++i) {
        std::unique_ptr<Controller> victim;
        {
          std::lock_guard<std::mutex> lock(poolMutex);
          if (pool.empty())
            return;
          victim = std::move(pool.front());
          pool.pop_front();
        }
        victim.reset();
        std::lock_guard<std::mutex> lock(poolMutex);
        ++destroyed;
        poolChanged.notify_all();
      }
    };
    auto keeper = std::make_unique<Controller>(keeperListener);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(poolMutex);
        poolChanged.wait(lock, [&] { return pool.size() < kPoolSize; });
        if (destroyed >= kVictims)
          break;
      }
      auto victim = std::make_unique<Controller>();
      std::lock_guard<std::mutex> lock(poolMutex);
      pool.push_back(std::move(victim));
    }
    destroying.store(false);
    std::deque<std::unique_ptr<Controller>> left;
    {
      std::lock_guard<std::mutex> lock(poolMutex);
      left.swap(pool);
    }
    left.clear();
    keeper.reset();

    for (int round = 0; round < kLastRounds; ++round) {
      RecordingListener listener;
      std::unique_ptr<Controller> controller;
      Signal gone;
      std::atomic<bool> armed{false};
      listener.hook = [&](const std::string& what, const Controller&) {
        if (what == "frame" && armed.exchange(false)) {
          controller.reset();
          gone.Raise();
        }
      };
      controller = std::make_unique<Controller>(listener);
      armed.store(true);
      ASSERT_TRUE(gone.Wait());
    }
    RecordingListener after;
    Controller next(after);
    ASSERT_TRUE(after.WaitFor("frame"));
  });
}

}  // namespace
}  // namespace tarq_test
