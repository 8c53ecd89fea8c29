#include <gtest/gtest.h>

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

// Both channels read at once, as the two receive threads of a connection do, over a stream whose
// frames interleave the channels at random: messages of random sizes across the pool threshold,
// empty messages and empty data frames included. Every message must arrive whole, in order, on its
// own channel.
TEST(EndpointStress, InterleavedChannelsReassembleInOrder) {
  constexpr int kRounds = 3;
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

}  // namespace
