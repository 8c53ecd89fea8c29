// The emulator's framing both ways, the faults it meets from a client, the events it sends and
// its frame stream.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "calibration/DeviceCalibration.h"
#include "protocol/ImageConversions.h"
#include "protocol/Tarq.pb.h"
#include "protocol/Tarq_generated.h"
#include "tests/tools/RawClient.h"
#include "tools/emulator/ServiceEmulator.h"

namespace {

using ::Tarq::Message::Event;
using ::Tarq::Message::Message;
using ::Tarq::Message::Request;
using tarq_emulator::ServiceEmulator;
using tarq_test::MakeRequest;
using tarq_test::RawClient;
using tarq_test::Received;

// Copies each received chunk into a newly allocated buffer of the same size, in order. The
// FlatBuffers reader then gets one buffer per frame payload, as the emulator sent them, and no
// longer depends on the strings held by the Received.
std::shared_ptr<FlatBuffersMessage> Hold(const Received& message) {
  FlatBuffersMessage::BufferList buffers;
  for (const auto& chunk : message.chunks) {
    auto b =
        std::make_shared<FlatBuffersMessage::Buffer>(new unsigned char[chunk.size()], chunk.size(), chunk.size(), true);
    std::memcpy(b->data, chunk.data(), chunk.size());
    buffers.push_back(b);
  }
  return std::make_shared<FlatBuffersMessage>(std::move(buffers));
}

class EmulatorStreamTest : public ::testing::Test {
protected:
  // Points the emulator's socket at the fixture's private temporary directory and starts it, so
  // tests that tune options_ must do so before calling this. EXPECT rather than ASSERT lets it
  // still return the reference when Start fails, with the error text attached to the failure.
  ServiceEmulator& Started() {
    options_.socket_dir = dir_.path();
    emulator_ = std::make_unique<ServiceEmulator>(options_);
    std::string error;
    EXPECT_TRUE(emulator_->Start(&error)) << error;
    return *emulator_;
  }

  tarq_test::TempDir dir_;
  tarq_emulator::EmulatorOptions options_;
  std::unique_ptr<ServiceEmulator> emulator_;
};

// A request cut into one-byte frames, with frames of other channels and a longer header in
// between, is reassembled; a message the emulator cuts into chunks arrives as those chunks.
TEST_F(EmulatorStreamTest, MessagesSplitAcrossManyFrames) {
  ServiceEmulator& emulator = Started();
  RawClient client(emulator.SocketPath());
  // ReadResponse later matches request id 31. The 300-byte title makes the envelope long enough
  // that the frames spliced in before bytes 5, 9 and 12 fall inside it.
  Request request = MakeRequest(Request::AUTHENTICATE, 31);
  request.mutable_authenticate()->set_title(std::string(300, 't'));
  Message envelope;
  envelope.set_type(Message::REQUEST);
  *envelope.mutable_request() = request;
  const std::string bytes = envelope.SerializeAsString();
  std::string wire;
  // Each envelope byte gets its own data frame on channel 0, and foreign frames are spliced in
  // before bytes 5, 9 and 12. The emulator must therefore keep reassembly state per channel and
  // pass over channels it does not use. The checks for 5 and 9 are separate ifs, so byte 12 is
  // still sent exactly once, through the if/else.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 5)  // a whole message on an unused channel
      wire += tarq_test::Header(2, false, 3) + "abc" + tarq_test::Header(2, true, 0);
    if (i == 9)  // a FlatBuffers frame, part of a message that is never finished
      wire += tarq_test::Header(1, false, 2) + "zz";
    if (i == 12)  // two header bytes beyond the eighth
      wire += tarq_test::Header(0, false, 1, 10) + bytes[i];
    else
      wire += tarq_test::Header(0, false, 1) + bytes[i];
  }
  // The empty end frame completes the channel-0 message; only then may the emulator parse it and
  // answer.
  wire += tarq_test::Header(0, true, 0);
  ASSERT_TRUE(client.SendBytes(wire));
  const auto response = client.ReadResponse(31);
  ASSERT_TRUE(response);
  EXPECT_NE(response->authenticate().session_id(), 0u);
  const auto logged = emulator.WaitForRequest(Request::AUTHENTICATE);
  ASSERT_TRUE(logged);
  // The logged bytes equal the serialized envelope, which proves the one-byte payloads were joined
  // in order and no foreign frame leaked in. A zero malformed count shows that neither the
  // unfinished channel-1 message nor the unused channel was taken as a fault.
  EXPECT_EQ(logged->envelope_bytes, bytes);
  EXPECT_EQ(emulator.MalformedCount(), 0u);

  Event event;
  event.set_type(Event::CONFIG_CHANGED);
  // Twenty settings, with values growing from 0 to 19 characters, give a payload that spreads over
  // many 7-byte chunks.
  for (int i = 0; i < 20; ++i) {
    auto* s = event.mutable_config_settings()->add_settings();
    s->set_key("key" + std::to_string(i));
    s->mutable_value()->set_string_value(std::string(i, 'v'));
  }
  Message out;
  out.set_type(Message::EVENT);
  *out.mutable_event() = event;
  const std::string payload = out.SerializeAsString();
  ASSERT_TRUE(emulator.SendMessageBytes(0, payload, 7));
  ASSERT_TRUE(emulator.SendMessageBytes(1, "", 0));  // a lone end frame
  const auto split = client.ReadMessage();
  ASSERT_TRUE(split);
  EXPECT_EQ(split->channel, 0);
  // This is ceiling division of the payload size by the chunk size. For example, a 15-byte payload
  // in 7-byte chunks gives (15 + 6) / 7 = 3 frames, of 7, 7 and 1 bytes.
  EXPECT_EQ(split->chunks.size(), (payload.size() + 6) / 7);
  EXPECT_EQ(split->Joined(), payload);
  const auto empty = client.ReadMessage();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->channel, 1);
  // A lone end frame carries no data frames, and ReadMessage stores only non-empty payloads, so
  // this message arrives with no chunks at all.
  EXPECT_TRUE(empty->chunks.empty());
}

// What a client may do wrong ends its connection, counted, and the service goes on serving.
TEST_F(EmulatorStreamTest, BrokenClientInputEndsTheConnection) {
  // A short frame timeout lets the two unfinished-input cases end their connections well within
  // the client's ten-second wait.
  options_.frame_timeout = std::chrono::milliseconds(200);
  // With the limit at 1 << 20 = 1048576 bytes, the length announced in the fourth case is far
  // beyond it.
  options_.max_message = 1 << 20;
  ServiceEmulator& emulator = Started();
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"bad magic", std::string("\x65\x37\x00\x08\x00\x00\x00\x00", 8)},
      {"header length 7", std::string("\x64\x37\x00\x07\x00\x00\x00\x00", 8)},
      {"end frame with a payload", tarq_test::Header(0, true, 2) + "\x08\x64"},
      {"announced length beyond the limit", tarq_test::Header(0, false, 0xFFFFFFF0u) + "x"},
      {"frame never finished", tarq_test::Header(0, false, 10) + "abc"},
      {"header never finished", std::string("\x64\x37\x00", 3)},
      {"envelope that does not parse", tarq_test::Header(0, false, 3) + "\xff\xff\xff" + tarq_test::Header(0, true, 0)},
      {"envelope missing its type", tarq_test::Header(0, false, 2) + "\x12\x00" + tarq_test::Header(0, true, 0)},
  };
  uint64_t faults = 0;
  // Each case uses a fresh connection, and the malformed count must rise by exactly one per case.
  // A fault counted twice, or not at all, therefore fails under that case's trace.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(emulator.SocketPath());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.SendBytes(c.bytes));
    // WaitForEnd drains whatever the emulator still sends and succeeds once the socket closes.
    // WaitForClosed then confirms that the emulator itself saw the close before the count is read.
    EXPECT_TRUE(client.WaitForEnd());
    EXPECT_TRUE(emulator.WaitForClosed());
    EXPECT_EQ(emulator.MalformedCount(), ++faults);
  }
  // After eight broken connections a normal handshake must still succeed. A request log holding
  // only that one handshake shows that none of the broken inputs was taken as a request.
  RawClient good(emulator.SocketPath());
  EXPECT_NE(tarq_test::Authenticate(good), 0u);
  EXPECT_TRUE(emulator.Requests().size() == 1);
}

// Each event control sends what a client reads back with the right type and payload.
TEST_F(EmulatorStreamTest, EventControls) {
  ServiceEmulator& emulator = Started();
  RawClient first(emulator.SocketPath());
  RawClient second(emulator.SocketPath());
  // Waiting for both connections ensures the events below have both receivers in place when they
  // are sent.
  ASSERT_TRUE(emulator.WaitForConnections(2));

  ::Tarq::Message::ConfigSettings settings;
  auto* s = settings.add_settings();
  s->set_key("Gesture.Swipe.MinLength");
  s->mutable_value()->set_double_value(150.0);
  // Events sent with target 0 reach only first, while the frame sent with kEveryConnection reaches
  // both; first reads all four in send order.
  ASSERT_TRUE(emulator.SendConfigChanged(settings, 0));
  ASSERT_TRUE(emulator.SendPolicyChanged(0));
  auto aux = tarq_emulator::DefaultDevice();
  aux.set_id(2);
  ASSERT_TRUE(emulator.SendDevicesChanged({tarq_emulator::DefaultDevice()}, {aux}, 0));
  ::Tarq::Message::Frame frame;
  frame.set_id(5);
  frame.set_sequence_id(6);
  ASSERT_TRUE(emulator.SendFrame(frame, tarq_emulator::kEveryConnection));

  // There is one entry per event, in the order sent, each with a check of the payload that event
  // should carry. An ASSERT inside a lambda returns only from that lambda, not from the loop.
  const struct {
    Event::Type type;
    std::function<void(const Event&)> check;
  } expected[] = {
      {Event::CONFIG_CHANGED,
       [](const Event& e) {
         ASSERT_EQ(e.config_settings().settings_size(), 1);
         EXPECT_EQ(e.config_settings().settings(0).value().double_value(), 150.0);
       }},
      {Event::POLICY_CHANGED, [](const Event& e) { EXPECT_FALSE(e.has_frame()); }},
      {Event::DEVICES_CHANGED,
       [](const Event& e) {
         ASSERT_EQ(e.devices().devices_size(), 1);
         ASSERT_EQ(e.devices_aux().devices_size(), 1);
         EXPECT_EQ(e.devices_aux().devices(0).id(), 2);
       }},
      {Event::FRAME, [](const Event& e) { EXPECT_EQ(e.frame().sequence_id(), 6); }},
  };
  for (const auto& want : expected) {
    SCOPED_TRACE(Event::Type_Name(want.type));
    const auto envelope = first.ReadEnvelope();
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->type(), Message::EVENT);
    EXPECT_EQ(envelope->event().type(), want.type);
    want.check(envelope->event());
  }
  const auto other = second.ReadEnvelope();  // the frame alone went to both
  ASSERT_TRUE(other);
  EXPECT_EQ(other->event().frame().id(), 5);

  // FlatBuffers events: a tracked quad with a mask out of band and the bug-report state.
  tarq_emulator::TrackedQuadUpdate quad;
  quad.sequence_id = 6;
  quad.width = 0.3;
  quad.visible = true;
  quad.position = std::array<double, 3>{1, 2, 3};
  // The mask's six pixel bytes are the ones GetPixels must later return out of band; they are
  // checked by their length and their last value.
  quad.masks.push_back({0, 4, 5, 3, 2, {1, 2, 3, 4, 5, 6}, false});
  // These go to target 1, and the reads below find them on second. Second has already read its
  // frame event, so the next messages it reads are these three.
  ASSERT_TRUE(emulator.SendTrackedQuad(quad, 1));
  ASSERT_TRUE(emulator.SendBugReportState(true, 0.25f, 12.0f, 1));
  const std::string raw("\x64\x37\x07\x08\x00\x00\x00\x00", 8);  // an end frame on channel 3
  // The raw bytes are written as given, and second receives them as one whole message on channel 3
  // with no data.
  ASSERT_TRUE(emulator.SendRaw(raw, 1));

  auto message = second.ReadMessage();
  ASSERT_TRUE(message);
  ASSERT_EQ(message->channel, 1);
  // There are two chunks: one for the mask's out-of-band pixels and one holding the tables. Hold
  // turns them back into the buffer list the reader expects.
  ASSERT_EQ(message->chunks.size(), 2u);
  auto held = Hold(*message);
  const MessageTable* root = held->GetRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->type(), 102);
  ASSERT_NE(root->event(), nullptr);
  EXPECT_EQ(root->event()->type(), tarq_emulator::kTrackedQuadEventKind);
  const TrackedQuadEventTable* table = root->event()->tracked_quad();
  ASSERT_NE(table, nullptr);
  EXPECT_NE(table->int64_0(), 0);
  EXPECT_EQ(table->frame_id(), 6);
  EXPECT_EQ(table->quad()->width(), 0.3);
  EXPECT_TRUE(table->quad()->visible());
  EXPECT_EQ(table->quad()->position()->z(), 3.0);
  ASSERT_EQ(table->masks()->size(), 1u);
  const MaskTable* mask = table->masks()->Get(0);
  // GetPixels looks up the mask's image by its id among the held buffers. Six bytes ending in 6
  // are exactly the pixels given above.
  const PixelData pixels = held->GetPixels(mask->image(), mask->id());
  ASSERT_EQ(pixels.length, 6u);
  EXPECT_EQ(pixels.data[5], 6);

  message = second.ReadMessage();
  ASSERT_TRUE(message);
  held = Hold(*message);
  root = held->GetRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->event()->type(), tarq_emulator::kBugReportEventKind);
  EXPECT_TRUE(root->event()->bug_report()->active());
  EXPECT_EQ(root->event()->bug_report()->duration(), 12.0f);

  message = second.ReadMessage();
  ASSERT_TRUE(message);
  // The third message is the raw end frame, and ReadMessage reports the channel it decoded from
  // the header.
  EXPECT_EQ(message->channel, 3);
}

// Image events carry their pixels out of band (or inside the table) and a calibration record
// that the calibration code accepts.
TEST(EmulatorFlatBuffers, ImageEventsAsAReceiverHoldsThem) {
  tarq_emulator::CameraImage left;
  left.camera_index = 0;
  left.width = 4;
  left.height = 2;
  left.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  left.calibration = tarq_emulator::SampleCalibrationRecord();
  // right copies left and then keeps its pixels inside the table with a different fill, so the two
  // images differ in both storage and content.
  tarq_emulator::CameraImage right = left;
  right.camera_index = 1;
  right.pixels_in_table = true;
  right.pixels.assign(8, 9);

  auto buffers = tarq_emulator::MakeImageEvent(77, {left, right});
  ASSERT_EQ(buffers.size(), 2u);  // one attachment, the tables last
  FlatBuffersMessage message(tarq_emulator::CopyBuffers(buffers));
  const MessageTable* root = message.GetRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->event()->type(), tarq_emulator::kImageEventKind);
  const ImageFrameTable* frame = root->event()->image_frame();
  EXPECT_EQ(frame->frame_id(), 77);
  ASSERT_EQ(frame->images()->size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const RawImageTable* image = frame->images()->Get(i);
    // GetPixels returns eight bytes whether the pixels come from the attachment (image 0) or from
    // the table (image 1). The last byte, 8 or 9, tells the two sources apart.
    const PixelData pixels = message.GetPixels(image->image(), image->camera_index());
    ASSERT_EQ(pixels.length, 8u);
    EXPECT_EQ(pixels.data[7], i == 0 ? 8 : 9);
    ASSERT_NE(image->calibration(), nullptr);
    // The calibration starts from zero parameters, so a baseline of 40 can only come from the
    // record parsed out of the FlatBuffer.
    DeviceCalibration calibration(0.0f, 0.0f);
    ASSERT_NO_THROW(CalibrationFromFlatBuffer(calibration, *image->calibration()));
    EXPECT_EQ(calibration.baseline, 40.0f);
  }
}

// The scene makes whole, plausible frames: counted ids, two hands of five fingers with four
// bones each, smooth motion and now and then a circle that starts, goes on and stops.
TEST(EmulatorScene, FramesArePlausible) {
  tarq_emulator::SyntheticScene scene;
  ::Tarq::Message::Frame frame;
  // A state is recorded only when it differs from the last one recorded, so a circle lasting many
  // frames yields one entry per state.
  std::vector<int> circle_states;
  double last_x = 0;
  for (int i = 0; i < 500; ++i) {
    scene.NextFrame(1000000 + i * 10000, frame);  // 100 frames per second for 5 s
    ASSERT_TRUE(frame.IsInitialized());
    // Ids and sequence ids both start at 1 and rise by one per frame.
    ASSERT_EQ(frame.id(), i + 1);
    ASSERT_EQ(frame.sequence_id(), i + 1);
    ASSERT_EQ(frame.hands_size(), 2);
    ASSERT_EQ(frame.pointables_size(), 10);
    EXPECT_NE(frame.hands(0).is_left(), frame.hands(1).is_left());
    for (const auto& p : frame.pointables()) {
      ASSERT_EQ(p.bone_bases_size(), 4);
      // Each pointable's id divided by ten must equal its hand's id, which ties the ten fingers to
      // the two hands.
      EXPECT_EQ(p.id() / 10, p.hand_id());
      EXPECT_TRUE(p.has_joint_position_4() && p.has_joint_position_3());
    }
    // The first hand's x position, compared frame to frame against the previous one.
    const double x = frame.hands(0).movement().position().x();
    if (i > 0) {
      EXPECT_LT(std::abs(x - last_x), 5.0);  // millimetres per 10 ms
    }
    last_x = x;
    for (const auto& g : frame.gestures()) {
      EXPECT_EQ(g.type(), ::Tarq::Message::Gesture::CIRCLE);
      if (circle_states.empty() || circle_states.back() != g.state())
        circle_states.push_back(g.state());
    }
  }
  // Over the five seconds, exactly one circle runs through states 1, 2 and 3 in that order. A
  // second circle starting would append another 1 and fail this check.
  EXPECT_EQ(circle_states, (std::vector<int>{1, 2, 3}));

  // Periods no circle fits in: circles back to back, or none, and never a crash.
  for (double every : {1e-7, 1e300}) {
    SCOPED_TRACE(every);
    tarq_emulator::SceneOptions options;
    options.circle_every_s = every;
    tarq_emulator::SyntheticScene odd(options);
    int with_gesture = 0;
    for (int i = 0; i < 200; ++i) {
      odd.NextFrame(i * 10000, frame);
      with_gesture += frame.gestures_size();
    }
    EXPECT_EQ(with_gesture > 0, every < 1);
  }
  // Images yields two camera images of 640 × 240 pixels; the second image's calibration record is
  // 156 bytes long.
  const auto images = scene.Images();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].pixels.size(), 640u * 240u);
  EXPECT_EQ(images[1].calibration.size(), 156u);
}

// Frames stream at the chosen rate to every client with a session: ids and sequence ids without
// gaps, timestamps a period apart or more, each frame's images first for a client granted them.
TEST_F(EmulatorStreamTest, FrameStreamAtAFixedRate) {
  ServiceEmulator& emulator = Started();
  RawClient with_images(emulator.SocketPath());
  RawClient plain(emulator.SocketPath());
  RawClient no_session(emulator.SocketPath());
  // Only with_images keeps its session id, because the policy request below must name that
  // session.
  const uint32_t session = tarq_test::Authenticate(with_images);
  ASSERT_NE(session, 0u);
  ASSERT_NE(tarq_test::Authenticate(plain), 0u);
  Request policy = MakeRequest(Request::SET_POLICY, 2, session);
  // These policy flags are what, by the checks below, lead the emulator to send with_images an
  // image message before each frame, while plain gets none.
  policy.set_policy_flags(0x2);
  ASSERT_TRUE(with_images.SendRequest(policy));
  ASSERT_TRUE(with_images.ReadResponse(2));

  tarq_emulator::StreamOptions stream;
  stream.fps = 200;
  stream.images = true;
  // stream.images asks for images, but only the client that set the policy receives them.
  emulator.StartStreaming(stream);
  EXPECT_TRUE(emulator.IsStreaming());

  // 200 frames per second give one frame every 1000000 / 200 = 5000 microseconds.
  const int64_t period_us = 5000;
  const struct {
    RawClient* client;
    bool images;
  } clients[] = {{&with_images, true}, {&plain, false}};
  for (const auto& c : clients) {
    SCOPED_TRACE(c.images);
    int64_t last_id = 0, last_sequence = 0, last_timestamp = 0;
    for (int n = 0; n < 30; ++n) {
      std::vector<Received> before;
      // before collects the FlatBuffers messages read ahead of each frame envelope; this is where
      // the images sent for that frame are found.
      const auto envelope = c.client->ReadEnvelope(tarq_test::kWait, &before);
      ASSERT_TRUE(envelope);
      ASSERT_EQ(envelope->event().type(), Event::FRAME);
      const auto& frame = envelope->event().frame();
      EXPECT_EQ(envelope->event().frontmost_pid(), static_cast<uint32_t>(::getpid()));
      EXPECT_EQ(frame.hands_size(), 2);
      if (n > 0) {
        EXPECT_EQ(frame.id(), last_id + 1);
        EXPECT_EQ(frame.sequence_id(), last_sequence + 1);
        // One microsecond of slack lets a timestamp fall one microsecond short of a full period.
        EXPECT_GE(frame.timestamp() - last_timestamp, period_us - 1);
      }
      last_id = frame.id();
      last_sequence = frame.sequence_id();
      last_timestamp = frame.timestamp();
      if (!c.images) {
        EXPECT_TRUE(before.empty());
        continue;
      }
      ASSERT_EQ(before.size(), 1u);
      auto held = Hold(before[0]);
      const MessageTable* root = held->GetRoot();
      ASSERT_NE(root, nullptr);
      const ImageFrameTable* images = root->event()->image_frame();
      ASSERT_NE(images, nullptr);
      // The image event's frame id equals the frame's sequence id, which pairs each image message
      // with the frame that follows it.
      EXPECT_EQ(images->frame_id(), frame.sequence_id());
      ASSERT_EQ(images->images()->size(), 2u);
      const RawImageTable* image = images->images()->Get(1);
      EXPECT_EQ(held->GetPixels(image->image(), image->camera_index()).length, 640u * 240u);
    }
  }
  // no_session never authenticated, so within 100 ms it must receive nothing at all, neither frame
  // nor image.
  EXPECT_FALSE(no_session.ReadMessage(std::chrono::milliseconds(100)));  // nothing without a session
  emulator.StopStreaming();
  EXPECT_FALSE(emulator.IsStreaming());
  // The bound of 60 matches the 30 frames read by each of the two session clients.
  EXPECT_GE(emulator.FramesStreamed(), 60u);
}

// Messages written from many threads at once reach the client whole: frames of one message
// never interleave with another's.
TEST_F(EmulatorStreamTest, ConcurrentSendsStayWhole) {
  ServiceEmulator& emulator = Started();
  RawClient client(emulator.SocketPath());
  const uint32_t session = tarq_test::Authenticate(client);
  ASSERT_NE(session, 0u);
  tarq_emulator::StreamOptions stream;
  // At 1000 frames per second, frame events keep interleaving with the config events on the same
  // connection.
  stream.fps = 1000;
  emulator.StartStreaming(stream);
  // Four threads send fifty events each; the reader below stops after exactly 4 × 50 = 200 config
  // events.
  constexpr int kThreads = 4, kEach = 50;
  std::atomic<int> sent{0};
  std::vector<std::jthread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      Event event;
      event.set_type(Event::CONFIG_CHANGED);
      auto* s = event.mutable_config_settings()->add_settings();
      s->set_key("thread" + std::to_string(t));
      // A 5000-character value makes each event several thousand bytes, so each odd send, at 100
      // bytes per frame, takes dozens of frames.
      s->mutable_value()->set_string_value(std::string(5000, char('a' + t)));
      Message envelope;
      envelope.set_type(Message::EVENT);
      *envelope.mutable_event() = event;
      const std::string bytes = envelope.SerializeAsString();
      for (int i = 0; i < kEach; ++i) {
        // Whole messages, and messages cut into many frames.
        if (i % 2 == 0 ? emulator.SendEvent(event) : emulator.SendMessageBytes(0, bytes, 100))
          sent.fetch_add(1);
      }
    });
  // Pings with ids 2 to 39 make the emulator write responses as well, while the senders and the
  // stream are writing.
  std::jthread requester([&] {
    for (uint32_t id = 2; id < 40; ++id)
      client.SendRequest(MakeRequest(Request::PING, id, session));
  });
  // Should a check below fail, the emulator stops before the threads are joined, so that the
  // senders' waits for a client that no longer reads end at once.
  struct StopFirst {
    ServiceEmulator& emulator;
    ~StopFirst() { emulator.Stop(); }
  } stop_first{emulator};
  int config_events = 0;
  // ReadEnvelope fails on any channel-0 message that does not parse, and that is how frames of two
  // messages mixed together would show up.
  while (config_events < kThreads * kEach) {
    const auto envelope = client.ReadEnvelope();
    ASSERT_TRUE(envelope);  // every message parses
    if (envelope->type() == Message::EVENT && envelope->event().type() == Event::CONFIG_CHANGED)
      ++config_events;
  }
  for (auto& t : senders)
    t.join();
  requester.join();
  emulator.Stop();
  // Every send must have reported success, so none of the 200 was dropped.
  EXPECT_EQ(sent.load(), kThreads * kEach);
}

}  // namespace
