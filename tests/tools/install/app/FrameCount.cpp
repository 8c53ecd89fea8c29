// An application built outside the tree against the installed library alone: it connects to the
// tracking service (the one in $TARQ_SOCKET_DIR), waits for the given number of new frames, at
// least one of them with a hand, and exits 0; it exits 1 when they have not come within a minute.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <Tarq.h>

namespace {

// Lock order: mutex_ alone (a leaf, taken on the delivery thread and the main thread).
class FrameCounter : public Tarq::Listener {
public:
  explicit FrameCounter(int wanted) : wanted_(wanted) {}

  void onFrame(const Tarq::Controller& controller) override {
    const Tarq::Frame frame = controller.frame();
    if (!frame.isValid())
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame.id() <= lastId_)
      return;
    lastId_ = frame.id();
    ++frames_;
    const Tarq::HandList hands = frame.hands();
    for (int i = 0; i < hands.count(); ++i)
      if (hands[i].isValid() && !(hands[i].palmPosition() == Tarq::Vector()))
        handSeen_ = true;
    if (done())
      changed_.notify_all();
  }

  // Waits until enough frames came; false when they did not within `limit`.
  bool waitFor(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return done(); });
  }

  int frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

private:
  bool done() const { return frames_ >= wanted_ && handSeen_; }

  const int wanted_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t lastId_ = -1;
  int frames_ = 0;
  bool handSeen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int wanted = argc > 1 ? std::atoi(argv[1]) : 10;
  if (wanted <= 0) {
    std::fprintf(stderr, "usage: frame-count [frames > 0]\n");
    return 2;
  }
  FrameCounter counter(wanted);
  bool received = false;
  {
    Tarq::Controller controller(counter);
    received = counter.waitFor(std::chrono::seconds(60));
    controller.removeListener(counter);
  }
  std::printf("%d frame(s) received, %d wanted with a hand among them\n", counter.frames(), wanted);
  return received ? 0 : 1;
}
