#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/ipc/AllocationProbe.h"
#include "tests/ipc/Connection.h"
#include "tests/ipc/FrameWriter.h"

using tarq_test::AsStrings;
using tarq_test::Connection;
using tarq_test::FrameWriter;
using tarq_test::SendAll;
using tarq_test::Watched;

namespace {

using Messages = std::vector<std::vector<std::string>>;

struct DecodeCase {
  const char* name;
  std::function<void(FrameWriter&)> stream;
  int channel;        // read with ReadMessage
  Messages expected;  // messages before the sentinel
};

const std::vector<DecodeCase>& DecodeCases() {
  static const std::vector<DecodeCase> cases = {
      {"two pieces make one message",
       [](FrameWriter& w) { w.Data(1, "abc").Data(1, "defgh").End(1); },
       1,
       {{"abc", "defgh"}}},
      {"lone end frame is an empty message", [](FrameWriter& w) { w.End(1); }, 1, {{}}},
      {"extra header bytes are skipped",
       [](FrameWriter& w) { w.Raw(0x64, 0x37, 0x02, 0x0A, 2, "\xEE\xEE", "hi").End(1); },
       1,
       {{"hi"}}},
      {"reserved flag bits are ignored",
       [](FrameWriter& w) {
         w.Raw(0x64, 0x37, 0xF8 | 0x02, 8, 2, "", "ok").Raw(0x64, 0x37, 0xF8 | 0x03, 8, 0, "", "");
       },
       1,
       {{"ok"}}},
      {"channels 2 and 3 are dropped",
       [](FrameWriter& w) {
         w.Data(2, "two").Data(1, "a").Data(3, std::string(20000, 'x')).End(2).Data(1, "b").End(3).End(1);
       },
       1,
       {{"a", "b"}}},
      {"channel 0 frames without a reader are dropped",
       [](FrameWriter& w) { w.Data(0, "zero").Data(1, "one").End(0).End(1); },
       1,
       {{"one"}}},
      {"end frame payload is dropped", [](FrameWriter& w) { w.End(1, "junk").Data(1, "ok").End(1); }, 1, {{}, {"ok"}}},
      {"empty data frames are ignored",
       [](FrameWriter& w) { w.Data(1, "").Data(1, "x").Data(1, "").End(1); },
       1,
       {{"x"}}},
      {"large piece crosses the scratch size",
       [](FrameWriter& w) { w.Data(1, std::string(70000, 'q')).Data(0, std::string(40000, 'r')).End(1); },
       1,
       {{std::string(70000, 'q')}}},
  };
  return cases;
}

// Every case is decoded from one whole write, again with the endpoint reading one byte per call, and
// again over a non-blocking descriptor; a sentinel message afterwards shows that nothing of the case
// was left on the stream.
TEST(EndpointDecode, DecodesTableOfStreams) {
  static const char* const kModes[] = {"whole", "one byte per read", "non-blocking descriptor"};
  for (int mode = 0; mode < 3; ++mode) {
    for (const auto& c : DecodeCases()) {
      SCOPED_TRACE(std::string(c.name) + " (" + kModes[mode] + ")");
      Connection conn(true, mode == 1, mode == 2);
      auto channel = conn.endpoint->OpenChannel(c.channel, IPCChannelMode::ReadWrite);
      ASSERT_TRUE(channel);
      FrameWriter w;
      c.stream(w);
      w.Message(c.channel, {"sentinel"});
      Watched writer([&] { ASSERT_TRUE(SendAll(conn.peer.get(), w.Bytes())); });
      Messages got;
      for (size_t i = 0; i <= c.expected.size(); ++i)
        got.push_back(AsStrings(channel->ReadMessage()));
      ASSERT_TRUE(writer.Wait());
      Messages want = c.expected;
      want.push_back({"sentinel"});
      EXPECT_EQ(got, want);
      EXPECT_FALSE(conn.endpoint->IsClosed());
    }
  }
}

// Stream reading: the message arrives as one run of bytes, then reads give 0 until the reader moves on.
TEST(EndpointDecode, StreamReadStopsAtMessageEnd) {
  Connection conn;
  auto channel = conn.endpoint->OpenChannel(0, IPCChannelMode::ReadWrite);
  ASSERT_TRUE(channel);
  FrameWriter w;
  w.Data(0, "abc").Data(0, "defgh").End(0).Data(0, "0123456789").End(0).End(0).Message(0, {"last"});
  ASSERT_TRUE(SendAll(conn.peer.get(), w.Bytes()));

  char buf[64] = {};
  ASSERT_EQ(channel->Read(buf, sizeof buf), 8);
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");
  EXPECT_EQ(channel->Read(buf, sizeof buf), 0);
  EXPECT_EQ(channel->Read(buf, sizeof buf), 0);
  channel->ReadyForNextMessage();

  EXPECT_EQ(channel->Skip(3), 3);
  ASSERT_EQ(channel->Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "3456");
  EXPECT_EQ(channel->Skip(100), 3);
  EXPECT_EQ(channel->Read(buf, sizeof buf), 0);
  channel->ReadyForNextMessage();

  EXPECT_EQ(channel->Read(buf, sizeof buf), 0);  // the lone end frame
  channel->ReadyForNextMessage();
  ASSERT_EQ(channel->Read(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "last");
}

// A reader opened after its channel's frames went by never sees them; one opened in the middle of a
// message starts with the next message.
TEST(EndpointDecode, LateReaderStartsAtNextMessage) {
  Connection conn;
  auto zero = conn.endpoint->OpenChannel(0, IPCChannelMode::Read);
  ASSERT_TRUE(zero);
  FrameWriter w;
  w.Message(1, {"before"}).Data(1, "first half").Message(0, {"a"});
  ASSERT_TRUE(SendAll(conn.peer.get(), w.Bytes()));
  EXPECT_EQ(AsStrings(zero->ReadMessage()), std::vector<std::string>{"a"});

  auto one = conn.endpoint->OpenChannel(1, IPCChannelMode::Read);
  ASSERT_TRUE(one);
  w.Clear();
  w.Data(1, "second half").End(1).Message(1, {"next"});
  ASSERT_TRUE(SendAll(conn.peer.get(), w.Bytes()));
  EXPECT_EQ(AsStrings(one->ReadMessage()), std::vector<std::string>{"next"});
}

// Releasing a reader hands its frame on: the other channel's reader, waiting for that frame or
// about to read it, drops it and gets its own message; a reader opened again on the released channel
// starts with the next whole message.
TEST(EndpointDecode, ReleasedReaderHandsItsFrameOn) {
  Connection conn;
  auto zero = conn.endpoint->OpenChannel(0, IPCChannelMode::Read);
  auto one = conn.endpoint->OpenChannel(1, IPCChannelMode::Read);
  ASSERT_TRUE(zero && one);
  FrameWriter w;
  w.Message(1, {"first"}).Data(1, "held").Message(0, {"zero"});
  ASSERT_TRUE(SendAll(conn.peer.get(), w.Bytes()));
  ASSERT_EQ(AsStrings(one->ReadMessage()), std::vector<std::string>{"first"});

  IPCEndpoint::BufferList zeroResult;
  Watched reader([&] { zeroResult = zero->ReadMessage(); });
  one.reset();
  ASSERT_TRUE(reader.Wait());
  EXPECT_EQ(AsStrings(zeroResult), std::vector<std::string>{"zero"});

  one = conn.endpoint->OpenChannel(1, IPCChannelMode::Read);
  ASSERT_TRUE(one);
  w.Clear();
  w.Data(1, "rest").End(1).Message(1, {"next"});
  ASSERT_TRUE(SendAll(conn.peer.get(), w.Bytes()));
  EXPECT_EQ(AsStrings(one->ReadMessage()), std::vector<std::string>{"next"});
  EXPECT_FALSE(conn.endpoint->IsClosed());
}

// Claims: one reader and one writer per channel; out-of-range channels and modes give nothing;
// releasing a claim lets it be taken again.
TEST(EndpointDecode, ChannelClaims) {
  Connection conn;
  auto& ep = *conn.endpoint;
  auto reader = ep.OpenChannel(1, IPCChannelMode::Read);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(ep.OpenChannel(1, IPCChannelMode::Read));
  EXPECT_FALSE(ep.OpenChannel(1, IPCChannelMode::ReadWrite));
  auto writer = ep.OpenChannel(1, IPCChannelMode::Write);
  EXPECT_TRUE(writer);
  EXPECT_FALSE(ep.OpenChannel(1, IPCChannelMode::Write));
  EXPECT_FALSE(ep.OpenChannel(4, IPCChannelMode::Read));
  EXPECT_FALSE(ep.OpenChannel(-1, IPCChannelMode::Read));
  EXPECT_FALSE(ep.OpenChannel(2, static_cast<IPCChannelMode>(3)));
  reader.reset();
  EXPECT_TRUE(ep.OpenChannel(1, IPCChannelMode::Read));

  // An endpoint no shared pointer owns hands out nothing.
  IPCEndpointUnix loose(-1);
  EXPECT_FALSE(loose.OpenChannel(0, IPCChannelMode::Read));

  // Handles outlive their endpoint harmlessly.
  auto orphan = ep.OpenChannel(2, IPCChannelMode::ReadWrite);
  ASSERT_TRUE(orphan);
  conn.endpoint.reset();
  char b[4];
  EXPECT_EQ(orphan->Read(b, 4), -1);
  EXPECT_FALSE(orphan->Write("x", 1));
  EXPECT_FALSE(orphan->EndMessage());
  EXPECT_TRUE(orphan->ReadMessage().empty());
  EXPECT_EQ(orphan->Skip(3), 0);
}

struct InvalidCase {
  const char* name;
  std::function<void(FrameWriter&)> stream;
  size_t allocationLimit;  // no single allocation may reach this
};

constexpr uint32_t kMiB = 1u << 20;

// Malformed headers and announced sizes beyond the caps end the connection before anything of the
// announced size is allocated, and nothing behind them is parsed.
TEST(EndpointDecode, InvalidHeadersEndTheConnection) {
  const std::vector<InvalidCase> cases = {
      {"header length 7", [](FrameWriter& w) { w.Raw(0x64, 0x37, 0x02, 7, 0, "", ""); }, kMiB},
      {"bad first magic", [](FrameWriter& w) { w.Raw(0x65, 0x37, 0x02, 8, 0, "", ""); }, kMiB},
      {"bad second magic", [](FrameWriter& w) { w.Raw(0x64, 0x36, 0x02, 8, 0, "", ""); }, kMiB},
      {"frame above 64 MiB", [](FrameWriter& w) { w.Raw(0x64, 0x37, 0x02, 8, 64 * kMiB + 1, "", ""); }, kMiB},
      {"frame of 2^31", [](FrameWriter& w) { w.Raw(0x64, 0x37, 0x02, 8, 0x80000000u, "", ""); }, kMiB},
      {"frame of 2^32-1", [](FrameWriter& w) { w.Raw(0x64, 0x37, 0x02, 8, 0xFFFFFFFFu, "", ""); }, kMiB},
      {"end frame above 64 MiB", [](FrameWriter& w) { w.Raw(0x64, 0x37, 0x03, 8, 0xFFFFFFFFu, "", ""); }, kMiB},
      {"message above 64 MiB",
       [](FrameWriter& w) { w.Data(1, std::string(30 * kMiB, 'm')).Raw(0x64, 0x37, 0x02, 8, 40 * kMiB, "", ""); },
       31 * kMiB},
      {"more than 256 buffers",
       [](FrameWriter& w) {
         for (int i = 0; i < 256; ++i)
           w.Data(1, "b");
         w.Raw(0x64, 0x37, 0x02, 8, 2 * kMiB, "", "");
       },
       kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    auto channel = conn.endpoint->OpenChannel(1, IPCChannelMode::ReadWrite);
    ASSERT_TRUE(channel);
    FrameWriter w;
    c.stream(w);
    w.Message(1, {"after"});
    Watched writer([&] { SendAll(conn.peer.get(), w.Bytes()); });
    tarq_test::ResetLargestAllocation();
    try {
      channel->ReadMessage();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Received invalid message header");
    }
    EXPECT_LT(tarq_test::LargestAllocation(), c.allocationLimit);
    EXPECT_TRUE(conn.endpoint->IsClosed());
    EXPECT_TRUE(channel->ReadMessage().empty());
    char b[8];
    EXPECT_EQ(channel->Read(b, 8), -1);
    EXPECT_FALSE(channel->Write("x", 1));
    conn.peer.reset();  // lets a writer blocked on a full socket finish
    ASSERT_TRUE(writer.Wait());
  }
}

// The reader that meets a bad header throws; the other reader, waiting or about to read, gets -1, and
// neither parses what follows.
TEST(EndpointDecode, InvalidHeaderWakesTheOtherReader) {
  Connection conn;
  auto zero = conn.endpoint->OpenChannel(0, IPCChannelMode::ReadWrite);
  auto one = conn.endpoint->OpenChannel(1, IPCChannelMode::ReadWrite);
  std::atomic<int> threw{0};
  int zeroResult = 0;
  IPCEndpoint::BufferList oneResult;
  Watched r0([&] {
    char b[16];
    try {
      zeroResult = zero->Read(b, sizeof b);
    } catch (const std::runtime_error&) {
      ++threw;
      zeroResult = -2;
    }
  });
  Watched r1([&] {
    try {
      oneResult = one->ReadMessage();
    } catch (const std::runtime_error&) {
      ++threw;
    }
  });
  FrameWriter w;
  w.Data(1, "partial").Raw(0x64, 0x37, 0x00, 6, 0, "", "").Message(0, {"zero"}).Message(1, {"one"});
  ASSERT_TRUE(SendAll(conn.peer.get(), w.Bytes()));
  ASSERT_TRUE(r0.Wait());
  ASSERT_TRUE(r1.Wait());
  EXPECT_EQ(threw.load(), 1);
  EXPECT_LT(zeroResult, 0);
  EXPECT_TRUE(oneResult.empty());
  EXPECT_TRUE(conn.endpoint->IsClosed());
}

// The peer closing the stream mid-message ends the endpoint: readers get -1 or an empty list.
TEST(EndpointDecode, EndOfStreamClosesTheEndpoint) {
  Connection conn;
  auto one = conn.endpoint->OpenChannel(1, IPCChannelMode::ReadWrite);
  FrameWriter w;
  w.Data(1, "part");
  ASSERT_TRUE(SendAll(conn.peer.get(), w.Bytes()));
  conn.peer.reset();
  EXPECT_TRUE(one->ReadMessage().empty());
  EXPECT_TRUE(conn.endpoint->IsClosed());
  EXPECT_FALSE(one->EndMessage());
}

}  // namespace
