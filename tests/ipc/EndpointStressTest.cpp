#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/ipc/Connection.h"
#include "tests/ipc/FrameWriter.h"

using tarq_test::Connection;
using tarq_test::FrameWriter;
using tarq_test::Pattern;
using tarq_test::Watched;

namespace {

// Set on a thread whose transport reads QuietReadCounter counts.
thread_local bool tQuietThread = false;

// Counts the transport reads made by threads marked quiet.
class QuietReadCounter : public IPCEndpointUnix {
public:
  using IPCEndpointUnix::IPCEndpointUnix;
  int Read(void* buffer, int length) override {
    if (tQuietThread)
      quietReads.fetch_add(1, std::memory_order_relaxed);
    return IPCEndpointUnix::Read(buffer, length);
  }
  std::atomic<int> quietReads{0};
};

// Both channels read at once, as the two receive threads of a connection do, over a stream whose
// frames interleave the channels at random: messages of random sizes across the pool threshold,
// empty messages and empty data frames included. Every message must arrive whole, in order, on its
// own channel.
TEST(EndpointStress, InterleavedChannelsReassembleInOrder) {
  constexpr int kRounds = 2;
  constexpr int kMessages = 120;  // per channel and round
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::mt19937 rng(1234 + round);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    // Channel 0: one run of bytes per message, cut into frames of random size.
    // Channel 1: the pieces of each message (empty pieces are sent and must vanish).
    std::vector<std::string> zeroMessages;
    std::vector<std::vector<std::string>> onePieces;
    std::vector<std::vector<std::string>> zeroFrames, oneFrames;  // per message, last one "" = end
    for (int i = 0; i < kMessages; ++i) {
      const size_t size = pick(0, 9) == 0 ? 0 : static_cast<size_t>(pick(1, 40000));
      zeroMessages.push_back(Pattern(0, i, size));
      std::vector<std::string> frames;
      for (size_t at = 0; at < size;) {
        const size_t piece = std::min<size_t>(size - at, static_cast<size_t>(pick(1, 16384)));
        frames.push_back(zeroMessages.back().substr(at, piece));
        at += piece;
      }
      zeroFrames.push_back(frames);

      std::vector<std::string> pieces;
      const int count = pick(0, 3);
      for (int p = 0; p < count; ++p) {
        static const int kSizes[] = {0, 130048, 130049};
        const int kind = pick(0, 5);
        const size_t n = kind < 3    ? static_cast<size_t>(kSizes[kind])
                         : kind == 3 ? static_cast<size_t>(pick(1, 5000))
                                     : static_cast<size_t>(pick(1, 300000));
        pieces.push_back(Pattern(1, i * 4 + p, n));
      }
      oneFrames.push_back(pieces);
      std::vector<std::string> kept;
      for (auto& p : pieces)
        if (!p.empty())
          kept.push_back(p);
      onePieces.push_back(kept);
    }

    FrameWriter w;
    size_t zi = 0, zf = 0, oi = 0, of = 0;
    while (zi < zeroFrames.size() || oi < oneFrames.size()) {
      const bool zeroNext = oi == oneFrames.size() || (zi < zeroFrames.size() && pick(0, 1) == 0);
      auto& i = zeroNext ? zi : oi;
      auto& f = zeroNext ? zf : of;
      auto& frames = zeroNext ? zeroFrames : oneFrames;
      const int channel = zeroNext ? 0 : 1;
      if (f < frames[i].size()) {
        w.Data(channel, frames[i][f++]);
      } else {
        w.End(channel);
        ++i;
        f = 0;
      }
    }

    Connection conn;
    auto zero = conn.endpoint->OpenChannel(0, IPCChannelMode::ReadWrite);
    auto one = conn.endpoint->OpenChannel(1, IPCChannelMode::ReadWrite);
    ASSERT_TRUE(zero && one);

    int zeroGood = 0, oneGood = 0;
    Watched zeroReader([&] {
      std::vector<char> chunk(8192);
      for (int i = 0; i < kMessages; ++i) {
        std::string got;
        for (;;) {
          const int n = zero->Read(chunk.data(), static_cast<int>(chunk.size()));
          if (n < 0)
            return;
          got.append(chunk.data(), static_cast<size_t>(n));
          if (n < static_cast<int>(chunk.size()))
            break;
        }
        zero->ReadyForNextMessage();
        if (got != zeroMessages[i]) {
          conn.endpoint->Close();  // frees the other reader at once
          return;
        }
        ++zeroGood;
      }
    });
    Watched oneReader([&] {
      for (int i = 0; i < kMessages; ++i) {
        if (tarq_test::AsStrings(one->ReadMessage()) != onePieces[i]) {
          conn.endpoint->Close();
          return;
        }
        ++oneGood;
      }
    });
    // The end of the stream after the last frame turns a lost message into a prompt failure.
    Watched writer([&] {
      tarq_test::SendAll(conn.peer.get(), w.Bytes(), 65536);
      ::shutdown(conn.peer.get(), SHUT_WR);
    });

    const bool finished = zeroReader.Wait(std::chrono::seconds(60)) && oneReader.Wait(std::chrono::seconds(60));
    if (!finished) {
      conn.endpoint->Close();  // frees the readers so the failure is reported, not hung
      conn.peer.reset();
    }
    ASSERT_TRUE(finished) << "readers did not finish";
    ASSERT_TRUE(writer.Wait());
    EXPECT_EQ(zeroGood, kMessages);
    EXPECT_EQ(oneGood, kMessages);
    EXPECT_FALSE(conn.endpoint->IsClosed());
  }
}

// Close arrives at a random moment while both readers are busy and the peer keeps sending: every
// message delivered before it is whole and in order, both readers end with -1 or an empty list, and
// the peer's sender fails instead of blocking.
TEST(EndpointStress, CloseDuringTrafficEndsBothReaders) {
  constexpr int kRounds = 40;
  constexpr int kMessages = 16;  // per channel in the repeated stream
  std::mt19937 rng(99);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  FrameWriter w;
  std::vector<std::string> zeroMessages;
  std::vector<std::vector<std::string>> oneMessages;
  for (int i = 0; i < kMessages; ++i) {
    zeroMessages.push_back(Pattern(0, i, static_cast<size_t>(pick(0, 20000))));
    w.Data(0, zeroMessages.back().substr(0, 5000));
    oneMessages.push_back({Pattern(1, i, 100), Pattern(1, i + 1000, i % 2 ? 130049 : 130048)});
    w.Data(1, oneMessages.back()[0]);
    if (zeroMessages.back().size() > 5000)
      w.Data(0, zeroMessages.back().substr(5000));
    w.Data(1, oneMessages.back()[1]).End(0).End(1);
  }

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Connection conn;
    auto zero = conn.endpoint->OpenChannel(0, IPCChannelMode::ReadWrite);
    auto one = conn.endpoint->OpenChannel(1, IPCChannelMode::ReadWrite);
    ASSERT_TRUE(zero && one);
    const int closeAfter = pick(0, 2 * kMessages);  // messages of channel 1 seen before Close

    std::mutex mutex;
    std::condition_variable changed;
    int oneSeen = 0;
    bool zeroBad = false, oneBad = false;
    Watched writer([&] {
      while (tarq_test::SendAll(conn.peer.get(), w.Bytes(), 65536)) {
      }
    });
    Watched zeroReader([&] {
      std::vector<char> chunk(4096);
      for (int i = 0;; ++i) {
        std::string got;
        int n;
        while ((n = zero->Read(chunk.data(), static_cast<int>(chunk.size()))) > 0)
          got.append(chunk.data(), static_cast<size_t>(n));
        if (n < 0)
          return;
        zero->ReadyForNextMessage();
        if (got != zeroMessages[i % kMessages]) {
          std::lock_guard<std::mutex> lock(mutex);
          zeroBad = true;
          return;
        }
      }
    });
    Watched oneReader([&] {
      for (int i = 0;; ++i) {
        const auto got = tarq_test::AsStrings(one->ReadMessage());
        std::lock_guard<std::mutex> lock(mutex);
        if (conn.endpoint->IsClosed() && got.empty())
          return;
        if (got != oneMessages[i % kMessages]) {
          oneBad = true;
          changed.notify_all();
          return;
        }
        ++oneSeen;
        changed.notify_all();
      }
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return oneSeen >= closeAfter || oneBad; }));
    }
    EXPECT_TRUE(conn.endpoint->Close());
    const bool finished = zeroReader.Wait() && oneReader.Wait() && writer.Wait();
    if (!finished)
      conn.peer.reset();
    ASSERT_TRUE(finished) << "a reader or the sender did not end after Close";
    EXPECT_FALSE(zeroBad);
    EXPECT_FALSE(oneBad);
    EXPECT_FALSE(zero->Write("x", 1));
  }
}

// While one channel is busy and the other quiet, the quiet channel's reader leaves the busy channel's
// frames to that channel's reader instead of reading their headers and handing them over: the busy
// reader reads continuously and so keeps the stream. Each message is sent only after the previous one
// arrived, so that both readers always wait for data. The quiet reader still gets its own message.
TEST(EndpointStress, QuietReaderLeavesTheBusyChannelToItsReader) {
  constexpr int kMessages = 200;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd peer(fds[1]);
  auto endpoint = std::make_shared<QuietReadCounter>(fds[0]);
  auto zero = endpoint->OpenChannel(0, IPCChannelMode::ReadWrite);
  auto one = endpoint->OpenChannel(1, IPCChannelMode::ReadWrite);
  ASSERT_TRUE(zero && one);

  std::mutex mutex;
  std::condition_variable changed;
  int zeroCount = 0;
  bool zeroInOrder = true;
  bool oneDone = false;
  std::vector<std::string> oneGot;
  Watched busy([&] {
    for (int i = 0; i < kMessages; ++i) {
      const auto got = tarq_test::AsStrings(zero->ReadMessage());
      std::lock_guard<std::mutex> lock(mutex);
      zeroInOrder = zeroInOrder && got == std::vector<std::string>{"busy " + std::to_string(i)};
      ++zeroCount;
      changed.notify_all();
    }
  });
  Watched quiet([&] {
    tQuietThread = true;
    auto got = tarq_test::AsStrings(one->ReadMessage());
    std::lock_guard<std::mutex> lock(mutex);
    oneGot = std::move(got);
    oneDone = true;
    changed.notify_all();
  });

  bool arrived = true;
  for (int i = 0; i < kMessages && arrived; ++i) {
    FrameWriter w;
    w.Message(0, {"busy " + std::to_string(i)});
    ASSERT_TRUE(tarq_test::SendAll(peer.get(), w.Bytes()));
    std::unique_lock<std::mutex> lock(mutex);
    arrived = changed.wait_for(lock, std::chrono::seconds(10), [&] { return zeroCount == i + 1; });
  }
  if (arrived) {
    FrameWriter w;
    w.Message(1, {"quiet"});
    ASSERT_TRUE(tarq_test::SendAll(peer.get(), w.Bytes()));
    std::unique_lock<std::mutex> lock(mutex);
    arrived = changed.wait_for(lock, std::chrono::seconds(10), [&] { return oneDone; });
  }
  if (!arrived)
    endpoint->Close();  // frees the readers so that the failure is reported, not hung
  ASSERT_TRUE(busy.Wait());
  ASSERT_TRUE(quiet.Wait());
  ASSERT_TRUE(arrived);
  EXPECT_TRUE(zeroInOrder);
  EXPECT_EQ(oneGot, std::vector<std::string>{"quiet"});
  // A handful at most: its own message, a first header before the busy reader took the stream, and
  // one more whenever the busy reader was descheduled between two reads for longer than the grace.
  EXPECT_LT(endpoint->quietReads.load(), kMessages / 10);
}

}  // namespace
