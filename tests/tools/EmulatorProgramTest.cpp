// The tarq-service-emulator program: its help, its refusals, and a clean stop on a signal that
// removes its socket.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "protocol/Tarq.pb.h"
#include "tests/tools/RawClient.h"

extern char** environ;

namespace {

using ::Tarq::Message::Event;
using ::Tarq::Message::Message;

// A running program with its standard output and error read through one pipe.
class Program {
public:
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    args.insert(args.begin(), TARQ_EMULATOR_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TARQ_EMULATOR_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
      ::close(out_);
  }

  // Reads output until `text` shows up or the output ends; false after the watchdog.
  bool WaitForOutput(const std::string& text, tarq_test::Milliseconds timeout = tarq_test::kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<tarq_test::Milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return false;
      pollfd pfd{out_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
        continue;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        ended_ = true;
        return output_.find(text) != std::string::npos;
      }
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // The exit status once the program has ended (the output pipe closing is the event waited on).
  // A program whose output has not ended by the watchdog is killed and reported as no status.
  std::optional<int> Exit(tarq_test::Milliseconds timeout = tarq_test::kWait) {
    WaitForOutput(std::string(1, '\0'), timeout);  // never printed: reads until the end
    if (!ended_)
      ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_)
      return std::nullopt;
    if (!ended_) {
      pid_ = -1;
      return std::nullopt;
    }
    pid_ = -1;
    if (!WIFEXITED(status))
      return std::nullopt;
    return WEXITSTATUS(status);
  }

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;  // the program's output reached its end
  std::string output_;
};

TEST(EmulatorProgram, HelpAndRefusals) {
  Program help({"--help"});
  EXPECT_EQ(help.Exit(), 0);
  for (const char* option : {"--socket-dir", "--fps", "--hands", "--images", "--grant", "SIGINT", "TARQ_SOCKET_DIR"})
    EXPECT_NE(help.output().find(option), std::string::npos) << option;

  const std::vector<std::vector<std::string>> refused = {
      {"--fps", "0"},   {"--fps", "fast"}, {"--circle-every", "nan"}, {"--hands", "3"}, {"--grant", "0xZZ"},
      {"--socket-dir"}, {"--bogus"}};
  for (const auto& args : refused) {
    SCOPED_TRACE(args[0]);
    Program program(args);
    EXPECT_EQ(program.Exit(), 2);
    EXPECT_NE(program.output().find("--help"), std::string::npos);
  }
}

// Started on a private directory, the program serves a client and streams frames; SIGINT or
// SIGTERM stops it cleanly: exit status 0, client disconnected, socket file gone.
TEST(EmulatorProgram, ServesAndStopsCleanlyOnSignals) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    tarq_test::TempDir dir;
    Program program({"--socket-dir", dir.path(), "--fps", "100", "--hands", "1"});
    ASSERT_TRUE(program.WaitForOutput("listening on")) << program.output();
    struct stat st {};
    ASSERT_EQ(::stat(dir.socket().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    tarq_test::RawClient client(dir.socket());
    ASSERT_TRUE(client.connected());
    ASSERT_NE(tarq_test::Authenticate(client), 0u);
    std::optional<Message> envelope;
    do {
      envelope = client.ReadEnvelope();
      ASSERT_TRUE(envelope);
    } while (envelope->type() != Message::EVENT);
    EXPECT_EQ(envelope->event().type(), Event::FRAME);
    EXPECT_EQ(envelope->event().frame().hands_size(), 1);

    ASSERT_EQ(::kill(program.pid(), signal_number), 0);
    EXPECT_EQ(program.Exit(), 0) << program.output();
    EXPECT_TRUE(client.WaitForEnd());
    EXPECT_NE(::stat(dir.socket().c_str(), &st), 0);
  }
}

// The program takes its directory from TARQ_SOCKET_DIR when no option names one.
TEST(EmulatorProgram, SocketDirectoryFromTheEnvironment) {
  tarq_test::TempDir dir;
  const char* saved = std::getenv("TARQ_SOCKET_DIR");
  const std::string restore = saved ? saved : "";
  ::setenv("TARQ_SOCKET_DIR", dir.path().c_str(), 1);
  Program program({"--no-frames"});
  if (saved)
    ::setenv("TARQ_SOCKET_DIR", restore.c_str(), 1);
  else
    ::unsetenv("TARQ_SOCKET_DIR");
  ASSERT_TRUE(program.WaitForOutput("listening on")) << program.output();
  tarq_test::RawClient client(dir.socket());
  const uint32_t session = tarq_test::Authenticate(client);
  ASSERT_NE(session, 0u);
  // The program's service holds the gesture thresholds a client reads after connecting.
  auto get = tarq_test::MakeRequest(::Tarq::Message::Request::GET_CONFIG, 2, session);
  get.mutable_get_config();
  ASSERT_TRUE(client.SendRequest(get));
  const auto response = client.ReadResponse(2);
  ASSERT_TRUE(response);
  ASSERT_EQ(response->get_config().settings_size(), 10);
  EXPECT_EQ(response->get_config().settings(1).key(), "Gesture.Circle.MinArc");
  EXPECT_EQ(response->get_config().settings(1).value().double_value(), 4.7123889803847);
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.Exit(), 0);
}

}  // namespace
