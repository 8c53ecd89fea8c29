// tarq-service-emulator: stands in for the tracking service on machines that have none. It
// listens where the client looks for the service, answers its requests and streams a
// synthetic scene until it is told to stop with SIGINT or SIGTERM.

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "api/GestureDefaults.h"
#include "protocol/Tarq.pb.h"
#include "tools/emulator/ServiceEmulator.h"

namespace {

// Each option described here corresponds to a branch of the argument loop in main.
constexpr const char* kUsage =
    "Usage: tarq-service-emulator [options]\n"
    "\n"
    "Stands in for the tracking service: listens on \"<socket directory>/Tarq Service\",\n"
    "answers the client's requests and streams frames of one or two moving hands to every\n"
    "client that holds a session. Stops on SIGINT or SIGTERM and removes its socket.\n"
    "\n"
    "Options:\n"
    "  --socket-dir DIR     directory of the socket (default: $TARQ_SOCKET_DIR when set and\n"
    "                       not empty, else /run/tarqd/); it must exist\n"
    "  --fps N              frames per second, 1 to 1000 (default 120)\n"
    "  --hands N            hands in the scene, 0, 1 or 2 (default 2)\n"
    "  --circle-every S     seconds between circle gestures, 0 for none (default 3)\n"
    "  --images             send two 640 x 240 camera images with every frame to clients\n"
    "                       granted the image policy (0x2)\n"
    "  --grant MASK         policy flags the service grants at most, decimal or 0x hex\n"
    "                       (default 0xffffffff: whatever is asked)\n"
    "  --no-frames          answer requests but stream nothing\n"
    "  --verbose            print every request received to standard error\n"
    "  --help               print this text and exit\n";

// strtod needs a NUL-terminated string, hence the copy. The whole text must be consumed, so empty
// input, "12abc", out-of-range values and infinities are rejected. "1.0" is accepted, and --hands
// takes it as 1.
bool ParseNumber(std::string_view text, double& out) {
  char* end = nullptr;
  const std::string copy(text);
  errno = 0;
  out = std::strtod(copy.c_str(), &end);
  // "nan" would slip past every range check below.
  return !copy.empty() && end == copy.c_str() + copy.size() && errno == 0 && std::isfinite(out);
}

// The 0x prefix counts only when digits follow it. "0x" alone stays in base 10 and fails at the x.
// from_chars rejects signs and values above 0xffffffff.
bool ParseMask(std::string_view text, uint32_t& out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Usage errors exit with status 2, unlike a failed start, which exits with 1.
int Fail(const std::string& message) {
  std::fprintf(stderr, "tarq-service-emulator: %s\n%s", message.c_str(), "Try --help.\n");
  return 2;
}

// Maps request type numbers to names for the verbose output, and any other type prints "?".
const char* TypeName(int type) {
  switch (type) {
    case 200:
      return "AUTHENTICATE";
    case 201:
      return "PING";
    case 202:
      return "SET_CONFIG";
    case 203:
      return "GET_CONFIG";
    case 204:
      return "SUBSCRIBE";
    case 205:
      return "GET_VIEW_FRUSTUM";
    case 206:
      return "SET_POLICY";
    case 209:
      return "GET_DEVICES";
    case 218:
      return "BUG_REPORT";
    default:
      return "?";
  }
}

// The service's settings at start: the gesture thresholds a client reads after connecting.
void AddGestureSettings(::Tarq::Message::ConfigSettings& settings) {
  // Adds one double-valued setting per default entry.
  for (const auto& d : ::Tarq::kGestureDefaults) {
    auto* setting = settings.add_settings();
    setting->set_key(d.key);
    setting->mutable_value()->set_double_value(d.value);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tarq_emulator::EmulatorOptions options;
  AddGestureSettings(options.settings);
  tarq_emulator::StreamOptions stream;
  bool frames = true;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument as the option's value and advances i past it. It returns false when
    // the option is the last argument.
    auto value = [&](std::string_view& out) {
      if (i + 1 >= argc)
        return false;
      out = argv[++i];
      return true;
    };
    std::string_view v;
    double number = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--socket-dir") {
      if (!value(v) || v.empty())
        return Fail("--socket-dir needs a directory");
      options.socket_dir = std::string(v);
    } else if (arg == "--fps") {
      if (!value(v) || !ParseNumber(v, number) || number < 1 || number > 1000)
        return Fail("--fps needs a number from 1 to 1000");
      stream.fps = number;
    } else if (arg == "--hands") {
      if (!value(v) || !ParseNumber(v, number) || (number != 0 && number != 1 && number != 2))
        return Fail("--hands needs 0, 1 or 2");
      stream.scene.hands = static_cast<int>(number);
    } else if (arg == "--circle-every") {
      if (!value(v) || !ParseNumber(v, number) || number < 0 || number > 3600)
        return Fail("--circle-every needs seconds from 0 to 3600");
      stream.scene.circle_every_s = number;
    } else if (arg == "--images") {
      stream.images = true;
    } else if (arg == "--grant") {
      if (!value(v) || !ParseMask(v, options.granted_policy_mask))
        return Fail("--grant needs a 32-bit mask");
    } else if (arg == "--no-frames") {
      frames = false;
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      return Fail("unknown option " + std::string(arg));
    }
  }

  // The signals are taken by this thread alone: block them before any other thread exists.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads the emulator starts later inherit this mask. SIGINT and SIGTERM therefore wait pending
  // for sigtimedwait instead of ending the process by default with the socket left in place.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  tarq_emulator::ServiceEmulator emulator(options);
  std::string error;
  if (!emulator.Start(&error)) {
    std::fprintf(stderr, "tarq-service-emulator: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "tarq-service-emulator: listening on %s\n", emulator.SocketPath().c_str());
  if (frames)
    emulator.StartStreaming(stream);

  uint64_t printed = 0;
  for (;;) {
    const timespec slice{0, 200 * 1000 * 1000};
    // Waits at most 200 ms. A timeout or an interruption returns something other than the two
    // signals, so the loop continues and the verbose log is polled about five times a second.
    const int signalNumber = sigtimedwait(&stopSignals, nullptr, &slice);
    if (signalNumber == SIGINT || signalNumber == SIGTERM)
      break;
    if (verbose) {
      tarq_emulator::RequestMatch match;
      // Asks only for entries from index printed onward. printed then moves one past the last
      // index shown, so each request prints once.
      match.from_index = printed;
      for (const auto& entry : emulator.Requests(match)) {
        std::fprintf(stderr, "connection %d: %s request id %u session %u\n", entry.connection, TypeName(entry.type),
                     entry.request_id, entry.session_id);
        printed = entry.index + 1;
      }
    }
  }
  // Stop runs only after a stop signal has ended the loop.
  emulator.Stop();
  std::fprintf(stderr, "tarq-service-emulator: stopped\n");
  return 0;
}
