// Connects to the service named by TARQ_SOCKET_DIR, waits until frames arrive, prints "exiting"
// and then leaves the process as its argument says:
//   destroyed    destroys the controller, then returns from main
//   live-return  returns from main with a controller (and its listener) still alive
//   live-exit    calls std::exit with a controller alive on main's stack
//   static       returns from main; a controller in static storage is destroyed during exit
//   cycles       50 times creates a controller, waits for frames and destroys it; after each
//                destruction the process has as many threads as before the first controller
//                (every thread of the library has ended), then returns from main
// Exit status 0 on success, 2 for a bad argument, 3 when no frame arrived in time, 4 when threads
// were left behind.

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "Tarq.h"

namespace {

// Lock order: mutex_ is a leaf.
class FrameWaiter : public Tarq::Listener {
public:
  void onFrame(const Tarq::Controller&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    framed_ = true;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return framed_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool framed_ = false;
};

// Kept reachable from a global, so that a leak checker sees an object the program still holds.
Tarq::Controller* liveController = nullptr;
FrameWaiter* liveWaiter = nullptr;

// The threads of this process.
int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr)
    return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.')
      ++count;
  }
  closedir(tasks);
  return count;
}

// Polls (bounded) until the process has `expected` threads: a thread that has been told to end
// and was waited for may still be leaving the system for a moment.
bool ThreadsBackTo(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadCount() != expected) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int Cycles() {
  // A runtime may start a helper thread of its own along with a process's first thread (the
  // thread sanitizer does): one thread started and joined first, so that it is counted too.
  std::thread([] {}).join();
  const int before = ThreadCount();
  for (int cycle = 1; cycle <= 50; ++cycle) {
    {
      FrameWaiter waiter;
      Tarq::Controller controller(waiter);
      if (!waiter.Wait()) {
        std::fprintf(stderr, "cycle %d: no frame\n", cycle);
        return 3;
      }
    }
    if (!ThreadsBackTo(before)) {
      std::fprintf(stderr, "cycle %d: %d threads after the controller, %d before the first\n", cycle, ThreadCount(),
                   before);
      return 4;
    }
  }
  return 0;
}

void Exiting() {
  std::printf("exiting\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  const char* mode = argv[1];
  if (std::strcmp(mode, "destroyed") == 0) {
    FrameWaiter waiter;
    {
      Tarq::Controller controller(waiter);
      if (!waiter.Wait())
        return 3;
    }
    Exiting();
    return 0;
  }
  if (std::strcmp(mode, "live-return") == 0) {
    liveWaiter = new FrameWaiter;
    liveController = new Tarq::Controller(*liveWaiter);
    if (!liveWaiter->Wait())
      return 3;
    Exiting();
    return 0;
  }
  if (std::strcmp(mode, "live-exit") == 0) {
    FrameWaiter waiter;
    Tarq::Controller controller(waiter);
    if (!waiter.Wait())
      return 3;
    Exiting();
    std::exit(0);
  }
  if (std::strcmp(mode, "cycles") == 0) {
    const int result = Cycles();
    Exiting();
    return result;
  }
  if (std::strcmp(mode, "static") == 0) {
    static FrameWaiter waiter;
    static Tarq::Controller controller(waiter);
    if (!waiter.Wait())
      return 3;
    Exiting();
    return 0;
  }
  return 2;
}
