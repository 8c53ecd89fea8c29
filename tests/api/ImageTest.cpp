// Images and masks read in place from received messages: where the pixels are, the list rules,
// the invalid instances, the distortion map and the ray mappings.

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "calibration/CalibrationException.h"
#include "tests/api/FrameTestSupport.h"
#include "tests/api/ImageTestSupport.h"
#include "tests/calibration/CalibrationTestData.h"

namespace {

using tarq_test::ImageEntry;
using tarq_test::ImageMessage;
using tarq_test::PinholeRecord;
using tarq_test::Received;

// Fills `count` bytes with first, first + 1, and so on, wrapping modulo 256 through the cast, so
// each test buffer has contents it can be told apart by. For example, Bytes(10, 8) gives 10
// through 17, and attachment i below starts at 20 + 10 i.
std::vector<unsigned char> Bytes(unsigned char first, std::size_t count) {
  std::vector<unsigned char> bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<unsigned char>(first + i);
  return bytes;
}

// The pixel vector is sized from the width and height that a default CameraImage carries and
// filled with zeros, so only the camera index varies between calls.
tarq_emulator::CameraImage Camera(int32_t index) {
  tarq_emulator::CameraImage camera;
  camera.camera_index = index;
  camera.pixels.assign(static_cast<std::size_t>(camera.width * camera.height), 0);
  return camera;
}

// `inTable` selects the pixels_in_table flag. The Mask test reads table pixels from the message's
// table buffer and reads the others from the attached buffer that the mask's id names.
tarq_emulator::QuadMask MaskEntry(int32_t id, int32_t offsetX, int32_t offsetY, int32_t width, int32_t height,
                                  std::vector<unsigned char> pixels, bool inTable = false) {
  tarq_emulator::QuadMask mask;
  mask.id = id;
  mask.offset_x = offsetX;
  mask.offset_y = offsetY;
  mask.width = width;
  mask.height = height;
  mask.pixels = std::move(pixels);
  mask.pixels_in_table = inTable;
  return mask;
}

// Takes ownership of a string returned by toCString, copies it, and frees it with deleteCString. A
// null pointer becomes "(null)", so a failed comparison prints something readable instead of
// crashing.
std::string Text(const char* text) {
  std::string copy = text != nullptr ? text : "(null)";
  Tarq::Interface::deleteCString(text);
  return copy;
}

// Gives the operator<< form, so tests can check that it matches the toCString text.
template <class T>
std::string Streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The message of a distortion-free camera whose ray (0.0625, -0.0625) lands on sensor pixel
// (319.5, 31.5): the centre of a 640 x 64 image with offset 0 and scale 1.
std::shared_ptr<FlatBuffersMessage> PinholeMessage(int32_t id = 0) {
  // With focal 100 and centre (313.25, 37.75) in the record: 313.25 + 100 × 0.0625 = 319.5 and
  // 37.75 + 100 × (-0.0625) = 31.5. The grid test divides these after adding 0.5, giving 320 / 640
  // and 32 / 64, both 0.5.
  ImageEntry entry;
  entry.id = id;
  entry.width = 640;
  entry.height = 64;
  entry.calibration = PinholeRecord(100.0f, 313.25f, 37.75f);
  return ImageMessage(9, {entry});
}

// The default entry is 4 × 2 at 1 byte per pixel, which needs exactly 8 bytes. Inline and attached
// buffers all hold 8 bytes, so only a larger size or a bad field makes a case fall short.
TEST(Image, PixelsAreFoundInTheTableOrInTheAttachedBufferOrNowhere) {
  enum Source { kNone, kInline, kBuffer0, kBuffer1 };
  struct Case {
    const char* name;
    ImageEntry entry;
    int attachments;
    Source source;
  };
  const auto entry = [](int32_t id, std::optional<std::vector<unsigned char>> inlinePixels, int32_t width = 4,
                        int32_t height = 2, int32_t bytesPerPixel = 1) {
    ImageEntry e;
    e.id = id;
    e.width = width;
    e.height = height;
    e.bytesPerPixel = bytesPerPixel;
    e.inlinePixels = std::move(inlinePixels);
    return e;
  };
  ImageEntry noTable;
  noTable.pixelTable = false;
  // The message's buffers are the attachments followed by the table buffer. An id equal to the
  // attachment count therefore points at the table buffer, which is never handed out as pixels.
  const std::vector<Case> cases = {
      {"inline bytes win over buffers", entry(0, Bytes(10, 8)), 2, kInline},
      {"out of band, first buffer", entry(0, std::nullopt), 2, kBuffer0},
      {"out of band, second buffer", entry(1, std::nullopt), 2, kBuffer1},
      {"empty inline vector falls back to the buffer", entry(0, std::vector<unsigned char>{}), 1, kBuffer0},
      {"index -1", entry(-1, std::nullopt), 2, kNone},
      {"index N - 1 is the table buffer", entry(2, std::nullopt), 2, kNone},
      {"only the table buffer", entry(0, std::vector<unsigned char>{}), 0, kNone},
      {"fewer bytes than the size needs", entry(0, std::nullopt, 4, 3), 2, kNone},
      {"two bytes per pixel, too few", entry(0, Bytes(10, 8), 4, 2, 2), 0, kNone},
      {"negative height", entry(0, Bytes(10, 8), 4, -2), 0, kNone},
      {"negative bytes per pixel", entry(0, Bytes(10, 8), 4, 2, -1), 0, kNone},
      {"64-bit product overflows", entry(0, Bytes(10, 8), INT_MAX, INT_MAX, INT_MAX), 0, kNone},
      {"no pixel table", noTable, 2, kNone},
  };
  // SCOPED_TRACE labels every failure with the case name, because all cases share the same
  // expectations.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<unsigned char>> attachments;
    for (int i = 0; i < c.attachments; ++i)
      attachments.push_back(Bytes(static_cast<unsigned char>(20 + 10 * i), 8));
    const auto message = ImageMessage(3, {c.entry}, attachments);
    const Tarq::ImageList images = Tarq::MakeImageList(message);
    ASSERT_EQ(images.count(), 1);
    const Tarq::Image image = images[0];
    // Size fields report what was sent, whether or not pixels are handed out.
    EXPECT_EQ(image.width(), c.entry.pixelTable ? *c.entry.width : 0);
    EXPECT_EQ(image.height(), c.entry.pixelTable ? *c.entry.height : 0);
    EXPECT_EQ(image.bytesPerPixel(), c.entry.pixelTable ? c.entry.bytesPerPixel : 1);
    const auto& buffers = message->GetBuffers();
    switch (c.source) {
      case kNone:
        EXPECT_EQ(image.data(), nullptr);
        break;
      case kInline: {
        // Read in place from the table buffer, not copied.
        const unsigned char* tables = buffers.back()->data;
        ASSERT_NE(image.data(), nullptr);
        EXPECT_TRUE(image.data() >= tables && image.data() < tables + buffers.back()->size);
        EXPECT_EQ(std::memcmp(image.data(), Bytes(10, 8).data(), 8), 0);
        break;
      }
      case kBuffer0:
      case kBuffer1:
        // kBuffer0 and kBuffer1 come from ids 0 and 1. The pointer must equal the attachment's own
        // data, not a copy of it.
        EXPECT_EQ(image.data(), buffers[c.source == kBuffer0 ? 0 : 1]->data);
        break;
    }
  }
}

// The counts 0, 1, 16 and 17 bracket the limit. Seventeen entries give an empty list rather than
// the first sixteen.
TEST(Image, ListsHoldEveryEntryInOrderUpToSixteenAndNothingBeyond) {
  for (const int count : {0, 1, 16, 17}) {
    SCOPED_TRACE(count);
    std::vector<tarq_emulator::CameraImage> cameras(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      cameras[static_cast<std::size_t>(i)].camera_index = i;
      cameras[static_cast<std::size_t>(i)].pixels_in_table = true;
    }
    const auto message = Received(tarq_emulator::MakeImageEvent(77, cameras));
    const Tarq::ImageList images = Tarq::MakeImageList(message);
    EXPECT_EQ(images.count(), count <= 16 ? count : 0);
    for (int i = 0; i < images.count(); ++i) {
      EXPECT_EQ(images[i].id(), i);
      EXPECT_EQ(images[i].sequenceId(), 77);
    }
  }
  // No message, or a message of another kind: no images.
  EXPECT_TRUE(Tarq::MakeImageList(nullptr).isEmpty());
  const auto quad = Received(tarq_emulator::MakeTrackedQuadEvent({}));
  EXPECT_TRUE(Tarq::MakeImageList(quad).isEmpty());
  EXPECT_TRUE(Tarq::MakeMaskList(Received(tarq_emulator::MakeImageEvent(1, {Camera(0)}))).isEmpty());
}

// The invalid instances report id and sequence -1, size 0, 1 byte per pixel, and no data. They
// compare unequal even to themselves. A default-constructed handle refers to the same
// implementation as invalid().
TEST(Image, InvalidImageAndMaskReadAsNothingAndHaveNoDistortion) {
  const Tarq::Image image = Tarq::Image::invalid();
  EXPECT_FALSE(image.isValid());
  EXPECT_EQ(image.id(), -1);
  EXPECT_EQ(image.sequenceId(), -1);
  EXPECT_EQ(image.width(), 0);
  EXPECT_EQ(image.height(), 0);
  EXPECT_EQ(image.bytesPerPixel(), 1);
  EXPECT_EQ(image.format(), 0);
  EXPECT_EQ(image.data(), nullptr);
  EXPECT_EQ(Text(image.toCString()), "Invalid Image");
  EXPECT_EQ(Streamed(image), "Invalid Image");
  EXPECT_FALSE(image == Tarq::Image::invalid());
  EXPECT_TRUE(image != Tarq::Image());
  EXPECT_EQ(Tarq::Image().reference(), image.reference());
  // The grid constants hold for every image.
  EXPECT_EQ(image.rayOffsetX(), 0.5f);
  EXPECT_EQ(image.rayOffsetY(), 0.5f);
  EXPECT_EQ(image.rayScaleX(), 0.125f);
  EXPECT_EQ(image.rayScaleY(), 0.125f);
  // distortion() on the invalid image must throw calibration_exception with the not-found text,
  // not return null.
  try {
    (void)image.distortion();
    ADD_FAILURE() << "no exception";
  } catch (const calibration_exception& e) {
    EXPECT_STREQ(e.what(), "Calibration data not found for image");
  }

  const Tarq::Mask mask = Tarq::Mask::invalid();
  EXPECT_FALSE(mask.isValid());
  EXPECT_EQ(mask.id(), -1);
  EXPECT_EQ(mask.sequenceId(), -1);
  EXPECT_EQ(mask.width(), 0);
  EXPECT_EQ(mask.height(), 0);
  EXPECT_EQ(mask.offsetX(), 0);
  EXPECT_EQ(mask.offsetY(), 0);
  EXPECT_EQ(mask.data(), nullptr);
  EXPECT_EQ(Text(mask.toCString()), "Invalid Mask");
  EXPECT_EQ(Streamed(mask), "Invalid Mask");
  EXPECT_FALSE(mask == Tarq::Mask::invalid());
  EXPECT_EQ(Tarq::Mask().reference(), mask.reference());
}

// A distortion width of 128 is 64 cells times two floats (x, y) per cell, and the height is 64
// rows. That is why cell (i, j) starts at float index (i × 64 + j) × 2.
TEST(Image, DistortionOfAPinholeCameraIsTheWorkedGrid) {
  const Tarq::Image image = Tarq::MakeImageList(PinholeMessage())[0];
  EXPECT_EQ(image.distortionWidth(), 128);
  EXPECT_EQ(image.distortionHeight(), 64);
  const float* grid = image.distortion();
  ASSERT_NE(grid, nullptr);
  // Row 32, column 32: the ray (0.0625, -0.0625) lands on sensor (319.5, 31.5), the middle of
  // the image, written as (0.5, 0.5).
  EXPECT_FLOAT_EQ(grid[(32 * 64 + 32) * 2], 0.5f);
  EXPECT_FLOAT_EQ(grid[(32 * 64 + 32) * 2 + 1], 0.5f);
  // Every cell: ray (-3.9375 + 0.125 j, 3.9375 - 0.125 i) at sensor (313.25 + 100 u, 37.75 + 100 v),
  // 0 at the outer edge of the first pixel (-0.5) and 1 at the outer edge of the last.
  for (int i = 0; i < 64; ++i) {
    for (int j = 0; j < 64; ++j) {
      const float u = -3.9375f + 0.125f * static_cast<float>(j);
      const float v = 3.9375f - 0.125f * static_cast<float>(i);
      ASSERT_NEAR(grid[(i * 64 + j) * 2], (313.25f + 100.0f * u + 0.5f) / 640.0f, 1e-5f) << i << " " << j;
      ASSERT_NEAR(grid[(i * 64 + j) * 2 + 1], (37.75f + 100.0f * v + 0.5f) / 64.0f, 1e-4f) << i << " " << j;
    }
  }
  // The ray mappings agree with the grid.
  const Tarq::Vector ray = image.rectify(Tarq::Vector(319.5f, 31.5f, 7.0f));
  EXPECT_NEAR(ray.x, 0.0625f, 1e-6f);
  EXPECT_NEAR(ray.y, -0.0625f, 1e-6f);
  EXPECT_EQ(ray.z, 0.0f);
  const Tarq::Vector pixel = image.warp(Tarq::Vector(0.0625f, -0.0625f, 0));
  EXPECT_NEAR(pixel.x, 319.5f, 1e-4f);
  EXPECT_NEAR(pixel.y, 31.5f, 1e-4f);
}

// Both entries carry the same realistic record, and the loop picks the one whose id is `camera`.
// This checks that the map follows the image's own entry in both the index-0 and index-1
// positions.
TEST(Image, WarpUndoesRectifyThroughARealLens) {
  const CalibrationRecord record = calibration_test::RealisticRecord();
  for (const int32_t camera : {0, 1}) {
    SCOPED_TRACE(camera);
    ImageEntry entry;
    entry.id = camera;
    entry.width = 320;
    entry.height = 120;
    // Half-resolution image of the sensor, starting at sensor (0.5, 0.5).
    entry.offsetX = 0.5f;
    entry.offsetY = 0.5f;
    entry.scaleX = 2.0f;
    entry.scaleY = 2.0f;
    entry.calibration.assign(record.bytes.begin(), record.bytes.end());
    std::vector<ImageEntry> entries(2);
    entries[static_cast<std::size_t>(camera)] = entry;
    entries[static_cast<std::size_t>(1 - camera)] = entry;
    entries[static_cast<std::size_t>(1 - camera)].id = 1 - camera;
    const Tarq::Image image = Tarq::MakeImageList(ImageMessage(4, entries))[camera];
    ASSERT_EQ(image.id(), camera);
    // Points well inside the lens's valid radius (towards the corners the model clamps).
    for (const Tarq::Vector p :
         {Tarq::Vector(160, 60, 0), Tarq::Vector(240, 40, 0), Tarq::Vector(120, 70, 0), Tarq::Vector(80, 90, 0)}) {
      // warp(rectify(p)) must return p to within 0.05 pixel. That error bound is only claimed for
      // points away from the corners.
      const Tarq::Vector back = image.warp(image.rectify(p));
      EXPECT_NEAR(back.x, p.x, 0.05f) << p.toString();
      EXPECT_NEAR(back.y, p.y, 0.05f) << p.toString();
      EXPECT_EQ(back.z, 0.0f);
    }
  }
}

// None of these sizes can hand out pixels, because the 1-byte default table holds too few bytes or
// the size is negative. The distortion map is still built with its fixed 64-cell width.
TEST(Image, ExtremeSizesStillGiveAMap) {
  // The last pixel of a width or height of INT_MIN lies one below INT_MIN; the grid is
  // degenerate, but it is built without integer overflow.
  for (const auto& [width, height] : {std::pair{INT_MIN, 64}, std::pair{640, INT_MIN}, std::pair{INT_MAX, INT_MAX}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    ImageEntry entry;
    entry.width = width;
    entry.height = height;
    entry.calibration = PinholeRecord(100.0f, 313.25f, 37.75f);
    const Tarq::Image image = Tarq::MakeImageList(ImageMessage(9, {entry}))[0];
    EXPECT_EQ(image.data(), nullptr);
    EXPECT_NE(image.distortion(), nullptr);
    EXPECT_EQ(image.distortionWidth(), 128);
  }
}

TEST(Image, DistortionFailuresThrowAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    ImageEntry entry;
    const char* message;  // null: the record parser's own text
  };
  // Every case starts from a working pinhole entry and breaks exactly one thing: the calibration,
  // the table, the camera id, the record length, or the record contents.
  ImageEntry good;
  good.calibration = PinholeRecord(100.0f, 2.0f, 1.0f);
  ImageEntry noCalibration = good;
  noCalibration.calibration.clear();
  ImageEntry noPixels = good;
  noPixels.pixelTable = false;
  ImageEntry thirdCamera = good;
  thirdCamera.id = 2;
  ImageEntry shortRecord = good;
  shortRecord.calibration.resize(100);
  ImageEntry badRecord = good;
  badRecord.calibration.assign(156, 0);
  const std::vector<Case> cases = {
      {"no calibration", noCalibration, "Calibration data not found for image"},
      {"no pixel table", noPixels, "Calibration data not found for image"},
      {"camera other than 0 and 1", thirdCamera, "Calibration data not found for image"},
      {"record of the wrong length", shortRecord, "Invalid serialized calibration buffer size"},
      {"invalid record", badRecord, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tarq::Image image = Tarq::MakeImageList(ImageMessage(1, {c.entry}))[0];
    // Every member that needs the map fails, each time: a failed build is not kept.
    const std::vector<std::function<void()>> calls = {
        [&] { (void)image.distortion(); },         [&] { (void)image.distortionWidth(); },
        [&] { (void)image.distortionHeight(); },   [&] { (void)image.rectify(Tarq::Vector()); },
        [&] { (void)image.warp(Tarq::Vector()); }, [&] { (void)image.distortion(); },
    };
    // distortion() appears first and last in the call list. The repeat must throw again, which
    // shows that a failed build is not cached as an empty or partial map.
    for (const auto& call : calls) {
      try {
        call();
        ADD_FAILURE() << "no exception";
      } catch (const calibration_exception& e) {
        // For the invalid record, only the exception type is checked. Its text comes from the
        // record parser.
        if (c.message != nullptr) {
          EXPECT_STREQ(e.what(), c.message);
        }
      }
    }
  }
}

// Two lists made from the same message must get the same float pointer. The map is looked up from
// the entry's calibration and geometry, not stored per handle.
TEST(Image, ImagesOfOneEntryShareOneMap) {
  const auto message = PinholeMessage();
  std::optional<Tarq::Image> builder = Tarq::MakeImageList(message)[0];
  const float* first = builder->distortion();
  // images() makes new images each time; they find the map already built.
  const Tarq::Image again = Tarq::MakeImageList(message)[0];
  EXPECT_EQ(again.distortion(), first);
  // The same bytes received again (the same calibration and geometry) give the same map.
  const auto copy = Received(tarq_emulator::CopyBuffers(message->GetBuffers()));
  EXPECT_EQ(Tarq::MakeImageList(copy)[0].distortion(), first);
  // Another geometry does not.
  ImageEntry wider;
  wider.width = 1280;
  wider.height = 64;
  wider.calibration = PinholeRecord(100.0f, 313.25f, 37.75f);
  const Tarq::Image other = Tarq::MakeImageList(ImageMessage(9, {wider}))[0];
  EXPECT_NE(other.distortion(), first);
  // With width 1280, the centre cell's sensor x is still 319.5, so (319.5 + 0.5) / 1280 = 0.25.
  EXPECT_FLOAT_EQ(other.distortion()[(32 * 64 + 32) * 2], 320.0f / 1280.0f);
  // A width sent as -1 is another geometry than no width field at all: the grid spans x0 = -1
  // to x1 = -2 in one cell of step -1, where no field leaves it without cells (NaN).
  ImageEntry noWidth = wider;
  noWidth.width.reset();
  ImageEntry widthMinusOne = wider;
  widthMinusOne.width = -1;
  const Tarq::Image without = Tarq::MakeImageList(ImageMessage(9, {noWidth}))[0];
  const Tarq::Image minusOne = Tarq::MakeImageList(ImageMessage(9, {widthMinusOne}))[0];
  EXPECT_TRUE(std::isnan(without.distortion()[(32 * 64 + 32) * 2]));
  EXPECT_NE(minusOne.distortion(), without.distortion());
  // Dividing the same 320 by a width of -1 gives -320, which is a distinct map from the one for
  // the missing width field.
  EXPECT_FLOAT_EQ(minusOne.distortion()[(32 * 64 + 32) * 2], -320.0f);
  // The map outlives the image that built it while another image holds it.
  builder.reset();
  EXPECT_EQ(again.distortion(), first);
  EXPECT_FLOAT_EQ(first[(32 * 64 + 32) * 2], 0.5f);
}

// The first round goes through the shared cache from separate images. The second races on one
// handle. In both rounds, all four threads must end up with the same map pointer.
TEST(Image, ConcurrentFirstDistortionCallsBuildOneMap) {
  // A new image of the same entry in each thread (meeting in the shared map cache), then one
  // image shared by all threads; every thread keeps its image, so all end up with one map.
  const auto message = PinholeMessage();
  const Tarq::Image shared = Tarq::MakeImageList(message)[0];
  for (const bool ownImage : {true, false}) {
    SCOPED_TRACE(ownImage ? "an image per thread" : "one image");
    std::vector<std::future<Tarq::Image>> calls;
    for (int i = 0; i < 4; ++i) {
      // ownImage is captured by value so that each task sees the round it was started in. The rest
      // is captured by reference, and the futures are drained before the round ends.
      calls.push_back(std::async(std::launch::async, [&, ownImage] {
        const Tarq::Image image = ownImage ? Tarq::MakeImageList(message)[0] : shared;
        (void)image.distortion();
        (void)image.rectify(Tarq::Vector(1, 2, 0));
        return image;
      }));
    }
    std::vector<Tarq::Image> images;
    for (auto& call : calls) {
      // Watchdog: a hang fails the run instead of stalling it.
      if (call.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "distortion hung";
        std::abort();
      }
      images.push_back(call.get());
    }
    for (const Tarq::Image& image : images)
      EXPECT_EQ(image.distortion(), images.front().distortion());
  }
}

// Two lists made from one message give different implementations but equal images, because
// equality compares message, table and id. A copied message is a different message, so its images
// compare unequal.
TEST(Image, EqualityIsByMessageTableAndId) {
  const auto message = Received(tarq_emulator::MakeImageEvent(5, {Camera(0), Camera(1)}));
  const Tarq::ImageList a = Tarq::MakeImageList(message);
  const Tarq::ImageList b = Tarq::MakeImageList(message);
  const Tarq::ImageList copy = Tarq::MakeImageList(Received(tarq_emulator::CopyBuffers(message->GetBuffers())));
  ASSERT_EQ(a.count(), 2);
  EXPECT_NE(a[0].reference(), b[0].reference());
  EXPECT_TRUE(a[0] == b[0]);
  EXPECT_FALSE(a[0] != b[0]);
  EXPECT_FALSE(a[0] == a[1]);
  EXPECT_FALSE(a[0] == copy[0]);
  EXPECT_FALSE(a[0] == Tarq::Image::invalid());
  EXPECT_FALSE(Tarq::Image::invalid() == a[0]);
  // The valid text form is "Image" followed by the id.
  EXPECT_EQ(Text(a[1].toCString()), "Image 1");
  EXPECT_EQ(Streamed(a[0]), "Image 0");
}

// Masks 0 and 1 take their pixels from attached buffers 0 and 1. Mask 7 reads its two bytes, 40
// and 41, from the table. Mask 8 has neither, so its data is null.
TEST(Mask, MasksReadTheirFieldsAndPixelsInPlace) {
  tarq_emulator::TrackedQuadUpdate update;
  update.sequence_id = 12;
  update.masks = {MaskEntry(0, 3, 4, 2, 2, Bytes(1, 4)), MaskEntry(1, -5, 6, 3, 1, Bytes(9, 3)),
                  MaskEntry(7, 0, 0, 1, 2, Bytes(40, 2), true), MaskEntry(8, 0, 0, 1, 1, {})};
  const auto message = Received(tarq_emulator::MakeTrackedQuadEvent(update));
  const Tarq::MaskList masks = Tarq::MakeMaskList(message);
  ASSERT_EQ(masks.count(), 4);
  EXPECT_EQ(masks[0].sequenceId(), 12);
  EXPECT_EQ(masks[0].offsetX(), 3);
  EXPECT_EQ(masks[0].offsetY(), 4);
  EXPECT_EQ(masks[0].width(), 2);
  EXPECT_EQ(masks[0].height(), 2);
  EXPECT_EQ(masks[0].data(), message->GetBuffers()[0]->data);
  EXPECT_EQ(masks[1].offsetX(), -5);
  EXPECT_EQ(masks[1].data(), message->GetBuffers()[1]->data);
  ASSERT_NE(masks[2].data(), nullptr);
  EXPECT_EQ(masks[2].data()[1], 41);
  // Id 8 names no attached buffer.
  EXPECT_EQ(masks[3].data(), nullptr);
  EXPECT_EQ(Text(masks[1].toCString()), "Mask 1");
  EXPECT_EQ(Streamed(masks[2]), "Mask 7");
  // A mask from a second list made from the same message compares equal. One from a byte copy does
  // not, matching the image equality rule.
  EXPECT_TRUE(masks[0] == Tarq::MakeMaskList(message)[0]);
  EXPECT_FALSE(masks[0] == masks[1]);
  EXPECT_FALSE(masks[0] == Tarq::MakeMaskList(Received(tarq_emulator::CopyBuffers(message->GetBuffers())))[0]);
  // Seventeen masks: none.
  update.masks.assign(17, MaskEntry(0, 0, 0, 1, 1, Bytes(0, 1), true));
  EXPECT_TRUE(Tarq::MakeMaskList(Received(tarq_emulator::MakeTrackedQuadEvent(update))).isEmpty());
  update.masks.resize(16);
  EXPECT_EQ(Tarq::MakeMaskList(Received(tarq_emulator::MakeTrackedQuadEvent(update))).count(), 16);
}

// Appending a two-image list to itself gives four. Index -1 reads the last image, the second
// list's camera 1, and index 4, past the end, gives an invalid image.
TEST(Image, ImageAndMaskListsAppend) {
  const auto message = Received(tarq_emulator::MakeImageEvent(5, {Camera(0), Camera(1)}));
  Tarq::ImageList images = Tarq::MakeImageList(message);
  images.append(Tarq::MakeImageList(message));
  EXPECT_EQ(images.count(), 4);
  EXPECT_EQ(images[-1].id(), 1);
  EXPECT_FALSE(images[4].isValid());
  // Appending an empty mask list to itself must leave it empty.
  Tarq::MaskList masks;
  masks.append(masks);
  EXPECT_TRUE(masks.isEmpty());
}

}  // namespace
