#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/ipc/Connection.h"
#include "tests/ipc/FrameWriter.h"

using tarq_test::AsStrings;
using tarq_test::Connection;
using tarq_test::FdIsOpen;
using tarq_test::FrameWriter;
using tarq_test::Watched;

namespace {

std::vector<unsigned char> ReadExactly(int fd, size_t n) {
  std::vector<unsigned char> out(n);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::recv(fd, out.data() + done, n - done, 0);
    if (got <= 0)
      break;
    done += static_cast<size_t>(got);
  }
  out.resize(done);
  return out;
}

bool NothingMoreToRead(int fd) {
  unsigned char b;
  return ::recv(fd, &b, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::shared_ptr<IPCEndpoint::Buffer> Bytes(const std::string& s) {
  auto* data = new unsigned char[s.size() ? s.size() : 1];
  std::copy(s.begin(), s.end(), data);
  return std::make_shared<IPCEndpoint::Buffer>(data, static_cast<uint32_t>(s.size()), static_cast<uint32_t>(s.size()),
                                               true);
}

// Every byte the endpoint sends, compared with what the frame format prescribes.
TEST(EndpointSend, WritesExactFrameBytes) {
  Connection conn;
  auto one = conn.endpoint->OpenChannel(1, IPCChannelMode::Write);
  auto zero = conn.endpoint->OpenChannel(0, IPCChannelMode::ReadWrite);
  ASSERT_TRUE(one && zero);
  EXPECT_TRUE(one->Write("abc", 3));
  EXPECT_TRUE(one->Write("ignored", 0));
  EXPECT_TRUE(one->EndMessage());
  EXPECT_TRUE(zero->WriteMessage({Bytes("xy"), Bytes(""), nullptr, Bytes("z")}));
  EXPECT_TRUE(conn.endpoint->EndMessage(3));
  EXPECT_TRUE(zero->WriteMessage({}));
  std::vector<unsigned char> big(300000, 0x5A);
  EXPECT_TRUE(conn.endpoint->SendFrame(2, big.data(), static_cast<int>(big.size())));

  const std::vector<unsigned char> want = {
      0x64, 0x37, 0x02, 0x08, 0, 0,    0,    3,    'a', 'b', 'c',  // data, channel 1
      0x64, 0x37, 0x03, 0x08, 0, 0,    0,    0,                    // end, channel 1
      0x64, 0x37, 0x00, 0x08, 0, 0,    0,    2,    'x', 'y',       // data, channel 0
      0x64, 0x37, 0x00, 0x08, 0, 0,    0,    1,    'z',            //
      0x64, 0x37, 0x01, 0x08, 0, 0,    0,    0,                    // end, channel 0
      0x64, 0x37, 0x07, 0x08, 0, 0,    0,    0,                    // end, channel 3
      0x64, 0x37, 0x01, 0x08, 0, 0,    0,    0,                    // empty message, channel 0
      0x64, 0x37, 0x04, 0x08, 0, 0x04, 0x93, 0xE0,                 // one frame of 300000 bytes, channel 2
  };
  Watched reader([&] {
    EXPECT_EQ(ReadExactly(conn.peer.get(), want.size()), want);
    const auto payload = ReadExactly(conn.peer.get(), big.size());
    EXPECT_EQ(payload, big);
  });
  ASSERT_TRUE(reader.Wait());
  EXPECT_TRUE(NothingMoreToRead(conn.peer.get()));
}

// Close shuts the socket down and wakes readers blocked on the socket or waiting for the other channel;
// later calls fail; the descriptor itself stays open (its number cannot be reused) until the endpoint
// is destroyed.
TEST(EndpointClose, CloseWakesBlockedReaders) {
  Connection conn;
  auto zero = conn.endpoint->OpenChannel(0, IPCChannelMode::ReadWrite);
  auto one = conn.endpoint->OpenChannel(1, IPCChannelMode::ReadWrite);
  // A frame for channel 1 with its payload withheld: whichever reader reads the header, the channel 0
  // reader ends up waiting for channel 1's reader, which blocks on the socket for the payload.
  FrameWriter w;
  w.Raw(0x64, 0x37, 0x02, 8, 100, "", "");
  ASSERT_TRUE(tarq_test::SendAll(conn.peer.get(), w.Bytes()));
  int zeroResult = 0;
  IPCEndpoint::BufferList oneResult{nullptr};
  Watched r0([&] {
    char b[8];
    zeroResult = zero->Read(b, sizeof b);
  });
  Watched r1([&] { oneResult = one->ReadMessage(); });
  // Shows that the readers do block rather than return early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(conn.endpoint->IsClosed());

  EXPECT_TRUE(conn.endpoint->Close());
  ASSERT_TRUE(r0.Wait());
  ASSERT_TRUE(r1.Wait());
  EXPECT_EQ(zeroResult, -1);
  EXPECT_TRUE(oneResult.empty());
  EXPECT_TRUE(conn.endpoint->IsClosed());
  EXPECT_FALSE(conn.endpoint->Close());
  EXPECT_FALSE(zero->Write("x", 1));
  EXPECT_FALSE(one->EndMessage());
  char b[4];
  EXPECT_EQ(one->Read(b, 4), -1);
  // The peer sees the shutdown as the end of the stream.
  unsigned char c;
  EXPECT_EQ(::recv(conn.peer.get(), &c, 1, 0), 0);
}

// The descriptor is closed exactly when the endpoint is destroyed, not by Close.
TEST(EndpointClose, DescriptorLivesUntilDestruction) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd peer(fds[1]);
  auto endpoint = std::make_shared<IPCEndpointUnix>(fds[0]);
  EXPECT_EQ(endpoint->GetPeerPid(), ::getpid());
  EXPECT_TRUE(endpoint->Close());
  EXPECT_TRUE(FdIsOpen(fds[0]));
  endpoint.reset();
  EXPECT_FALSE(FdIsOpen(fds[0]));
}

// A failed send closes the endpoint and wakes a reader blocked on the socket.
TEST(EndpointClose, FailedSendClosesAndWakesReaders) {
  Connection conn;
  auto zero = conn.endpoint->OpenChannel(0, IPCChannelMode::ReadWrite);
  ::shutdown(conn.peer.get(), SHUT_RD);  // our sends now fail with EPIPE
  int result = 0;
  Watched reader([&] {
    char b[4];
    result = zero->Read(b, 4);
  });
  bool sent = true;
  for (int i = 0; i < 1000 && sent; ++i)
    sent = zero->Write("payload", 7);
  EXPECT_FALSE(sent);
  ASSERT_TRUE(reader.Wait());
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(conn.endpoint->IsClosed());
}

// Peer credentials: the same user over a socketpair or a socket in a private directory is accepted;
// something that is not a connected socket is refused, and an endpoint over it starts closed.
TEST(EndpointPeer, ChecksPeerCredentials) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd a(fds[0]), b(fds[1]);
  EXPECT_TRUE(IPCEndpointUnix::PeerTrusted(a.get()));

  char dir[] = "/tmp/tqXXXXXX";
  ASSERT_TRUE(::mkdtemp(dir));
  const std::string path = std::string(dir) + "/s";
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_TRUE(IPCEndpointUnix::PeerTrusted(client.get()));
  ::unlink(path.c_str());
  ::rmdir(dir);

  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  UniqueFd pipeWrite(pipeFds[1]);
  EXPECT_FALSE(IPCEndpointUnix::PeerTrusted(pipeFds[0]));
  EXPECT_FALSE(IPCEndpointUnix::PeerTrusted(-1));
  auto refused = std::make_shared<IPCEndpointUnix>(pipeFds[0]);
  EXPECT_TRUE(refused->IsClosed());
  EXPECT_FALSE(refused->SendFrame(0, "x", 1));
}

// A peer of another user is refused unless it owns the directory holding its socket. The peer is a
// child process that takes another uid before it starts listening (the credentials a client sees are
// those of the listening process), so this needs root.
TEST(EndpointPeer, RefusesForeignPeerOutsideItsOwnDirectory) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to listen as another user";
  constexpr uid_t kOther = 65534;
  char dir[] = "/tmp/tqXXXXXX";
  ASSERT_TRUE(::mkdtemp(dir));
  const std::string path = std::string(dir) + "/s";
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool ok = ::setresgid(kOther, kOther, kOther) == 0 && ::setresuid(kOther, kOther, kOther) == 0 &&
                    ::listen(listener.get(), 4) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_FALSE(IPCEndpointUnix::PeerTrusted(client.get()));  // the directory is root's
  ASSERT_EQ(::chown(dir, kOther, kOther), 0);
  EXPECT_TRUE(IPCEndpointUnix::PeerTrusted(client.get()));
  ASSERT_EQ(::chown(dir, 0, 0), 0);

  // An endpoint over a refused connection starts closed and sends nothing.
  auto refused = std::make_shared<IPCEndpointUnix>(client.release());
  EXPECT_TRUE(refused->IsClosed());
  EXPECT_FALSE(refused->SendFrame(0, "x", 1));
  auto channel = refused->OpenChannel(0, IPCChannelMode::Read);
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->ReadMessage().empty());
  ::unlink(path.c_str());
  ::rmdir(dir);
}

extern "C" void IgnoreSignal(int) {}

// Signals that interrupt a reader blocked in recv and a writer blocked in send (no SA_RESTART) neither
// end the connection nor lose or repeat a byte.
TEST(EndpointSignals, InterruptedCallsAreRetried) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  Connection conn;
  auto one = conn.endpoint->OpenChannel(1, IPCChannelMode::ReadWrite);
  ASSERT_TRUE(one);
  const std::string big = tarq_test::Pattern(1, 7, 4u << 20);  // more than the socket buffers hold
  std::promise<pthread_t> readerThread, writerThread;
  IPCEndpoint::BufferList got;
  bool sent = false;
  Watched reader([&] {
    readerThread.set_value(::pthread_self());
    got = one->ReadMessage();
  });
  Watched writer([&] {
    writerThread.set_value(::pthread_self());
    sent = one->Write(big.data(), static_cast<int>(big.size()));
  });
  // On an early failure, frees both threads before they are joined.
  struct CloseOnExit {
    IPCEndpoint& endpoint;
    ~CloseOnExit() { endpoint.Close(); }
  } closeOnExit{*conn.endpoint};
  const pthread_t readerId = readerThread.get_future().get();
  const pthread_t writerId = writerThread.get_future().get();
  // Spaced out so that most arrive while both threads are blocked.
  for (int i = 0; i < 100; ++i) {
    ::pthread_kill(readerId, SIGUSR1);
    ::pthread_kill(writerId, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  FrameWriter w;
  w.Message(1, {"hello"});
  ASSERT_TRUE(tarq_test::SendAll(conn.peer.get(), w.Bytes()));
  const std::vector<unsigned char> wire = ReadExactly(conn.peer.get(), 8 + big.size());
  ASSERT_TRUE(reader.Wait());
  ASSERT_TRUE(writer.Wait());
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(AsStrings(got), std::vector<std::string>{"hello"});
  EXPECT_TRUE(sent);
  ASSERT_EQ(wire.size(), 8 + big.size());
  EXPECT_TRUE(std::string(wire.begin() + 8, wire.end()) == big);
  EXPECT_FALSE(conn.endpoint->IsClosed());
}

}  // namespace
