// The connection client: where it looks for the service, how it keeps trying, whom it refuses,
// and that stopping it from any state is prompt and leaves nothing behind.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

#include "injectory/ExceptionFilter.h"
#include "protocol/Tarq.pb.h"
#include "tests/ipc/ConnectionHarness.h"
#include "tools/emulator/ServiceEmulator.h"

namespace tarq_test {
namespace {

// One byte from a pipe, or 0 when none came within the watchdog.
char ReadReport(int fd) {
  char c = 0;
  if (!WaitReadable(fd, kWatchdog) || ::read(fd, &c, 1) != 1)
    return 0;
  return c;
}

// The socket directory is read once per process, so this binary fixes it, before any test can
// read it, to a private directory (unless the caller chose one).
struct PrivateSocketDirectory {
  PrivateSocketDirectory() {
    const char* chosen = std::getenv("TARQ_SOCKET_DIR");
    if (chosen && *chosen)
      return;
    dir = std::make_unique<TempDir>();
    ::setenv("TARQ_SOCKET_DIR", dir->Path().c_str(), 1);
  }
  std::unique_ptr<TempDir> dir;
};
const PrivateSocketDirectory privateSocketDirectory;

// Scoped value of an environment variable (nullptr: unset).
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = std::make_unique<std::string>(old);
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
  const char* name_;
  std::unique_ptr<std::string> old_;
};

TEST(SocketLocation, DirectoryComesFromTheEnvironmentWithADefault) {
  struct Case {
    const char* value;
    const char* directory;
  };
  const Case cases[] = {
      {nullptr, "/run/tarqd/"},
      {"", "/run/tarqd/"},
      {"/tmp/tq", "/tmp/tq/"},
      {"/tmp/tq/", "/tmp/tq/"},
  };
  for (const Case& c : cases) {
    ScopedEnv env("TARQ_SOCKET_DIR", c.value);
    EXPECT_EQ(IPCClientUnix::ReadSocketDirectory(), c.directory) << (c.value ? c.value : "(unset)");
  }
}

TEST(SocketLocation, PathsThatDoNotFitAreRefusedNeverCut) {
  const std::string dir = IPCClientUnix::SocketDirectory();
  const std::string longest = "/" + std::string(IPCClientUnix::kMaxSocketPath - 1, 'a');
  EXPECT_EQ(IPCClientUnix::SocketPathFor("/abs/sock"), "/abs/sock");
  EXPECT_EQ(IPCClientUnix::SocketPathFor("Tarq Service"), dir + "Tarq Service");
  EXPECT_EQ(IPCClientUnix::SocketPathFor(longest), longest);
  try {
    IPCClientUnix::SocketPathFor(longest + "b");
    ADD_FAILURE() << "a 108-byte path was accepted";
  } catch (const std::length_error& e) {
    EXPECT_NE(std::string(e.what()).find(longest + "b"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("107"), std::string::npos) << e.what();
  }
  EXPECT_THROW(IPCClientUnix::SocketPathFor(std::string(IPCClientUnix::kMaxSocketPath + 1 - dir.size(), 'n')),
               std::length_error);
}

// Sees what escapes a thread of its context.
class ErrorCatcher : public ContextMember, public ExceptionFilter {
public:
  void OnThreadException() override {
    try {
      throw;
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      message_ = e.what();
    }
  }
  std::string Message() {
    std::lock_guard<std::mutex> lock(mutex_);
    return message_;
  }

private:
  std::mutex mutex_;
  std::string message_;
};

TEST(ConnectionClient, ASocketPathTooLongEndsTheClientWithAClearError) {
  const std::string path = "/tmp/" + std::string(IPCClientUnix::kMaxSocketPath, 'x');
  ClientStack stack(path);
  auto catcher = stack.ClientContext()->Inject<ErrorCatcher>();
  stack.Start();
  // No attempt can ever succeed, so the client ends its own context instead of retrying.
  EXPECT_TRUE(stack.ClientContext()->WaitFor(kWatchdog));
  EXPECT_NE(catcher->Message().find(path), std::string::npos) << catcher->Message();
  EXPECT_EQ(stack.Client().GetFailedAttemptCount(), 0u);
  EXPECT_EQ(stack.Connections().Created(), 0u);
}

// The client is started first; the socket file then appears without a listener (every attempt is
// refused and must use a fresh socket without leaking the old one); then the service listens.
TEST(ConnectionClient, ConnectsOnceTheServiceAppearsWithoutLeakingRefusedSockets) {
  TempDir dir;
  const std::string path = dir.File(tarq_emulator::kSocketName);
  ClientStack stack(path);
  stack.Start();
  ASSERT_TRUE(PollUntil([&] { return stack.Client().GetFailedAttemptCount() >= 1; }));

  // A bound socket that never listens: connecting to it is refused.
  UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = UnixAddress(path);
  ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  const size_t attempts = stack.Client().GetFailedAttemptCount();
  ASSERT_TRUE(PollUntil([&] { return stack.Client().GetFailedAttemptCount() >= attempts + 1; }));
  // One socket is open between attempts; a leak would add one per attempt.
  const size_t fds = CountOpenFds();
  ASSERT_TRUE(PollUntil([&] { return stack.Client().GetFailedAttemptCount() >= attempts + 4; }));
  EXPECT_LE(CountOpenFds(), fds);
  EXPECT_EQ(stack.Connections().Created(), 0u);
  stale.reset();

  tarq_emulator::EmulatorOptions options;
  options.socket_dir = dir.Path();
  tarq_emulator::ServiceEmulator service(options);
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;
  ASSERT_TRUE(stack.Connections().WaitForCreated(1));
  ASSERT_TRUE(service.WaitForConnections(1));
  const Tarq::Message::Message frame = FrameEnvelope(7);
  ASSERT_TRUE(service.SendEnvelope(frame));
  ASSERT_TRUE(stack.Received().WaitForMessages(1));
  EXPECT_EQ(stack.Received().Messages()[0]->SerializeAsString(), frame.SerializeAsString());
  EXPECT_TRUE(stack.Stop());
}

// A name without a leading '/' is a file in the socket directory.
TEST(ConnectionClient, ARelativeNameIsFoundInTheSocketDirectory) {
  const std::string dir = IPCClientUnix::SocketDirectory();
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0)
    GTEST_SKIP() << "socket directory " << dir << " does not exist";
  tarq_emulator::EmulatorOptions options;
  options.socket_dir = dir;
  tarq_emulator::ServiceEmulator service(options);
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;
  ClientStack stack(tarq_emulator::kSocketName);
  stack.Start();
  EXPECT_TRUE(service.WaitForConnections(1));
  EXPECT_TRUE(stack.Connections().WaitForCreated(1));
}

// A service running under another user, in a directory that user does not own, fails the peer
// check: each connection is dropped unused, and the client keeps trying until a trusted service
// answers on the same path.
TEST(ConnectionClient, RefusesAnUntrustedPeerAndKeepsTrying) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "running a listener as another user needs root";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  const std::string path = dir.File(tarq_emulator::kSocketName);
  const sockaddr_un address = UnixAddress(path);
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on: the parent has other threads.
    const uid_t nobody = 65534;
    if (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)
      ::_exit(2);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 8) != 0)
      ::_exit(3);
    char c = 'L';
    if (::write(report[1], &c, 1) != 1)
      ::_exit(4);
    for (;;) {
      const int accepted = ::accept(listener, nullptr, nullptr);
      if (accepted < 0)
        ::_exit(5);
      c = 'A';
      if (::write(report[1], &c, 1) != 1)
        ::_exit(6);
      ::close(accepted);
    }
  }
  ::close(report[1]);
  UniqueFd reports(report[0]);
  struct Reap {
    pid_t pid;
    void Now() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      pid = 0;
    }
    ~Reap() { Now(); }
  } reap{child};

  ASSERT_EQ(ReadReport(reports.get()), 'L');
  ClientStack stack(path);
  stack.Start();
  for (int accepted = 0; accepted < 3; ++accepted) {
    ASSERT_EQ(ReadReport(reports.get()), 'A') << "connections accepted: " << accepted;
  }
  EXPECT_EQ(stack.Connections().Created(), 0u);
  EXPECT_GE(stack.Client().GetFailedAttemptCount(), 2u);

  reap.Now();
  tarq_emulator::EmulatorOptions options;
  options.socket_dir = dir.Path();
  tarq_emulator::ServiceEmulator service(options);
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;
  EXPECT_TRUE(stack.Connections().WaitForCreated(1));
}

// A member whose construction fails in the first connection context it is injected into.
class FailsToBuildOnce : public CoreObject {
public:
  FailsToBuildOnce() {
    if (!failed.exchange(true))
      throw std::runtime_error("this connection cannot be equipped");
  }
  static inline std::atomic<bool> failed{false};
};

// A thread that cannot be made in the first connection context it is injected into. Its bolt is
// told before the pumps', so it is started after their threads: the context's start fails with
// part of the connection already running.
class FailsToStartOnce : public BasicThread {
public:
  static inline std::atomic<bool> failed{false};

protected:
  void Run() override {}
  std::thread MakeThread(std::function<void()> body) override {
    if (!failed.exchange(true))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "no thread for this connection");
    return BasicThread::MakeThread(std::move(body));
  }
};

// A connection context that cannot be built, or cannot be started, is torn down with its
// connection (none of its threads carries on with it), and the client, whose thread carries on,
// connects again.
TEST(ConnectionClient, AConnectionThatCannotBeBuiltOrStartedIsDroppedAndRetried) {
  struct Case {
    const char* name;
    std::function<void(CoreContext&)> beforePumps;
    std::function<void(CoreContext&)> afterPumps;
  };
  const Case cases[] = {
      {"a member cannot be built", nullptr,
       [](CoreContext& client) { client.Inject<MicroBolt<FailsToBuildOnce, IPCContextClient>>(); }},
      {"a thread cannot be started",
       [](CoreContext& client) { client.Inject<MicroBolt<FailsToStartOnce, IPCContextClient>>(); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailsToBuildOnce::failed = false;
    FailsToStartOnce::failed = false;
    TempDir dir;
    tarq_emulator::EmulatorOptions options;
    options.socket_dir = dir.Path();
    tarq_emulator::ServiceEmulator service(options);
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    ClientStack stack(dir.File(tarq_emulator::kSocketName), c.beforePumps);
    if (c.afterPumps) {
      ContextScope scope(stack.ClientContext());
      c.afterPumps(*stack.ClientContext());
    }
    stack.Start();
    ASSERT_TRUE(service.WaitForConnections(2));
    EXPECT_TRUE(service.WaitForClosed(0));
    ASSERT_TRUE(PollUntil([&] { return stack.Client().GetConnectionCount() == 1; }));
    EXPECT_GE(stack.Client().GetFailedAttemptCount(), 1u);
    const Tarq::Message::Message frame = FrameEnvelope(3);
    ASSERT_TRUE(service.SendEnvelope(frame, 1));
    ASSERT_TRUE(stack.Received().WaitForMessages(1));
    EXPECT_EQ(stack.Received().Messages()[0]->SerializeAsString(), frame.SerializeAsString());
    EXPECT_TRUE(stack.Stop());
  }
}

// Names of this process's threads, as the system shows them.
std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (std::getline(comm, name))
      names.insert(name);
  }
  return names;
}

// The connection thread and both receive threads carry the names the system is known by.
TEST(ConnectionClient, ThreadsCarryTheirNames) {
  TempDir dir;
  RawService service(dir.File("s"));
  ASSERT_TRUE(service.Listening());
  ClientStack stack(dir.File("s"));
  stack.Start();
  UniqueFd peer = service.Accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(stack.Connections().WaitForCreated(1));
  for (const char* name : {"IPCClient", "IPCProtobuf", "IPCFlatBuffers"}) {
    EXPECT_TRUE(PollUntil([&] { return ThreadNames().count(name) > 0; })) << name;
  }
  EXPECT_TRUE(stack.Stop());
}

// Stopping reaches a client whose readers wait for bytes that never come and whose sender is stuck
// in a write the service never reads, and a client still trying to connect; both end promptly and
// leave no thread and no descriptor behind.
TEST(ConnectionClient, StopFromAnyStateIsPromptAndLeavesNothingBehind) {
  TempDir dir;
  RawService service(dir.File("s"));
  ASSERT_TRUE(service.Listening());
  const size_t fdsBefore = CountOpenFds();
  const size_t threadsBefore = ThreadBaseline();
  {
    ClientStack connected(dir.File("s"));
    ClientStack connecting(dir.File("absent"));
    connected.Start();
    connecting.Start();
    UniqueFd peer = service.Accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(connected.Connections().WaitForCreated(1));
    auto pump = PumpOf<IPCProtobufClient>(connected.Connections().Newest());
    ASSERT_TRUE(pump);
    // Far more than the socket holds: the sender blocks inside this write.
    pump->SendMessage(PingEnvelope(1, 8 << 20));
    pump.reset();
    ASSERT_TRUE(WaitReadable(peer.get(), kWatchdog));
    ASSERT_TRUE(PollUntil([&] { return connecting.Client().GetFailedAttemptCount() >= 1; }));

    EXPECT_TRUE(connected.Stop());
    EXPECT_TRUE(connecting.Stop());
    EXPECT_TRUE(connected.Connections().WaitForEnded(1));
    connected.Release();
    connecting.Release();
  }
  // Threads finish their last steps after the contexts have let go of them. (Run whole in one
  // process, threads of an earlier test may still have been ending when the counts were taken.)
  EXPECT_TRUE(PollUntil([&] { return CountThreads() <= threadsBefore; })) << CountThreads() << " threads";
  EXPECT_TRUE(PollUntil([&] { return CountOpenFds() <= fdsBefore; })) << CountOpenFds() << " descriptors";
}

// Stops that land anywhere in the connect loop (making or replacing the socket, connecting,
// pausing) end it promptly. The stopping thread only shuts the socket being connected down; the
// connection thread alone closes it, so no descriptor is closed twice, reused under the other
// thread, or leaked. Also run under ThreadSanitizer and ASan.
TEST(ConnectionClient, StopsRacingConnectAttemptsLeaveNothingBehind) {
  TempDir dir;
  const std::string path = dir.File("refusing");
  // Every attempt is refused, so every attempt replaces its socket.
  UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = UnixAddress(path);
  ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  const size_t fdsBefore = CountOpenFds();
  const size_t threadsBefore = ThreadBaseline();
  for (int i = 0; i < 100; ++i) {
    ClientStack stack(path);
    stack.Start();
    if (i % 2) {
      ASSERT_TRUE(PollUntil([&] { return stack.Client().GetFailedAttemptCount() >= 1; }));
    }
    ASSERT_TRUE(stack.Stop()) << "cycle " << i;
  }
  EXPECT_TRUE(PollUntil([&] { return CountThreads() <= threadsBefore; })) << CountThreads() << " threads";
  EXPECT_TRUE(PollUntil([&] { return CountOpenFds() <= fdsBefore; })) << CountOpenFds() << " descriptors";
}

}  // namespace
}  // namespace tarq_test
