// An application's process ends cleanly however it leaves: after destroying its controllers, or
// with a controller alive while frames stream in; and no thread of the library outlives the last
// controller.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

struct Ended {
  bool exited = false;
  int status = -1;
  std::chrono::steady_clock::duration afterExiting{};
};

// Runs the exit application in `mode`, reads its "exiting" line and waits for it to end; kills
// it at the watchdog.
Ended RunExitApplication(const std::string& mode, std::chrono::seconds watchdog = kLinkWatchdog) {
  Ended ended;
  int out[2];
  if (pipe(out) != 0)
    return ended;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(TARQ_EXIT_APPLICATION, TARQ_EXIT_APPLICATION, mode.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + watchdog;
  std::string seen;
  std::chrono::steady_clock::time_point exiting{};
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      ended.exited = WIFEXITED(status);
      ended.status = ended.exited ? WEXITSTATUS(status) : -1;
      ended.afterExiting = std::chrono::steady_clock::now() - exiting;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    pollfd readable{out[0], POLLIN, 0};
    if (poll(&readable, 1, 5) > 0) {
      char buffer[64];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n > 0) {
        seen.append(buffer, static_cast<std::size_t>(n));
        if (exiting == std::chrono::steady_clock::time_point{} && seen.find("exiting\n") != std::string::npos)
          exiting = std::chrono::steady_clock::now();
      }
    }
  }
  close(out[0]);
  if (exiting == std::chrono::steady_clock::time_point{})
    ended.afterExiting = std::chrono::hours(1);  // never said it was leaving
  return ended;
}

TEST_F(LinkTest, ProcessExitsCleanlyWithOrWithoutLiveControllers) {
  StartService();
  tarq_emulator::StreamOptions stream;
  stream.fps = 200;
  emulator_->StartStreaming(stream);
  for (const char* mode : {"destroyed", "live-return", "live-exit", "static"}) {
    SCOPED_TRACE(mode);
    const Ended ended = RunExitApplication(mode);
    ASSERT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 0);
    EXPECT_LT(ended.afterExiting, std::chrono::seconds(2));
  }
}

// Every thread of the library ends with the last controller and starts again with the next: in
// 50 cycles of a controller that hears frames and is destroyed, the application's thread count
// returns each time to what it was before the first controller (counted in the application's own
// process, apart from the service's threads).
TEST_F(LinkTest, ControllerCyclesLeaveNoThreadBehind) {
  StartService();
  tarq_emulator::StreamOptions stream;
  stream.fps = 200;
  emulator_->StartStreaming(stream);
  const Ended ended = RunExitApplication("cycles", std::chrono::seconds(100));
  ASSERT_TRUE(ended.exited);
  EXPECT_EQ(ended.status, 0) << "3: a cycle heard no frame; 4: threads were left behind";
}

}  // namespace
}  // namespace tarq_test
