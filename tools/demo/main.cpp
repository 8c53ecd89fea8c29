// tarq-demo: a small application of the client library. It connects to the tracking service
// (the one in $TARQ_SOCKET_DIR when set, else the system's) and prints, as they happen, the
// connection events and one line per frame: id, frame rate, and every hand with its palm
// position, its extended fingers and the gestures of the frame. Runs for --seconds N or until
// SIGINT/SIGTERM.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Tarq.h"

namespace {

// Written only by OnSignal and read by main's sleep loop, which checks it every 50 ms tick.
volatile sig_atomic_t gStop = 0;

// Only sets the flag. The main loop notices it within one tick, or sooner when usleep is
// interrupted by the signal.
void OnSignal(int) { gStop = 1; }

// Maps a finger type to the word Describe prints. A value outside the five cases gets "?".
const char* FingerName(Tarq::Finger::Type type) {
  switch (type) {
    case Tarq::Finger::TYPE_THUMB:
      return "thumb";
    case Tarq::Finger::TYPE_INDEX:
      return "index";
    case Tarq::Finger::TYPE_MIDDLE:
      return "middle";
    case Tarq::Finger::TYPE_RING:
      return "ring";
    case Tarq::Finger::TYPE_PINKY:
      return "pinky";
  }
  return "?";
}

// Any type other than the four named ones is printed as "invalid".
const char* GestureName(Tarq::Gesture::Type type) {
  switch (type) {
    case Tarq::Gesture::TYPE_SWIPE:
      return "swipe";
    case Tarq::Gesture::TYPE_CIRCLE:
      return "circle";
    case Tarq::Gesture::TYPE_SCREEN_TAP:
      return "screen-tap";
    case Tarq::Gesture::TYPE_KEY_TAP:
      return "key-tap";
    default:
      return "invalid";
  }
}

const char* StateName(Tarq::Gesture::State state) {
  switch (state) {
    case Tarq::Gesture::STATE_START:
      return "start";
    case Tarq::Gesture::STATE_UPDATE:
      return "update";
    case Tarq::Gesture::STATE_STOP:
      return "stop";
    default:
      return "invalid";
  }
}

// Prints every event; frames coalesced into one onFrame are printed one line each, oldest first.
//
// Lock order: mutex_ alone (a leaf; only the library's own locks are held around callbacks).
class PrintingListener : public Tarq::Listener {
public:
  void onInit(const Tarq::Controller&) override { Say("initialised"); }
  void onServiceConnect(const Tarq::Controller&) override { Say("service connected"); }
  void onServiceDisconnect(const Tarq::Controller&) override { Say("service disconnected"); }
  void onConnect(const Tarq::Controller& controller) override {
    Say("device connected (" + std::to_string(controller.devices().count()) + " device(s))");
  }
  void onDisconnect(const Tarq::Controller&) override { Say("device disconnected"); }
  void onDeviceChange(const Tarq::Controller&) override { Say("devices changed"); }
  void onFocusGained(const Tarq::Controller&) override { Say("focus gained"); }
  void onFocusLost(const Tarq::Controller&) override { Say("focus lost"); }
  void onExit(const Tarq::Controller&) override { Say("exit"); }

  // Walks back from the newest frame through at most 60 history entries, stopping at the first
  // invalid one or one already printed. It then prints what it collected, oldest first. For
  // example, with lastId_ 100 and history 103, 102, 101, 100, it prints 101, 102 and 103, leaving
  // lastId_ at 103 and adding 3 to frames_.
  void onFrame(const Tarq::Controller& controller) override {
    const Tarq::Frame newest = controller.frame(0);
    // With lastId_ 900 and a newest id of 5, lastId_ becomes 4. Frame 5 then counts as new, and
    // older frames of the new run (ids 4 and below) end the walk.
    if (newest.isValid() && newest.id() < lastId_)
      lastId_ = newest.id() - 1;  // a restarted service counts again
    std::vector<Tarq::Frame> fresh;
    // When more than 60 frames arrived since the last callback, the older ones are skipped and
    // never printed or counted.
    for (int i = 0; i < 60; ++i) {
      Tarq::Frame frame = controller.frame(i);
      if (!frame.isValid() || frame.id() <= lastId_)
        break;
      fresh.push_back(frame);
    }
    for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
      Say(Describe(*it));
      // Updated per printed frame, so lastId_ ends at the newest id printed.
      lastId_ = it->id();
    }
    // Relaxed ordering is enough, since the count is read only for the final summary and guards no
    // other data.
    frames_.fetch_add(fresh.size(), std::memory_order_relaxed);
  }

  uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }

private:
  // Builds the whole frame as one line: a header, then a "|" segment per hand and per gesture.
  // Each snprintf piece is cut to 159 characters if longer.
  static std::string Describe(const Tarq::Frame& frame) {
    char text[160];
    std::snprintf(text, sizeof text, "frame %lld  %.1f fps  %d hand(s)", static_cast<long long>(frame.id()),
                  static_cast<double>(frame.currentFramesPerSecond()), frame.hands().count());
    std::string line = text;
    const Tarq::HandList hands = frame.hands();
    for (int h = 0; h < hands.count(); ++h) {
      const Tarq::Hand hand = hands[h];
      const Tarq::Vector palm = hand.palmPosition();
      std::snprintf(text, sizeof text,
                    "  | %s hand %d palm (%.1f, %.1f, %.1f) extended:", hand.isLeft() ? "left" : "right", hand.id(),
                    static_cast<double>(palm.x), static_cast<double>(palm.y), static_cast<double>(palm.z));
      line += text;
      // Only extended fingers are listed, and " none" is printed when there are none.
      const Tarq::FingerList extended = hand.fingers().extended();
      if (extended.isEmpty())
        line += " none";
      for (int f = 0; f < extended.count(); ++f)
        line += std::string(" ") + FingerName(extended[f].type());
    }
    const Tarq::GestureList gestures = frame.gestures();
    for (int g = 0; g < gestures.count(); ++g) {
      const Tarq::Gesture gesture = gestures[g];
      line += std::string("  | gesture ") + std::to_string(gesture.id()) + " " + GestureName(gesture.type()) + " " +
              StateName(gesture.state());
    }
    return line;
  }

  // The mutex keeps lines from different callbacks from interleaving. The flush makes each line
  // appear at once even when stdout is a pipe.
  void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  }

  std::mutex mutex_;
  int64_t lastId_ = -1;  // the delivery thread only
  // Atomic because main reads it from another thread.
  std::atomic<uint64_t> frames_{0};
};

constexpr const char* kUsage =
    "Usage: tarq-demo [--seconds N]\n"
    "\n"
    "Connects to the tracking service and prints the connection events and one line per frame\n"
    "(id, frame rate, hands with palm position and extended fingers, gestures) until SIGINT or\n"
    "SIGTERM, or for N seconds. The service is looked for in $TARQ_SOCKET_DIR when set, else in\n"
    "/run/tarqd/.\n";

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;  // 0: until a signal
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A "--seconds" with no value after it falls through to the unknown-argument error.
    if (arg == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      seconds = std::strtod(argv[++i], &end);
      // Rejects text that is not a whole number, out-of-range values (errno), NaN (it fails the
      // comparison), zero, negatives and anything over 86400.
      if (errno != 0 || end == argv[i] || *end != '\0' || !(seconds > 0 && seconds <= 86400)) {
        std::fprintf(stderr, "tarq-demo: --seconds needs a number of seconds from 0 to 86400\n%s", kUsage);
        return 2;
      }
      continue;
    }
    std::fprintf(stderr, "tarq-demo: unknown argument '%s'\n%s", arg.c_str(), kUsage);
    return 2;
  }

  // No SA_RESTART flag is set, so a signal interrupts usleep early and the loop tests gStop at
  // once.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  PrintingListener listener;
  uint64_t frames = 0;
  {
    Tarq::Controller controller(listener);
    // Each of the four gesture types that GestureName can name is enabled.
    controller.enableGesture(Tarq::Gesture::TYPE_CIRCLE);
    controller.enableGesture(Tarq::Gesture::TYPE_SWIPE);
    controller.enableGesture(Tarq::Gesture::TYPE_KEY_TAP);
    controller.enableGesture(Tarq::Gesture::TYPE_SCREEN_TAP);
    // The wait is counted in 50 ms ticks, 20 per second: 2.5 s gives 50 ticks, and 0.01 s
    // truncates to 0 ticks, so the loop ends immediately. -1 means wait until a signal.
    const long ticks = seconds > 0 ? static_cast<long>(seconds * 20) : -1;
    for (long tick = 0; !gStop && (ticks < 0 || tick < ticks); ++tick)
      usleep(50 * 1000);
    // The listener is removed while the controller is still alive, and the count is read after
    // that, so the summary covers every frame printed up to here.
    controller.removeListener(listener);
    frames = listener.frames();
  }
  std::fprintf(stdout, "%llu frame(s) printed\n", static_cast<unsigned long long>(frames));
  return 0;
}
