// The checking parse and the guarded serialisation of the envelope.
#include <gtest/gtest.h>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "protocol/EnvelopeCodec.h"
#include "protocol/Tarq.pb.h"
#include "tests/protocol/SampleMessages.h"

namespace {

namespace msg = ::Tarq::Message;

// Serializes without checking required fields, so the tests can produce bytes for incomplete
// envelopes that the codec must then refuse.
std::string Partial(const msg::Message& envelope) {
  std::string bytes;
  EXPECT_TRUE(envelope.SerializePartialToString(&bytes));
  return bytes;
}

// The missing-field cases index this sample's hands, pointables and other repeated fields by
// position, so they depend on those elements being present.
msg::Message FrameEvent() {
  msg::Message envelope;
  tarq_test::MakeFrameEvent(envelope);
  return envelope;
}

// A complete GET_CONFIG response that also carries each optional block whose required fields are
// removed below: a config setting, a view frustum with all six vectors, a device and a bug report.
msg::Message Response() {
  msg::Message envelope;
  envelope.set_type(msg::Message::RESPONSE);
  msg::Response* response = envelope.mutable_response();
  response->set_type(msg::Response::GET_CONFIG);
  response->set_status(0);
  response->set_request_id(9);
  msg::KeyValue* setting = response->mutable_get_config()->add_settings();
  setting->set_key("Gesture.Circle.MinRadius");
  setting->mutable_value()->set_float_value(5.0f);
  tarq_test::SetVector(response->mutable_view_frustum()->mutable_vector_1(), 1, 2, 3);
  // vector_1 is set above; the chained conditional picks the accessor for vector_2 to vector_6,
  // since each has its own.
  for (int i = 2; i <= 6; ++i) {
    msg::ViewFrustum* frustum = response->mutable_view_frustum();
    msg::Vector* v = i == 2   ? frustum->mutable_vector_2()
                     : i == 3 ? frustum->mutable_vector_3()
                     : i == 4 ? frustum->mutable_vector_4()
                     : i == 5 ? frustum->mutable_vector_5()
                              : frustum->mutable_vector_6();
    tarq_test::SetVector(v, 1, 2, 3);
  }
  msg::Device* device = response->mutable_devices()->add_devices();
  tarq_test::SetVector(device->mutable_position(), 0, 0, 0);
  tarq_test::SetMatrix(device->mutable_orientation(), 0.0);
  msg::BugReport* report = response->mutable_bug_report();
  report->set_active(true);
  report->set_progress(0.5f);
  report->set_duration(2.0f);
  return envelope;
}

// An image frame event that also holds one complete config setting, so the same envelope serves
// both the Image cases and the KeyValue.key case.
msg::Message ImageEvent() {
  msg::Message envelope;
  envelope.set_type(msg::Message::EVENT);
  msg::Event* event = envelope.mutable_event();
  event->set_type(msg::Event::IMAGE_FRAME);
  msg::RawImage* raw = event->mutable_image_frame()->add_raw_images();
  raw->set_camera_index(1);
  msg::Image* image = raw->mutable_image();
  image->set_width(4);
  image->set_height(2);
  image->set_data("01234567");
  event->mutable_config_settings()->add_settings()->set_key("k");
  event->mutable_config_settings()->mutable_settings(0)->mutable_value()->set_bool_value(true);
  return envelope;
}

// The smallest complete REQUEST envelope used here: a bug report with all three of its fields set.
msg::Message BugReportRequest() {
  msg::Message envelope;
  envelope.set_type(msg::Message::REQUEST);
  msg::Request* request = envelope.mutable_request();
  request->set_type(msg::Request::BUG_REPORT);
  msg::BugReport* report = request->mutable_bug_report();
  report->set_active(true);
  report->set_progress(0.0f);
  report->set_duration(0.0f);
  return envelope;
}

// One required field to remove: make builds a complete envelope and remove clears the field named
// by what.
struct MissingCase {
  const char* what;
  std::function<msg::Message()> make;  // a complete envelope
  std::function<void(msg::Message&)> remove;
};

// mutable accessors create the event and frame if absent, so this only suits cases whose envelope
// already holds a frame event.
msg::Frame& F(msg::Message& e) { return *e.mutable_event()->mutable_frame(); }

// The cases reach required fields at many depths, including inside repeated elements, device
// lists, matrices and debug data, to show that a gap anywhere fails the whole envelope and not
// only at the top.
const MissingCase kMissing[] = {
    {"Message.type", FrameEvent, [](msg::Message& e) { e.clear_type(); }},
    {"Event.type", FrameEvent, [](msg::Message& e) { e.mutable_event()->clear_type(); }},
    {"Request.type", BugReportRequest, [](msg::Message& e) { e.mutable_request()->clear_type(); }},
    {"Response.type", Response, [](msg::Message& e) { e.mutable_response()->clear_type(); }},
    {"Response.status", Response, [](msg::Message& e) { e.mutable_response()->clear_status(); }},
    {"BugReport.duration in a request", BugReportRequest,
     [](msg::Message& e) { e.mutable_request()->mutable_bug_report()->clear_duration(); }},
    {"BugReport.active in a response", Response,
     [](msg::Message& e) { e.mutable_response()->mutable_bug_report()->clear_active(); }},
    {"KeyValue.value in GET_CONFIG answer", Response,
     [](msg::Message& e) { e.mutable_response()->mutable_get_config()->mutable_settings(0)->clear_value(); }},
    {"KeyValue.key in CONFIG_CHANGED", ImageEvent,
     [](msg::Message& e) { e.mutable_event()->mutable_config_settings()->mutable_settings(0)->clear_key(); }},
    {"ViewFrustum.vector_6", Response,
     [](msg::Message& e) { e.mutable_response()->mutable_view_frustum()->clear_vector_6(); }},
    {"Device.position y in a device list", Response,
     [](msg::Message& e) {
       e.mutable_response()->mutable_devices()->mutable_devices(0)->mutable_position()->clear_y();
     }},
    {"Device.orientation row", Response,
     [](msg::Message& e) {
       e.mutable_response()->mutable_devices()->mutable_devices(0)->mutable_orientation()->clear_z_basis();
     }},
    {"Image.data in an image frame", ImageEvent,
     [](msg::Message& e) {
       e.mutable_event()->mutable_image_frame()->mutable_raw_images(0)->mutable_image()->clear_data();
     }},
    {"Image.width in an image frame", ImageEvent,
     [](msg::Message& e) {
       e.mutable_event()->mutable_image_frame()->mutable_raw_images(0)->mutable_image()->clear_width();
     }},
    {"Hand.id", FrameEvent, [](msg::Message& e) { F(e).mutable_hands(1)->clear_id(); }},
    {"Hand sphere radius", FrameEvent,
     [](msg::Message& e) { F(e).mutable_hands(0)->mutable_sphere()->clear_radius(); }},
    {"Hand sphere int32_3", FrameEvent,
     [](msg::Message& e) { F(e).mutable_hands(0)->mutable_sphere()->clear_int32_3(); }},
    {"Hand movement direction", FrameEvent,
     [](msg::Message& e) { F(e).mutable_hands(0)->mutable_movement()->clear_direction(); }},
    {"Hand palm_normal x", FrameEvent,
     [](msg::Message& e) { F(e).mutable_hands(0)->mutable_palm_normal()->clear_x(); }},
    {"Hand rotation row", FrameEvent,
     [](msg::Message& e) { F(e).mutable_hands(0)->mutable_rotation()->clear_y_basis(); }},
    {"Frame translation y (VectorD)", FrameEvent, [](msg::Message& e) { F(e).mutable_translation()->clear_y(); }},
    {"Pointable.id", FrameEvent, [](msg::Message& e) { F(e).mutable_pointables(3)->clear_id(); }},
    {"Pointable bone basis x of a row", FrameEvent,
     [](msg::Message& e) { F(e).mutable_pointables(0)->mutable_bone_bases(2)->mutable_x_basis()->clear_x(); }},
    {"Pointable joint y", FrameEvent,
     [](msg::Message& e) { F(e).mutable_pointables(4)->mutable_joint_position_3()->clear_y(); }},
    {"Gesture position x", FrameEvent,
     [](msg::Message& e) { F(e).mutable_gestures(0)->mutable_position()->clear_x(); }},
    {"Frame device position y", FrameEvent,
     [](msg::Message& e) { F(e).mutable_devices(0)->mutable_position()->clear_y(); }},
    {"Benchmark.data", FrameEvent, [](msg::Message& e) { F(e).mutable_benchmarks(0)->clear_data(); }},
    {"PeakPoint.vector_5", FrameEvent, [](msg::Message& e) { F(e).mutable_peak_points(0)->clear_vector_5(); }},
    {"PeakPoint.double_2", FrameEvent, [](msg::Message& e) { F(e).mutable_peak_points(0)->clear_double_2(); }},
    {"ESample.vector_6", FrameEvent, [](msg::Message& e) { F(e).mutable_e_samples(0)->clear_vector_6(); }},
    {"ESample.int32_3", FrameEvent, [](msg::Message& e) { F(e).mutable_e_samples(0)->clear_int32_3(); }},
    {"RSample.int32_5", FrameEvent, [](msg::Message& e) { F(e).mutable_r_samples(0)->clear_int32_5(); }},
    {"ProfilingStatistics.float_3", FrameEvent,
     [](msg::Message& e) { F(e).mutable_profiling_statistics()->clear_float_3(); }},
    {"AxisAlignedBox.vector_2", FrameEvent, [](msg::Message& e) { F(e).mutable_axis_aligned_box()->clear_vector_2(); }},
    {"Frame spheres radius", FrameEvent, [](msg::Message& e) { F(e).mutable_spheres(0)->clear_radius(); }},
    {"CHand Point2D y", FrameEvent, [](msg::Message& e) { F(e).mutable_c_hands(0)->mutable_point_2d_11()->clear_y(); }},
    {"CHand DebugData vector x", FrameEvent,
     [](msg::Message& e) { F(e).mutable_c_hands(0)->mutable_debug_data()->mutable_vector_3(0)->clear_x(); }},
    {"CHand matrix row", FrameEvent,
     [](msg::Message& e) { F(e).mutable_c_hands(0)->mutable_matrix_d_3()->clear_x_basis(); }},
};

TEST(EnvelopeCodec, CompleteEnvelopesParse) {
  // Each complete envelope must parse and serialize back to identical bytes, so Parse keeps every
  // field it reads.
  for (const auto& make : {FrameEvent, Response, ImageEvent, BugReportRequest}) {
    const msg::Message original = make();
    const std::string bytes = Partial(original);
    msg::Message parsed;
    ASSERT_TRUE(EnvelopeCodec::Parse(bytes.data(), bytes.size(), parsed));
    EXPECT_EQ(Partial(parsed), bytes);
  }
}

TEST(EnvelopeCodec, MissingRequiredFieldAnywhereFailsTheWholeEnvelope) {
  for (const MissingCase& c : kMissing) {
    SCOPED_TRACE(c.what);
    msg::Message envelope = c.make();
    // These two asserts guard the table itself: the made envelope must start complete and the
    // removal must leave it incomplete, otherwise the case would test nothing.
    ASSERT_TRUE(envelope.IsInitialized());
    c.remove(envelope);
    ASSERT_FALSE(envelope.IsInitialized());
    const std::string bytes = Partial(envelope);
    msg::Message parsed;
    EXPECT_FALSE(EnvelopeCodec::Parse(bytes.data(), bytes.size(), parsed));
    // The same envelope is refused on the way out, with nothing written.
    std::string out = "stale";
    EXPECT_FALSE(EnvelopeCodec::Serialize(envelope, out));
    // The prefilled text is gone too, so a caller cannot mistake old contents of out for a result.
    EXPECT_TRUE(out.empty());
  }
}

TEST(EnvelopeCodec, OptionalSubMessagesMayBeAbsent) {
  // A hand without sphere or movement, a vector with x and y only: all accepted.
  msg::Message envelope = FrameEvent();
  F(envelope).mutable_hands(0)->clear_sphere();
  F(envelope).mutable_hands(1)->clear_movement();
  F(envelope).mutable_interaction_box_center()->clear_z();
  F(envelope).mutable_e_samples(0)->clear_double_7();
  const std::string bytes = Partial(envelope);
  msg::Message parsed;
  ASSERT_TRUE(EnvelopeCodec::Parse(bytes.data(), bytes.size(), parsed));
  // Absent optional sub-messages read as their defaults: the missing sphere reports radius 0 and
  // the cleared z reads 0.
  EXPECT_FALSE(parsed.event().frame().hands(0).has_sphere());
  EXPECT_EQ(parsed.event().frame().hands(0).sphere().radius(), 0.0f);
  EXPECT_EQ(parsed.event().frame().interaction_box_center().z(), 0.0f);
}

struct MalformedCase {
  const char* what;
  std::string bytes;
};

// The serialized sample frame event, the base for the truncated and extended cases below.
std::string Valid() { return Partial(FrameEvent()); }

TEST(EnvelopeCodec, MalformedInputFails) {
  const std::string valid = Valid();
  // Each case is either a short hand-written byte string, described by its text, or a cut or
  // extended copy of the valid frame event; every one must be refused.
  const MalformedCase cases[] = {
      {"empty input: the envelope lacks its type", ""},
      {"envelope type 103 is outside the enumeration", std::string("\x08\x67", 2)},
      {"event type 401", std::string("\x08\x66\x22\x03\x08\x91\x03", 7)},
      {"event type 414", std::string("\x08\x66\x22\x03\x08\x9E\x03", 7)},
      {"truncated varint", std::string("\x08", 1)},
      {"length past the end", std::string("\x08\x66\x22\x05\x08\x90\x03", 7)},
      {"truncated in the middle of a frame", valid.substr(0, valid.size() / 2)},
      {"one byte short", valid.substr(0, valid.size() - 1)},
      {"stray bytes after the envelope", valid + std::string("\x01", 1)},
      {"a zero tag ends the envelope before its end", std::string("\x08\x64\x00\x10\x01", 5)},
      {"end-group tag at the top", std::string("\x08\x64\x0C", 3)},
      {"end-group tag inside the event", std::string("\x08\x66\x22\x04\x08\x90\x03\x0C", 8)},
      {"wrong wire type for the envelope type", std::string("\x0D\x64\x00\x00\x00", 5)},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.what);
    msg::Message parsed;
    EXPECT_FALSE(EnvelopeCodec::Parse(c.bytes.data(), c.bytes.size(), parsed));
  }
}

TEST(EnvelopeCodec, ParseStartsFromAClearedMessage) {
  msg::Message envelope;
  envelope.set_type(msg::Message::REQUEST);
  envelope.mutable_request()->set_type(msg::Request::PING);
  const std::string policy_changed("\x08\x66\x22\x03\x08\x96\x03", 7);
  // Parse must start from a cleared message: the request set beforehand may not survive into the
  // parsed event envelope.
  ASSERT_TRUE(EnvelopeCodec::Parse(policy_changed.data(), policy_changed.size(), envelope));
  EXPECT_FALSE(envelope.has_request());
  EXPECT_EQ(envelope.event().type(), msg::Event::POLICY_CHANGED);
}

TEST(EnvelopeCodec, NestingDeeperThanTheLimitFails) {
  // Builds one config setting whose value is nested depth lists deep; 20 levels parse and 150 are
  // refused, so the codec's nesting limit lies between them.
  auto nested = [](int depth) {
    msg::Message envelope;
    envelope.set_type(msg::Message::EVENT);
    msg::Event* event = envelope.mutable_event();
    event->set_type(msg::Event::CONFIG_CHANGED);
    msg::KeyValue* setting = event->mutable_config_settings()->add_settings();
    setting->set_key("deep");
    msg::Value* value = setting->mutable_value();
    for (int i = 0; i < depth; ++i) {
      value = value->add_vector_value();
    }
    value->set_bool_value(true);
    return Partial(envelope);
  };
  msg::Message parsed;
  const std::string shallow = nested(20);
  EXPECT_TRUE(EnvelopeCodec::Parse(shallow.data(), shallow.size(), parsed));
  const std::string deep = nested(150);
  EXPECT_FALSE(EnvelopeCodec::Parse(deep.data(), deep.size(), parsed));
}

TEST(EnvelopeCodec, EnvelopeOverTheByteLimitFails) {
  // Two opaque benchmark blocks: the first ends exactly on a field boundary inside the limit, so
  // a parser that merely stopped at the limit would see a well-formed, shorter envelope.
  msg::Message envelope;
  envelope.set_type(msg::Message::EVENT);
  msg::Event* event = envelope.mutable_event();
  event->set_type(msg::Event::FRAME);
  // Each block is half the limit, so the two blocks plus their tags and lengths exceed it.
  const int half = EnvelopeCodec::kTotalBytesLimit / 2;
  event->mutable_frame()->add_benchmarks()->set_data(std::string(half, 'a'));
  event->mutable_frame()->add_benchmarks()->set_data(std::string(half, 'b'));
  const std::string bytes = Partial(envelope);
  ASSERT_GT(bytes.size(), static_cast<std::size_t>(EnvelopeCodec::kTotalBytesLimit));
  msg::Message parsed;
  EXPECT_FALSE(EnvelopeCodec::Parse(bytes.data(), bytes.size(), parsed));

  // Just under the limit is fine.
  event->mutable_frame()->mutable_benchmarks(1)->mutable_data()->resize(half - 64);
  const std::string fits = Partial(envelope);
  ASSERT_LE(fits.size(), static_cast<std::size_t>(EnvelopeCodec::kTotalBytesLimit));
  EXPECT_TRUE(EnvelopeCodec::Parse(fits.data(), fits.size(), parsed));
}

TEST(EnvelopeCodec, EnvelopeOfExactlyTheLimitWithTrailingFieldFails) {
  // An envelope whose first kTotalBytesLimit bytes are themselves a complete envelope, followed by
  // one more field: the limit must not silently cut it short.
  const int limit = EnvelopeCodec::kTotalBytesLimit;
  msg::Message envelope;
  envelope.set_type(msg::Message::EVENT);
  msg::Event* event = envelope.mutable_event();
  event->set_type(msg::Event::FRAME);
  std::string* data = event->mutable_frame()->add_benchmarks()->mutable_data();
  // First serialize with a block 64 bytes short, then grow the block by exactly the shortfall so
  // the envelope becomes limit bytes; the ASSERT_EQ confirms the growth did not also widen a
  // length prefix.
  data->assign(static_cast<std::size_t>(limit) - 64, 'x');
  std::string bytes = Partial(envelope);
  data->resize(data->size() + (static_cast<std::size_t>(limit) - bytes.size()));
  bytes = Partial(envelope);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(limit));
  msg::Message parsed;
  ASSERT_TRUE(EnvelopeCodec::Parse(bytes.data(), bytes.size(), parsed));
  bytes += std::string("\x08\x64", 2);  // the envelope's type again: valid on its own
  // Now limit + 2 bytes: the whole input is judged, so it fails even though its first limit bytes
  // parse alone.
  EXPECT_FALSE(EnvelopeCodec::Parse(bytes.data(), bytes.size(), parsed));
}

// Hands out its bytes a few at a time, like a channel delivering small frames.
class ChunkedInput : public google::protobuf::io::CopyingInputStream {
public:
  // chunk caps how many bytes one Read returns; a chunk of 1 forces the parser to assemble every
  // field across many reads.
  ChunkedInput(std::string bytes, int chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  int Read(void* buffer, int size) override {
    // Once pos_ reaches the end n is 0, which the adaptor takes as end of stream.
    const int n = std::min({size, chunk_, static_cast<int>(bytes_.size() - pos_)});
    std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return n;
  }

private:
  std::string bytes_;
  int chunk_;
  std::size_t pos_ = 0;
};

TEST(EnvelopeCodec, ParsesFromAStreamDeliveredInPieces) {
  const std::string bytes = Valid();
  // Chunks of 1, 7 and 8192 bytes cover byte-at-a-time delivery, splits through the middle of
  // fields and large reads.
  for (int chunk : {1, 7, 8192}) {
    SCOPED_TRACE(chunk);
    ChunkedInput source(bytes, chunk);
    google::protobuf::io::CopyingInputStreamAdaptor input(&source);
    msg::Message parsed;
    ASSERT_TRUE(EnvelopeCodec::Parse(input, parsed));
    EXPECT_EQ(Partial(parsed), bytes);
  }
  // A truncated byte after a valid envelope must fail too, so the stream parse reads to the end of
  // the stream rather than stopping after one envelope.
  ChunkedInput source(bytes + "\x08", 5);
  google::protobuf::io::CopyingInputStreamAdaptor input(&source);
  msg::Message parsed;
  EXPECT_FALSE(EnvelopeCodec::Parse(input, parsed));
}

TEST(EnvelopeCodec, ParseFailuresAreSilent) {
  // Stderr is captured to show that refused input, whether empty or lacking a required field, logs
  // nothing.
  testing::internal::CaptureStderr();
  msg::Message parsed;
  EXPECT_FALSE(EnvelopeCodec::Parse("", 0, parsed));
  const std::string missing = std::string("\x08\x65\x1A\x02\x08\x00", 6);  // response without status
  EXPECT_FALSE(EnvelopeCodec::Parse(missing.data(), missing.size(), parsed));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(EnvelopeCodec, SerializeWritesTheCompleteEnvelope) {
  const msg::Message envelope = FrameEvent();
  std::string out;
  ASSERT_TRUE(EnvelopeCodec::Serialize(envelope, out));
  // For a complete envelope the codec writes exactly what the partial serializer writes, since
  // nothing is missing.
  EXPECT_EQ(out, Partial(envelope));

  std::string streamed;
  {
    // A StringOutputStream's string may only be read once the stream is done, so the stream lives
    // in its own scope and is destroyed before streamed is compared.
    google::protobuf::io::StringOutputStream output(&streamed);
    ASSERT_TRUE(EnvelopeCodec::Serialize(envelope, output));
  }
  EXPECT_EQ(streamed, out);
}

// Refuses every write, like a channel whose endpoint has closed.
class ClosedOutput : public google::protobuf::io::CopyingOutputStream {
public:
  // Every write is refused, so the adaptor reports failure whenever it tries to pass buffered
  // bytes on.
  bool Write(const void*, int) override { return false; }
};

TEST(EnvelopeCodec, SerializeReportsARefusedWrite) {
  ClosedOutput sink;
  // The adaptor buffers up to 64 bytes; whether the refused write happens during encoding or at
  // the final flush, Serialize must return false.
  google::protobuf::io::CopyingOutputStreamAdaptor output(&sink, 64);
  EXPECT_FALSE(EnvelopeCodec::Serialize(FrameEvent(), output));
}

}  // namespace
