// The message pumps of a connection: what their sends put on the wire, the bound of the shared
// sender, and how received faults end the connection so that the client connects again.

#include <functional>
#include <set>
#include <thread>

#include "protocol/EnvelopeCodec.h"
#include "protocol/Tarq.pb.h"
#include "protocol/Tarq_generated.h"
#include "tests/ipc/ConnectionHarness.h"
#include "tools/emulator/ServiceEmulator.h"

namespace tarq_test {
namespace {

using Buffer = MessageBuffers::RawBuffer<unsigned char>;

std::shared_ptr<FlatBuffersMessage> BytesMessage(const std::vector<std::string>& pieces) {
  FlatBuffersMessage::BufferList buffers;
  for (const std::string& piece : pieces) {
    auto* data = new unsigned char[piece.size()];
    std::memcpy(data, piece.data(), piece.size());
    const auto n = static_cast<uint32_t>(piece.size());
    buffers.push_back(std::make_shared<Buffer>(data, n, n, true));
  }
  return std::make_shared<FlatBuffersMessage>(std::move(buffers));
}

// The emulator in a private directory and a client stack for it. Connect starts both and waits
// until each side has its connection.
struct EmulatorRig {
  TempDir dir;
  tarq_emulator::ServiceEmulator service{Options(dir)};
  ClientStack stack{dir.File(tarq_emulator::kSocketName)};

  static tarq_emulator::EmulatorOptions Options(const TempDir& in) {
    tarq_emulator::EmulatorOptions options;
    options.socket_dir = in.Path();
    return options;
  }
  ::testing::AssertionResult Connect() {
    std::string error;
    if (!service.Start(&error))
      return ::testing::AssertionFailure() << "the emulator did not start: " << error;
    stack.Start();
    if (!stack.Connections().WaitForCreated(1) || !service.WaitForConnections(1))
      return ::testing::AssertionFailure() << "no connection";
    return ::testing::AssertionSuccess();
  }
};

// A client connected to a service socket the test reads by hand.
struct RawConnection {
  TempDir dir;
  RawService service{dir.File("s")};
  ClientStack stack{dir.File("s")};
  UniqueFd peer;
  std::shared_ptr<IPCProtobufClient> protobuf;
  std::shared_ptr<IPCFlatBuffersClient> flatBuffers;

  bool Connect() {
    stack.Start();
    peer = service.Accept();
    if (!peer || !stack.Connections().WaitForCreated(1))
      return false;
    std::shared_ptr<CoreContext> connection = stack.Connections().Newest();
    protobuf = PumpOf<IPCProtobufClient>(connection);
    flatBuffers = PumpOf<IPCFlatBuffersClient>(connection);
    return protobuf && flatBuffers;
  }
};

struct FrameShape {
  int channel;
  int size;  // -1: the end frame
  bool operator==(const FrameShape&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FrameShape& f) {
  return os << "{" << f.channel << ", " << (f.size < 0 ? std::string("end") : std::to_string(f.size)) << "}";
}

// An envelope whose encoding is exactly `size` bytes.
std::shared_ptr<Tarq::Message::Message> EnvelopeOfSize(size_t size) {
  for (size_t padding = size; padding > 0; --padding) {
    auto envelope = PingEnvelope(1, padding);
    if (envelope->ByteSizeLong() == size)
      return envelope;
  }
  return nullptr;
}

TEST(MessagePumps, SendsAreFramedForTheWire) {
  const auto twentyThousand = EnvelopeOfSize(20000);
  ASSERT_TRUE(twentyThousand);
  const auto small = PingEnvelope(5);
  const int smallSize = static_cast<int>(small->ByteSizeLong());
  auto untyped = PingEnvelope(6);
  untyped->clear_type();

  struct Case {
    const char* name;
    std::function<void(IPCProtobuf&, IPCFlatBuffers&)> send;
    std::vector<FrameShape> frames;
    std::string protobufBytes;  // all channel-0 payload, in order
  };
  const Case cases[] = {
      {"an envelope goes out in blocks of 8192 bytes, then the end frame",
       [&](IPCProtobuf& p, IPCFlatBuffers&) { p.SendMessage(twentyThousand); },
       {{0, 8192}, {0, 8192}, {0, 3616}, {0, -1}},
       twentyThousand->SerializeAsString()},
      {"an envelope lacking a required field is dropped unsent",
       [&](IPCProtobuf& p, IPCFlatBuffers&) {
         p.SendMessage(untyped);
         p.SendMessage(small);
       },
       {{0, smallSize}, {0, -1}},
       small->SerializeAsString()},
      {"a FlatBuffers message goes out one frame per non-empty buffer",
       [&](IPCProtobuf&, IPCFlatBuffers& f) {
         f.SendMessage(BytesMessage({"12345", "", "abcdefg"}));
       },
       {{1, 5}, {1, 7}, {1, -1}},
       ""},
      {"both pumps' sends go out in the order they were queued",
       [&](IPCProtobuf& p, IPCFlatBuffers& f) {
         p.SendMessage(small);
         f.SendMessage(BytesMessage({"xyz"}));
         p.SendMessage(small);
       },
       {{0, smallSize}, {0, -1}, {1, 3}, {1, -1}, {0, smallSize}, {0, -1}},
       small->SerializeAsString() + small->SerializeAsString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection;
    ASSERT_TRUE(connection.Connect());
    c.send(*connection.protobuf, *connection.flatBuffers);
    std::vector<FrameShape> frames;
    std::string protobufBytes;
    RawFrame frame;
    while (frames.size() < c.frames.size() && ReadFrame(connection.peer.get(), frame)) {
      frames.push_back({frame.channel, frame.end ? -1 : static_cast<int>(frame.payload.size())});
      if (frame.channel == 0)
        protobufBytes += frame.payload;
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(protobufBytes, c.protobufBytes);
    // Nothing follows.
    EXPECT_FALSE(WaitReadable(connection.peer.get(), 200ms));
  }
}

// The connection's one sender takes at most 64 sends of both pumps together, the one being
// written included: with the service not reading, a burst from several threads gets exactly 64
// through, each whole, and the rest dropped.
TEST(MessagePumps, TheSenderBoundHoldsUnderABurst) {
  RawConnection connection;
  ASSERT_TRUE(connection.Connect());
  constexpr size_t kBig = 4 << 20;  // blocks the sender: far more than the socket holds
  connection.protobuf->SendMessage(PingEnvelope(0, kBig));

  constexpr int kThreads = 4;
  constexpr int kPerThread = 100;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const uint32_t id = static_cast<uint32_t>(1 + t * kPerThread + i);
        if (t % 2 == 0)
          connection.protobuf->SendMessage(PingEnvelope(id, 100));
        else
          connection.flatBuffers->SendMessage(BytesMessage({"fb", std::to_string(id)}));
      }
    });
  }
  for (std::thread& s : senders)
    s.join();

  // Read everything back: the big envelope first, then 63 small messages of either channel.
  std::string partial[2];
  std::set<uint32_t> pingIds;
  size_t flatBuffersMessages = 0;
  size_t messages = 0;
  bool bigFirst = false;
  RawFrame frame;
  while (messages < IPCMessenger::MessageSender::kPendingLimit && ReadFrame(connection.peer.get(), frame)) {
    if (!frame.end) {
      partial[frame.channel] += frame.payload;
      continue;
    }
    ++messages;
    if (frame.channel == 0) {
      Tarq::Message::Message envelope;
      ASSERT_TRUE(EnvelopeCodec::Parse(partial[0].data(), partial[0].size(), envelope)) << "message " << messages;
      const uint32_t id = envelope.request().request_id();
      if (messages == 1)
        bigFirst = id == 0 && envelope.request().ping().string_6().size() == kBig;
      else
        EXPECT_EQ(envelope.request().ping().string_6(), std::string(100, 'p'));
      EXPECT_TRUE(pingIds.insert(id).second) << "id " << id << " twice";
    } else {
      ++flatBuffersMessages;
      EXPECT_EQ(partial[1].rfind("fb", 0), 0u) << partial[1];
    }
    partial[frame.channel].clear();
  }
  EXPECT_TRUE(bigFirst);
  EXPECT_EQ(messages, IPCMessenger::MessageSender::kPendingLimit);
  EXPECT_EQ(pingIds.size() + flatBuffersMessages, IPCMessenger::MessageSender::kPendingLimit);
  // The dropped sends never follow.
  EXPECT_FALSE(WaitReadable(connection.peer.get(), 300ms));
}

// Against the service emulator: after each fault the connection context ends, nothing of the
// faulty message reaches the session, and the client connects again and receives whole messages.
TEST(MessagePumps, AFaultyConnectionEndsAndTheClientConnectsAgain) {
  using tarq_emulator::ServiceEmulator;
  const std::string notAnEnvelope("\xff\xff\xff", 3);
  std::string oversize = FrameBytes(0, false, "");
  oversize[4] = char(0x7f), oversize[5] = oversize[6] = oversize[7] = char(0xff);

  struct Case {
    const char* name;
    std::function<bool(ServiceEmulator&, Recorder&)> fault;
    uint64_t refused;      // messages the pumps count as refused
    int connectionsAfter;  // the emulator's count once the client is back
  };
  const Case cases[] = {
      {"the service closes the socket", [](ServiceEmulator& s, Recorder&) { return s.CloseConnection(); }, 0, 2},
      {"the service is restarted",
       [](ServiceEmulator& s, Recorder&) {
         s.Stop();
         return s.Start();
       },
       0, 1},
      {"bytes on channel 0 that are not an envelope",
       [&](ServiceEmulator& s, Recorder&) { return s.SendMessageBytes(0, notAnEnvelope); }, 1, 2},
      {"a lone end frame on channel 0 (an envelope without its type)",
       [](ServiceEmulator& s, Recorder&) { return s.SendMessageBytes(0, ""); }, 1, 2},
      {"an invalid frame header",
       [](ServiceEmulator& s, Recorder&) { return s.SendRaw(std::string("\x65\x37\x00\x08\x00\x00\x00\x00", 8)); }, 0,
       2},
      {"a frame announcing more than the transport accepts",
       [&](ServiceEmulator& s, Recorder&) { return s.SendRaw(oversize); }, 0, 2},
      {"the session's handler throws",
       [](ServiceEmulator& s, Recorder& r) {
         r.ThrowOnNext();
         return s.SendEnvelope(FrameEnvelope(99));
       },
       0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatorRig rig;
    ASSERT_TRUE(rig.Connect());
    ServiceEmulator& service = rig.service;
    ClientStack& stack = rig.stack;

    const Tarq::Message::Message first = FrameEnvelope(1);
    ASSERT_TRUE(service.SendEnvelope(first));
    ASSERT_TRUE(service.SendBugReportState(true, 0.5f, 10.0f));
    ASSERT_TRUE(stack.Received().WaitForMessages(1));
    ASSERT_TRUE(stack.Received().WaitForFlatBuffers(1));

    const uint64_t refusedBefore = IPCMessenger::GetRejectedMessageCount();
    ASSERT_TRUE(c.fault(service, stack.Received()));
    EXPECT_TRUE(stack.Connections().WaitForEnded(1));
    EXPECT_EQ(IPCMessenger::GetRejectedMessageCount() - refusedBefore, c.refused);

    ASSERT_TRUE(stack.Connections().WaitForCreated(2));
    ASSERT_TRUE(service.WaitForConnections(c.connectionsAfter));
    const Tarq::Message::Message second = FrameEnvelope(2);
    ASSERT_TRUE(service.SendEnvelope(second));
    ASSERT_TRUE(stack.Received().WaitForMessages(2));
    const auto messages = stack.Received().Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]->SerializeAsString(), first.SerializeAsString());
    EXPECT_EQ(messages[1]->SerializeAsString(), second.SerializeAsString());
    const auto flatBuffers = stack.Received().FlatBuffers();
    ASSERT_EQ(flatBuffers.size(), 1u);
    ASSERT_NE(flatBuffers[0]->GetRoot(), nullptr);
    EXPECT_TRUE(stack.Stop());
  }
}

// The pump parses into envelopes the session has let go of. Envelopes of different shapes and
// sizes, one with fields this schema does not know and one too large to be kept, arrive exactly as
// sent; the ones the session keeps stay as they arrived while later messages come in.
TEST(MessagePumps, ReusedEnvelopesShowNothingOfEarlierMessagesAndKeptOnesStayAsReceived) {
  using tarq_emulator::ServiceEmulator;
  EmulatorRig rig;
  rig.stack.Received().KeepEveryOther();
  ASSERT_TRUE(rig.Connect());
  ServiceEmulator& service = rig.service;
  ClientStack& stack = rig.stack;

  Tarq::Message::Message oneHand = FrameEnvelope(2);
  oneHand.mutable_event()->mutable_frame()->mutable_hands()->RemoveLast();
  oneHand.mutable_event()->mutable_frame()->clear_interaction_box_size();
  // Field 900 (a varint) is declared nowhere in the frame.
  const std::string unknown = FrameEnvelope(3).SerializeAsString() + std::string("\xa0\x38\x2a", 3);
  const std::vector<std::string> shapes = {
      FrameEnvelope(1).SerializeAsString(),
      PingEnvelope(7, 10)->SerializeAsString(),
      oneHand.SerializeAsString(),
      unknown,
      PingEnvelope(8, IPCProtobuf::kReusedEnvelopeBytes + 1)->SerializeAsString(),
      FrameEnvelope(4).SerializeAsString(),
      std::string("\x08\x66", 2),  // an EVENT, nothing else
  };
  std::vector<std::string> sent;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& bytes : shapes) {
      ASSERT_TRUE(service.SendMessageBytes(0, bytes));
      sent.push_back(bytes);
    }
  }
  ASSERT_TRUE(stack.Received().WaitForMessages(sent.size()));
  EXPECT_EQ(stack.Received().Arrived(), sent);
  const auto kept = stack.Received().Messages();
  ASSERT_EQ(kept.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i += 2) {
    ASSERT_TRUE(kept[i]) << "message " << i;
    EXPECT_EQ(kept[i]->SerializeAsString(), sent[i]) << "message " << i;
  }
  EXPECT_EQ(stack.Connections().Ended(), 0u);
  EXPECT_TRUE(stack.Stop());
}

// A FlatBuffers message that does not verify costs only itself: it is counted and dropped, and
// the connection goes on with the messages around it, on both channels.
TEST(MessagePumps, AFlatBuffersMessageThatDoesNotVerifyIsDroppedAndTheConnectionStays) {
  using tarq_emulator::ServiceEmulator;
  const FlatBuffersMessage::BufferList whole = tarq_emulator::MakeBugReportEvent(true, 0.5f, 10.0f);
  const std::string table(reinterpret_cast<const char*>(whole.back()->data), whole.back()->size);
  struct Case {
    const char* name;
    std::string bytes;  // one message on channel 1
  };
  const Case cases[] = {
      {"bytes that are not a table", "not a table at all"},
      {"a lone end frame", ""},
      {"a table cut short", table.substr(0, table.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatorRig rig;
    ASSERT_TRUE(rig.Connect());
    ServiceEmulator& service = rig.service;
    ClientStack& stack = rig.stack;

    ASSERT_TRUE(service.SendBugReportState(true, 0.5f, 10.0f));
    ASSERT_TRUE(stack.Received().WaitForFlatBuffers(1));
    const uint64_t refusedBefore = IPCMessenger::GetRejectedMessageCount();
    ASSERT_TRUE(service.SendMessageBytes(1, c.bytes));
    ASSERT_TRUE(service.SendBugReportState(false, 1.0f, 20.0f));
    ASSERT_TRUE(service.SendEnvelope(FrameEnvelope(1)));
    ASSERT_TRUE(stack.Received().WaitForFlatBuffers(2));
    ASSERT_TRUE(stack.Received().WaitForMessages(1));

    EXPECT_EQ(IPCMessenger::GetRejectedMessageCount() - refusedBefore, 1u);
    const auto flatBuffers = stack.Received().FlatBuffers();
    ASSERT_EQ(flatBuffers.size(), 2u);
    for (const auto& message : flatBuffers) {
      ASSERT_NE(message->GetRoot(), nullptr);
      ASSERT_NE(message->GetRoot()->event(), nullptr);
    }
    EXPECT_FALSE(flatBuffers[1]->GetRoot()->event()->bug_report()->active());
    EXPECT_EQ(stack.Connections().Created(), 1u);
    EXPECT_EQ(stack.Connections().Ended(), 0u);
    EXPECT_EQ(service.ConnectionCount(), 1);
    EXPECT_TRUE(service.IsOpen(0));
    EXPECT_TRUE(stack.Stop());
  }
}

// The service drops every connection after a few messages, 200 times over. Every message sent
// before a drop arrives whole and exactly once, every connection context ends, and nothing is
// left behind. Run under ThreadSanitizer and ASan as well.
TEST(MessagePumps, AReconnectStormLosesNothingAndLeaksNothing) {
  constexpr int kConnections = 200;
  constexpr int kPerConnection = 3;
  TempDir dir;
  tarq_emulator::EmulatorOptions options;
  options.socket_dir = dir.Path();
  tarq_emulator::ServiceEmulator service(options);
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;
  const size_t fdsBefore = CountOpenFds();
  const size_t threadsBefore = ThreadBaseline();
  {
    ClientStack stack(dir.File(tarq_emulator::kSocketName));
    stack.Start();
    std::vector<std::string> sent;
    for (int c = 0; c < kConnections; ++c) {
      ASSERT_TRUE(service.WaitForConnections(c + 1)) << "connection " << c;
      for (int m = 0; m < kPerConnection; ++m) {
        const Tarq::Message::Message frame = FrameEnvelope(c * kPerConnection + m);
        ASSERT_TRUE(service.SendEnvelope(frame));
        sent.push_back(frame.SerializeAsString());
      }
      ASSERT_TRUE(service.CloseConnection());
    }
    ASSERT_TRUE(stack.Connections().WaitForEnded(kConnections));
    ASSERT_TRUE(stack.Received().WaitForMessages(sent.size()));
    const auto received = stack.Received().Messages();
    ASSERT_EQ(received.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
      ASSERT_EQ(received[i]->SerializeAsString(), sent[i]) << "message " << i;
    EXPECT_TRUE(stack.Stop());
    stack.Release();
  }
  service.Stop();
  EXPECT_TRUE(PollUntil([&] { return CountThreads() <= threadsBefore; })) << CountThreads() << " threads";
  EXPECT_TRUE(PollUntil([&] { return CountOpenFds() <= fdsBefore; })) << CountOpenFds() << " descriptors";
}

}  // namespace
}  // namespace tarq_test
