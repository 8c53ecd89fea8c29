/*
 * Exercises the conversions between in-memory image records and the protocol-buffer and
 * FlatBuffers messages that carry them. Source records are built by pointing FastImage structs at
 * vectors the tests own. They are converted into messages, and the results are checked field by
 * field. The checks cover the reduction of four-byte pixels to one byte, the exact stderr lines
 * printed on refusal, and that refused reads leave their targets as they were. Calibration is
 * checked through both carriers against the bytes of a CalibrationRecord. Several tests run on
 * fresh threads, because the reduction keeps work buffers per thread that survive between calls.
 */
#include "protocol/ImageConversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "protocol/FlatBuffersMessage.h"
#include "protocol/Tarq.pb.h"
#include "protocol/Tarq_generated.h"

namespace {

// Exact stderr line for a width that is not a multiple of 16; tests compare captured stderr with
// concatenations of these lines.
const std::string kWidth16 = "FAST_IMAGE_ERROR 2600: Width must be multiple of 16\n";
const std::string kDimensions = "FAST_IMAGE_ERROR 1571: Cannot operate on images with different dimensions\n";

// The same values are used everywhere, so the bytes in a message can be compared with RecordBytes
// of an equal calibration.
DeviceCalibration Synthetic() { return DeviceCalibration(100.0f, 40.0f); }

// The serialized calibration as a message's record field should hold it, used as the expected
// value.
std::string RecordBytes(const DeviceCalibration& calibration) {
  const CalibrationRecord record(calibration);
  return std::string(reinterpret_cast<const char*>(record.data()), record.size());
}

// Points the image at the vector's storage without copying and sets borrowed, so the vector must
// outlive every use of the image.
template <typename T>
void Borrow(FastImage<T>& image, std::vector<T>& pixels, int32_t width, int32_t height) {
  image.data = pixels.data();
  image.width = width;
  image.height = height;
  image.borrowed = true;
}

// Runs `body` on a thread of its own, whose reduction work buffers start empty.
void OnFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

// --- RawImage ---------------------------------------------------------------------------

TEST(RawImageFromSource, ReducesFourBytePixels) {
  const DeviceCalibration calibration = Synthetic();
  ImageSourceRecord source;
  std::vector<uint32_t> wide(640 * 240);
  std::mt19937 gen(5);
  for (auto& p : wide)
    p = uint32_t(gen());
  // Gives pixel 0 known bytes so the first output byte can be checked by hand: (20 + 40 + 1) / 2 =
  // 30, then (30 + 30 + 1) / 2 = 30.
  const uint8_t first[4] = {10, 20, 30, 40};
  std::memcpy(&wide[0], first, 4);
  // Camera 1's four-byte slot; its offsets are expected back as float_4 and float_5.
  Borrow(source.images32[1], wide, 640, 240);
  source.offset_x[1] = 3.5f;
  source.offset_y[1] = -1.0f;
  // The protobuf writer copies both scales unchanged into float_6 and float_7, unlike the
  // FlatBuffers writer tested further down.
  source.scale_x = 2.0f;
  source.scale_y = 4.0f;

  Tarq::Message::RawImage message;
  ::testing::internal::CaptureStderr();
  RawImageFromSource(calibration, source, &message, 1);
  // 640 is a multiple of 16, so the reduction prints nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(message.camera_index(), 1);
  EXPECT_EQ(message.float_4(), 3.5f);
  EXPECT_EQ(message.float_5(), -1.0f);
  EXPECT_EQ(message.float_6(), 2.0f);
  EXPECT_EQ(message.float_7(), 4.0f);
  EXPECT_EQ(message.calibration().record(), RecordBytes(calibration));
  ASSERT_TRUE(message.has_image());
  EXPECT_EQ(message.image().width(), 640);
  EXPECT_EQ(message.image().height(), 240);
  const std::string& pixels = message.image().data();
  // One byte per pixel after the reduction.
  ASSERT_EQ(pixels.size(), 640u * 240u);
  EXPECT_EQ(uint8_t(pixels[0]), 30);
  const auto* bytes = reinterpret_cast<const uint8_t*>(wide.data());
  // Each output byte is a rounded average: bytes 1 and 3 are averaged first, and that result is
  // then averaged with byte 2. Byte 0 never counts.
  for (size_t k = 0; k < pixels.size(); ++k) {
    const unsigned inner = (bytes[4 * k + 1] + bytes[4 * k + 3] + 1u) / 2;
    ASSERT_EQ(uint8_t(pixels[k]), uint8_t((bytes[4 * k + 2] + inner + 1) / 2)) << k;
  }
  EXPECT_TRUE(message.IsInitialized());
}

// When the four-byte image has no rows, the one-byte image of the same camera is sent as it is.
TEST(RawImageFromSource, EmptyFourByteImageSendsTheOneByteImage) {
  ImageSourceRecord source;
  std::vector<uint8_t> narrow(16 * 3);
  for (size_t i = 0; i < narrow.size(); ++i)
    narrow[i] = uint8_t(i);
  Borrow(source.images[0], narrow, 16, 3);
  std::vector<uint32_t> wide(16);
  Borrow(source.images32[0], wide, 16, 0);  // zero height: empty
  Tarq::Message::RawImage message;
  RawImageFromSource(Synthetic(), source, &message, 0);
  EXPECT_TRUE(message.has_camera_index());
  EXPECT_EQ(message.image().width(), 16);
  EXPECT_EQ(message.image().height(), 3);
  EXPECT_EQ(message.image().data(), std::string(narrow.begin(), narrow.end()));
}

// A refused reduction must print its lines and still set an image, an empty one, rather than
// leaving stale pixels behind.
TEST(RawImageFromSource, FailedReductionWritesItsLinesAndSendsAnEmptyImage) {
  OnFreshThread([] {
    ImageSourceRecord source;
    // 48 is a multiple of 16, so this first call succeeds and fills the thread's work buffers.
    std::vector<uint32_t> good(48 * 2, 0x01020304u);
    Borrow(source.images32[0], good, 48, 2);
    Tarq::Message::RawImage message;
    RawImageFromSource(Synthetic(), source, &message, 0);
    ASSERT_EQ(message.image().width(), 48);

    // Width 24 after width 48: the work buffers still hold 48-wide pixels of the first
    // call, which must not be sent as this image.
    std::vector<uint32_t> bad(24 * 2, 0xFFFFFFFFu);
    Borrow(source.images32[0], bad, 24, 2);
    ::testing::internal::CaptureStderr();
    RawImageFromSource(Synthetic(), source, &message, 0);
    // The 24-wide image breaks the width rule, and the line is printed twice.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kWidth16 + kWidth16);
    EXPECT_EQ(message.image().width(), 0);
    EXPECT_EQ(message.image().height(), 0);
    EXPECT_EQ(message.image().data(), "");
    // The data field is set to the empty string, not left cleared.
    EXPECT_TRUE(message.image().has_data());
  });
  // On a thread with nothing left over from an earlier call, the same bad width also yields the
  // dimensions error, so the printed lines depend on what the buffers already hold.
  OnFreshThread([] {
    ImageSourceRecord source;
    std::vector<uint32_t> bad(24 * 2);
    Borrow(source.images32[0], bad, 24, 2);
    Tarq::Message::RawImage message;
    ::testing::internal::CaptureStderr();
    RawImageFromSource(Synthetic(), source, &message, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kWidth16 + kWidth16 + kDimensions);
    EXPECT_EQ(message.image().width(), 0);
    EXPECT_EQ(message.image().data(), "");
  });
}

// Images with a size but a null data pointer must come out as empty images, not be read.
TEST(RawImageFromSource, UnreadableSourcesAndCameraIndexes) {
  ImageSourceRecord source;
  source.images32[0].width = 16;
  source.images32[0].height = 2;  // no data behind it
  source.images[1].width = 16;
  source.images[1].height = 2;  // no data either
  Tarq::Message::RawImage message;
  // Camera 0 takes its four-byte slot, which has no pixels behind it, so an empty image is sent.
  RawImageFromSource(Synthetic(), source, &message, 0);
  EXPECT_EQ(message.image().width(), 0);
  EXPECT_EQ(message.image().data(), "");
  // Camera 1's four-byte slot is empty, so its one-byte slot is tried; it has no data either.
  RawImageFromSource(Synthetic(), source, &message, 1);
  EXPECT_EQ(message.image().width(), 0);

  // Camera indexes other than 0 and 1 leave the message wholly unset.
  Tarq::Message::RawImage untouched;
  RawImageFromSource(Synthetic(), source, &untouched, 2);
  RawImageFromSource(Synthetic(), source, &untouched, -1);
  EXPECT_FALSE(untouched.has_camera_index());
  EXPECT_FALSE(untouched.has_image());
}

// Two threads with different widths and fills; shared buffers would show up as the other thread's
// width or bytes in a message.
TEST(RawImageFromSource, ConcurrentCallersDoNotShareWorkBuffers) {
  auto run = [](uint32_t fill, int32_t width, bool* ok) {
    ImageSourceRecord source;
    std::vector<uint32_t> wide(size_t(width) * 8, fill);
    Borrow(source.images32[0], wide, width, 8);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&fill);
    // Every pixel is the same, so the whole reduced image is this one byte repeated, by the same
    // averaging rule as above.
    const uint8_t expected = uint8_t((b[2] + (b[1] + b[3] + 1u) / 2 + 1) / 2);
    *ok = true;
    // Repeats the call to make interleaving likely, and stops at the first mismatch.
    for (int round = 0; round < 50 && *ok; ++round) {
      Tarq::Message::RawImage message;
      RawImageFromSource(Synthetic(), source, &message, 0);
      *ok =
          message.image().width() == width && message.image().data() == std::string(size_t(width) * 8, char(expected));
    }
  };
  bool ok1 = false, ok2 = false;
  std::thread t1(run, 0x10203040u, 32, &ok1);
  std::thread t2(run, 0xF0E0D0C0u, 64, &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

// --- SourceImage and Image --------------------------------------------------------------

TEST(SourceImage, RoundTripThroughTheMessage) {
  const DeviceCalibration calibration = Synthetic();
  ImageSourceRecord source;
  std::vector<uint8_t> left(16 * 2, 7), right(32 * 1, 9);
  Borrow(source.images[0], left, 16, 2);
  Borrow(source.images[1], right, 32, 1);
  source.int64_2 = -2;
  source.int64_3 = 3;
  source.int32_4 = 4;
  source.int32_5 = 5;
  source.offset_x[0] = 6;
  source.offset_y[0] = 7;
  source.offset_x[1] = 8;
  source.offset_y[1] = 9;
  source.scale_x = 0;  // inverse becomes infinity
  source.scale_y = 4;
  source.float_12 = 12;
  source.float_18 = 18;
  source.float_24 = 24;
  source.float_26 = 26;
  source.float_27 = 27;
  source.bool_23 = true;
  source.int32_25 = 25;

  Tarq::Message::SourceImage message;
  SourceImageToMessage(calibration, source, &message);
  // Fields the record does not supply stay unset in the message.
  EXPECT_FALSE(message.has_int32_1());
  EXPECT_FALSE(message.has_string_22());
  // float_8 and float_9 carry camera 1's offsets.
  EXPECT_EQ(message.float_8(), 8.0f);
  EXPECT_EQ(message.float_9(), 9.0f);
  EXPECT_EQ(message.calibration().record(), RecordBytes(calibration));
  EXPECT_TRUE(message.IsInitialized());

  ImageSourceRecord back;
  // Reading the message back must restore every field that was written.
  ASSERT_TRUE(SourceImageFromMessage(message, &back));
  EXPECT_EQ(back.int64_2, -2);
  EXPECT_EQ(back.int64_3, 3);
  EXPECT_EQ(back.int32_4, 4);
  EXPECT_EQ(back.int32_5, 5);
  EXPECT_EQ(back.offset_x[1], 8.0f);
  EXPECT_EQ(back.offset_y[0], 7.0f);
  // A scale of 0 reads back as an infinite inverse, and 4 as 0.25.
  EXPECT_TRUE(std::isinf(back.inverse_scale_x));
  EXPECT_EQ(back.inverse_scale_y, 0.25f);
  EXPECT_EQ(back.float_12, 12.0f);
  EXPECT_EQ(back.float_18, 18.0f);
  EXPECT_EQ(back.float_27, 27.0f);
  EXPECT_TRUE(back.bool_23);
  EXPECT_EQ(back.int32_25, 25);
  ASSERT_EQ(back.images[1].width, 32);
  EXPECT_EQ(back.images[1].data[31], 9);
  // Images read from a message are not marked borrowed, unlike the ones the test set up with
  // Borrow.
  EXPECT_FALSE(back.images[1].borrowed);
  EXPECT_EQ(back.images[0].data[0], 7);
}

// Removing any one of these fields must make the read fail before it writes anything.
TEST(SourceImage, MissingRequiredPartsChangeNothing) {
  Tarq::Message::SourceImage full;
  ImageSourceRecord source;
  SourceImageToMessage(Synthetic(), source, &full);
  const std::vector<std::pair<std::string, std::function<void(Tarq::Message::SourceImage&)>>> removals = {
      {"int64_2", [](auto& m) { m.clear_int64_2(); }},
      {"int64_3", [](auto& m) { m.clear_int64_3(); }},
      {"int32_4", [](auto& m) { m.clear_int32_4(); }},
      {"int32_5", [](auto& m) { m.clear_int32_5(); }},
      {"calibration", [](auto& m) { m.clear_calibration(); }},
      {"camera0_image", [](auto& m) { m.clear_camera0_image(); }},
      {"camera1_image", [](auto& m) { m.clear_camera1_image(); }},
  };
  for (const auto& [name, remove] : removals) {
    Tarq::Message::SourceImage message = full;
    // A read that stored fields before noticing the gap would leave 77 here, which the check after
    // the call catches.
    message.set_int64_2(77);
    remove(message);
    ImageSourceRecord record;
    EXPECT_FALSE(SourceImageFromMessage(message, &record)) << name;
    EXPECT_EQ(record.int64_2, 0) << name;
  }
}

// Each invalid image must be refused without touching the buffer's pointer, size or contents.
TEST(ImageFromMessage, RefusalsLeaveTheBufferAlone) {
  struct Case {
    std::string name;
    std::function<void(Tarq::Message::Image&)> edit;
    std::string line;
  };
  // Only the width rule prints a line; every other refusal is silent.
  const std::vector<Case> cases = {
      {"no_width", [](auto& m) { m.clear_width(); }, ""},
      {"no_height", [](auto& m) { m.clear_height(); }, ""},
      {"no_data", [](auto& m) { m.clear_data(); }, ""},
      {"short_data", [](auto& m) { m.mutable_data()->pop_back(); }, ""},
      {"negative_height", [](auto& m) { m.set_height(-2); }, ""},
      {"negative_width", [](auto& m) { m.set_width(-16); }, ""},
      {"width_20",
       [](auto& m) {
         m.set_width(20);
         // 40 bytes fill 20 × 2 pixels exactly, so only the width rule can refuse this image.
         m.set_data(std::string(40, 'x'));
       },
       kWidth16},
  };
  for (const Case& c : cases) {
    Tarq::Message::Image image;
    image.set_width(16);
    image.set_height(2);
    image.set_data(std::string(32, 'p'));
    c.edit(image);
    FastImage<uint8_t> buffer;
    // Preallocated and filled with 'o', so any reallocation or write would be visible.
    ASSERT_TRUE(buffer.Allocate(32, 1));
    std::memset(buffer.data, 'o', 32);
    uint8_t* storage = buffer.data;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ImageFromMessage(image, &buffer)) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.name;
    EXPECT_EQ(buffer.data, storage);
    EXPECT_EQ(buffer.width, 32);
    EXPECT_EQ(buffer.data[0], 'o');
  }
  Tarq::Message::Image image;
  image.set_width(16);
  image.set_height(2);
  image.set_data(std::string(33, 'p'));  // longer is fine: the image's bytes are copied
  FastImage<uint8_t> buffer;
  // A default buffer is allocated by the read itself.
  ASSERT_TRUE(ImageFromMessage(image, &buffer));
  EXPECT_EQ(buffer.width, 16);
  EXPECT_EQ(buffer.data[31], 'p');
  // A null target is refused.
  EXPECT_FALSE(ImageFromMessage(image, nullptr));
}

// --- Background ---------------------------------------------------------------------------

TEST(Background, WrittenMessagesLackString3AndAreRefused) {
  std::vector<uint16_t> p0(8 * 2), p1(16 * 1);
  for (size_t i = 0; i < p0.size(); ++i)
    p0[i] = uint16_t(0x0100 + i);
  for (size_t i = 0; i < p1.size(); ++i)
    p1[i] = uint16_t(0xA000 + i);
  FastImage<uint16_t> i0, i1;
  Borrow(i0, p0, 8, 2);
  Borrow(i1, p1, 16, 1);
  // The two numbers come back as int64_4 and int64_2, in that order, per the checks below.
  BackgroundRecord record{5, 6, {&i0, &i1}};
  Tarq::Message::Background message;
  ASSERT_TRUE(BackgroundToMessage(record, &message));
  ASSERT_EQ(message.images_size(), 2);
  // 8 × 2 pixels of two bytes each make 32 bytes; camera 1's 16 × 1 pixels also make 32.
  EXPECT_EQ(message.images(0).data().size(), 32u);
  EXPECT_EQ(std::memcmp(message.images(1).data().data(), p1.data(), 32), 0);
  // The writer never sets string_3, so its own output is refused until the test sets string_3
  // itself.
  EXPECT_FALSE(message.has_string_3());
  EXPECT_FALSE(message.has_int32_1());

  FastImage<uint16_t> o0, o1;
  BackgroundRecord out{0, 0, {&o0, &o1}};
  EXPECT_FALSE(BackgroundFromMessage(message, &out));
  // The refusal left the record's numbers at zero.
  EXPECT_EQ(out.int64_4, 0);

  message.set_string_3("bg");
  ASSERT_TRUE(BackgroundFromMessage(message, &out));
  EXPECT_EQ(out.int64_4, 5);
  EXPECT_EQ(out.int64_2, 6);
  ASSERT_EQ(o0.width, 8);
  EXPECT_EQ(o0.data[15], p0[15]);
  ASSERT_EQ(o1.width, 16);
  EXPECT_EQ(o1.data[0], 0xA000);

  // A null image pointer is refused both when writing and when reading.
  BackgroundRecord missing{0, 0, {&o0, nullptr}};
  EXPECT_FALSE(BackgroundToMessage(missing, &message));
  EXPECT_FALSE(BackgroundFromMessage(message, &missing));
}

TEST(Background, ReadingChecksEveryImageFirst) {
  // Two 8 × 1 images of 16 bytes each, two bytes per uint16 pixel.
  auto message = [] {
    Tarq::Message::Background m;
    m.set_string_3("bg");
    m.set_int64_4(1);
    for (int i = 0; i < 2; ++i) {
      auto* image = m.add_images();
      image->set_width(8);
      image->set_height(1);
      image->set_data(std::string(16, char('a' + i)));
    }
    return m;
  };
  struct Case {
    std::string name;
    std::function<void(Tarq::Message::Background&)> edit;
    bool accepted;
    int32_t width1;  // camera 1's width afterwards
  };
  // A short or negative second image, or a missing one, refuses the whole message before camera 0
  // is filled. An image with no data at all is skipped instead, and the message is accepted.
  const std::vector<Case> cases = {
      {"second_image_short", [](auto& m) { m.mutable_images(1)->mutable_data()->pop_back(); }, false, 0},
      {"second_image_negative", [](auto& m) { m.mutable_images(1)->set_height(-1); }, false, 0},
      {"one_image_only", [](auto& m) { m.mutable_images()->RemoveLast(); }, false, 0},
      {"incomplete_image_skipped", [](auto& m) { m.mutable_images(1)->clear_data(); }, true, 0},
      {"complete", [](auto&) {}, true, 8},
  };
  for (const Case& c : cases) {
    auto m = message();
    c.edit(m);
    FastImage<uint16_t> o0, o1;
    BackgroundRecord out{0, 0, {&o0, &o1}};
    EXPECT_EQ(BackgroundFromMessage(m, &out), c.accepted) << c.name;
    // Camera 0 is filled only when the message is accepted.
    EXPECT_EQ(o0.width, c.accepted ? 8 : 0) << c.name;
    EXPECT_EQ(out.int64_4, c.accepted ? 1 : 0) << c.name;
    EXPECT_EQ(o1.width, c.width1) << c.name;
  }
}

// --- Calibration carriers -----------------------------------------------------------------

std::vector<uint8_t> CalibrationTableBytes(
    const std::function<flatbuffers::Offset<CalibrationTable>(flatbuffers::FlatBufferBuilder&)>& build) {
  // Finishes the table built by the callback as the root, then copies the bytes out so they
  // outlive the builder.
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(build(fbb));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// The same record bytes go through the protobuf and FlatBuffers carriers, and each must accept or
// refuse them with the same message.
TEST(CalibrationCarriers, OnlyExactly156BytesAreParsed) {
  const DeviceCalibration calibration = Synthetic();
  const std::string good = RecordBytes(calibration);
  const DeviceCalibration expected{CalibrationRecord(calibration)};
  struct Case {
    std::string name;
    std::optional<std::string> record;
    std::string error;  // empty: parsed
  };
  // An absent field and an empty one give different errors. The 156 zero bytes have the right size
  // but fail the signature check.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "Could not deserialize from an empty buffer"},
      {"empty", std::string(), "Invalid serialized calibration buffer size"},
      {"155_bytes", good.substr(0, 155), "Invalid serialized calibration buffer size"},
      {"157_bytes", good + "x", "Invalid serialized calibration buffer size"},
      {"bad_signature", std::string(156, '\0'), "Unexpected header signature for the calibration"},
      {"valid", good, ""},
  };
  for (const Case& c : cases) {
    // The protocol-buffer carrier.
    Tarq::Message::Calibration message;
    if (c.record)
      message.set_record(*c.record);
    // Starts from other values, so a parse shows as a change, and before records them so a refused
    // parse can be shown to change nothing.
    DeviceCalibration fromMessage(50.0f, 20.0f);
    const DeviceCalibration before = fromMessage;
    // The FlatBuffers carrier.
    auto bytes = CalibrationTableBytes([&](flatbuffers::FlatBufferBuilder& fbb) {
      flatbuffers::Offset<flatbuffers::Vector<uint8_t>> v;
      // When the record is absent, no vector is built and the table gets no record field.
      if (c.record)
        v = fbb.CreateVector(reinterpret_cast<const uint8_t*>(c.record->data()), c.record->size());
      CalibrationTableBuilder table(fbb);
      if (c.record)
        table.add_record(v);
      return table.Finish();
    });
    const auto* table = flatbuffers::GetRoot<CalibrationTable>(bytes.data());
    DeviceCalibration fromTable(50.0f, 20.0f);
    // Without a target nothing is read, so nothing can be refused either.
    EXPECT_NO_THROW(CalibrationFromMessage(message, nullptr)) << c.name;
    EXPECT_NO_THROW(CalibrationFromFlatBuffer(*table, nullptr)) << c.name;
    if (c.error.empty()) {
      CalibrationFromMessage(message, &fromMessage);
      // This overload takes the target first, by reference.
      CalibrationFromFlatBuffer(fromTable, *table);
      EXPECT_TRUE(fromMessage == expected) << c.name;
      EXPECT_TRUE(fromTable == expected) << c.name;
      continue;
    }
    // Each carrier must throw calibration_exception with the expected text.
    for (int carrier = 0; carrier < 2; ++carrier) {
      try {
        if (carrier == 0) {
          CalibrationFromMessage(message, &fromMessage);
        } else {
          CalibrationFromFlatBuffer(*table, &fromTable);
        }
        ADD_FAILURE() << c.name << " carrier " << carrier << " did not throw";
      } catch (const calibration_exception& e) {
        EXPECT_STREQ(e.what(), c.error.c_str()) << c.name << " carrier " << carrier;
      }
    }
    EXPECT_TRUE(fromMessage == before) << c.name;
  }
}

// A table holding only int32_0 has a vtable too short to reach the record, which must be treated
// as absent.
TEST(CalibrationCarriers, TableWhoseVtableEndsBeforeTheRecord) {
  auto bytes = CalibrationTableBytes([](flatbuffers::FlatBufferBuilder& fbb) {
    CalibrationTableBuilder table(fbb);
    table.add_int32_0(5);
    return table.Finish();
  });
  DeviceCalibration calibration = Synthetic();
  try {
    CalibrationFromFlatBuffer(*flatbuffers::GetRoot<CalibrationTable>(bytes.data()), &calibration);
    ADD_FAILURE() << "did not throw";
  } catch (const calibration_exception& e) {
    EXPECT_STREQ(e.what(), "Could not deserialize from an empty buffer");
  }
}

// The protobuf writer sets the record and leaves int32_1 as it was, adding no other field.
TEST(CalibrationCarriers, WritersCarryTheRecordOnly) {
  const DeviceCalibration calibration = Synthetic();
  Tarq::Message::Calibration message;
  message.set_int32_1(3);
  CalibrationToMessage(calibration, &message);
  EXPECT_EQ(message.record(), RecordBytes(calibration));
  EXPECT_EQ(message.int32_1(), 3);
  EXPECT_FALSE(message.has_int32_2());

  auto bytes = CalibrationTableBytes(
      [&](flatbuffers::FlatBufferBuilder& fbb) { return CalibrationToFlatBuffer(calibration, fbb); });
  const auto* table = flatbuffers::GetRoot<CalibrationTable>(bytes.data());
  ASSERT_NE(table->record(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table->record()->data()), table->record()->size()),
            RecordBytes(calibration));
  // The FlatBuffers writer adds the record and nothing else.
  EXPECT_FALSE(TableHasField(*table, CalibrationTable::VT_INT32_0));
  EXPECT_FALSE(TableHasField(*table, CalibrationTable::VT_INT32_1));
}

// --- FlatBuffers builders -----------------------------------------------------------------

// Wraps a RawImageTable in a whole image-frame message and verifies it.
std::shared_ptr<FlatBuffersMessage> ImageMessage(
    const std::function<flatbuffers::Offset<RawImageTable>(flatbuffers::FlatBufferBuilder&)>& build) {
  // The numbers passed to the frame, message and event builders only fill the wrapping tables.
  flatbuffers::FlatBufferBuilder fbb;
  auto entry = build(fbb);
  auto frame = CreateImageFrameTable(fbb, 1, fbb.CreateVector(std::vector{entry}));
  fbb.Finish(CreateMessageTable(fbb, 102, 0, 0, CreateEventTable(fbb, 416, 0, false, 0, frame)));
  FlatBuffersMessage::BufferList list;
  // Copied into its own heap array, because the builder's memory goes away when this function
  // returns.
  auto* data = new unsigned char[fbb.GetSize()];
  std::memcpy(data, fbb.GetBufferPointer(), fbb.GetSize());
  list.push_back(std::make_shared<FlatBuffersMessage::Buffer>(data, fbb.GetSize(), fbb.GetSize(), true));
  return std::make_shared<FlatBuffersMessage>(std::move(list));
}

TEST(RawImageToFlatBuffer, OneByteImageLeavesDefaultsOut) {
  ImageSourceRecord source;
  std::vector<uint8_t> narrow(32 * 4);
  Borrow(source.images[0], narrow, 32, 4);
  source.offset_x[0] = 1.5f;
  source.scale_x = 2.0f;
  source.scale_y = 3.0f;
  const DeviceCalibration calibration = Synthetic();
  auto message = ImageMessage([&](auto& fbb) { return RawImageToFlatBuffer(calibration, source, fbb, 0); });
  ASSERT_NE(message->GetRoot(), nullptr);
  const RawImageTable* entry = message->GetRoot()->event()->image_frame()->images()->Get(0);
  // Camera 0, the default format and the default bytes per pixel equal their defaults, so none is
  // written into the table.
  EXPECT_FALSE(TableHasField(*entry, RawImageTable::VT_CAMERA_INDEX));
  EXPECT_FALSE(TableHasField(*entry, RawImageTable::VT_FORMAT));
  EXPECT_FALSE(TableHasField(*entry->image(), ImageTable::VT_BYTES_PER_PIXEL));
  EXPECT_EQ(entry->image()->width(), 32);
  EXPECT_EQ(entry->image()->height(), 4);
  // The one-byte image goes out with its size but no pixel data.
  EXPECT_EQ(entry->image()->data(), nullptr);
  EXPECT_EQ(entry->offset_x(), 1.5f);
  EXPECT_EQ(entry->scale_x(), 2.0f);
  EXPECT_EQ(entry->scale_y(), 3.0f);
  DeviceCalibration read(50.0f, 20.0f);
  CalibrationFromFlatBuffer(*entry->calibration(), &read);
  EXPECT_TRUE(read == DeviceCalibration(CalibrationRecord(calibration)));
}

TEST(RawImageToFlatBuffer, FourByteImageHalvesTheScales) {
  ImageSourceRecord source;
  std::vector<uint32_t> wide(64 * 2);
  Borrow(source.images32[1], wide, 64, 2);
  source.scale_x = 2.0f;
  source.scale_y = 3.0f;
  source.offset_y[1] = -4.0f;
  auto message = ImageMessage([&](auto& fbb) { return RawImageToFlatBuffer(Synthetic(), source, fbb, 1); });
  ASSERT_NE(message->GetRoot(), nullptr);
  const RawImageTable* entry = message->GetRoot()->event()->image_frame()->images()->Get(0);
  EXPECT_EQ(entry->camera_index(), 1);
  EXPECT_EQ(entry->format(), 4);
  EXPECT_EQ(entry->image()->bytes_per_pixel(), 4);
  EXPECT_EQ(entry->image()->width(), 64);
  // For a four-byte image the scales are halved, 2 to 1 and 3 to 1.5, while the offset is copied
  // unchanged.
  EXPECT_EQ(entry->scale_x(), 1.0f);
  EXPECT_EQ(entry->scale_y(), 1.5f);
  EXPECT_EQ(entry->offset_y(), -4.0f);
}

TEST(GeometryTables, VectorAndMatrixBuilders) {
  flatbuffers::FlatBufferBuilder fbb;
  const double zeros[3] = {0, 0, 0};
  fbb.Finish(Vector3ToFlatBuffer(zeros, fbb));
  const auto* zero = flatbuffers::GetRoot<Vector3Table>(fbb.GetBufferPointer());
  // Zero components equal the defaults, so none is stored, yet each still reads back as 0.
  EXPECT_FALSE(TableHasField(*zero, Vector3Table::VT_X) || TableHasField(*zero, Vector3Table::VT_Y) ||
               TableHasField(*zero, Vector3Table::VT_Z));
  EXPECT_EQ(zero->x() + zero->y() + zero->z(), 0.0);

  flatbuffers::FlatBufferBuilder v4;
  const double four[4] = {1, 2, 3, 4};
  // Only the first three elements are used; the fourth is ignored.
  v4.Finish(Vector3ToFlatBuffer(four, v4));
  EXPECT_EQ(flatbuffers::GetRoot<Vector3Table>(v4.GetBufferPointer())->z(), 3.0);

  // A 4 x 3 column-major matrix: only the first three rows of each column count.
  const double m[12] = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99};
  flatbuffers::FlatBufferBuilder mb;
  // With a column stride of 4, column k starts at m[4k], so y_basis.x is m[4] = 4 and z_basis.y is
  // m[9] = 8.
  mb.Finish(Matrix3ToFlatBuffer(m, 4, mb));
  flatbuffers::Verifier verifier(mb.GetBufferPointer(), mb.GetSize());
  ASSERT_TRUE(verifier.VerifyBuffer<Matrix3Table>(nullptr));
  const auto* matrix = flatbuffers::GetRoot<Matrix3Table>(mb.GetBufferPointer());
  EXPECT_EQ(matrix->x_basis()->z(), 3.0);
  EXPECT_EQ(matrix->y_basis()->x(), 4.0);
  EXPECT_EQ(matrix->z_basis()->y(), 8.0);

  // Too short an input reads its missing elements as 0 instead of past its end.
  const double two[2] = {5, 6};
  flatbuffers::FlatBufferBuilder sb;
  sb.Finish(Vector3ToFlatBuffer(two, sb));
  EXPECT_EQ(flatbuffers::GetRoot<Vector3Table>(sb.GetBufferPointer())->z(), 0.0);
}

}  // namespace
