// Tracked quads over their message and the image message of the same moment, and the frame's
// images and quad.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "protocol/Tarq.pb.h"
#include "protocol/Tarq_generated.h"
#include "tests/api/FrameTestSupport.h"
#include "tests/api/ImageTestSupport.h"

namespace {

using tarq_test::Received;

// Reads null as "(null)", so a missing string fails the comparison with a message instead of
// crashing, then frees the string.
std::string Text(const char* text) {
  std::string copy = text != nullptr ? text : "(null)";
  Tarq::Interface::deleteCString(text);
  return copy;
}

// Two cameras with default settings, the second with index 1, each holding exactly width times
// height zero bytes. The sequence id lets the tests match it to frame 21 of the quad.
std::shared_ptr<FlatBuffersMessage> TwoImages(int64_t sequenceId) {
  std::vector<tarq_emulator::CameraImage> cameras(2);
  cameras[1].camera_index = 1;
  for (auto& camera : cameras)
    camera.pixels.assign(static_cast<std::size_t>(camera.width * camera.height), 0);
  return Received(tarq_emulator::MakeImageEvent(sequenceId, cameras));
}

// Sequence 21 matches TwoImages(21) and the frame id in MasksWithoutQuad. No orientation is set,
// so readers must fall back to the identity; a position is set.
tarq_emulator::TrackedQuadUpdate QuadUpdate() {
  tarq_emulator::TrackedQuadUpdate update;
  update.sequence_id = 21;
  update.width = 100.0;
  update.height = 50.5;
  update.resolution_x = 640;
  update.resolution_y = 480;
  update.visible = true;
  update.position = std::array<double, 3>{1.0, -2.0, 3.5};
  return update;
}

// A tracked-quad message whose frame table has a mask but no quad table.
std::shared_ptr<FlatBuffersMessage> MasksWithoutQuad() {
  tarq_emulator::FlatBuffersMessageBuilder out;
  auto& fbb = out.Builder();
  // A 1 by 1 image, one byte per pixel, holding the single byte 7, which the test reads back as
  // the mask's first pixel.
  const auto pixels = CreateImageTable(fbb, 0, 1, 1, 1, fbb.CreateVector(std::vector<uint8_t>{7}));
  const std::vector<flatbuffers::Offset<MaskTable>> masks = {CreateMaskTable(fbb, 3, 0, 0, pixels)};
  const auto maskVector = fbb.CreateVector(masks);
  TrackedQuadEventTableBuilder table(fbb);
  // No quad table is added, only the frame id and the masks, so the quad built from this message
  // cannot be valid.
  table.add_int64_0(1);
  table.add_frame_id(21);
  table.add_masks(maskVector);
  const auto frame = table.Finish();
  EventTableBuilder event(fbb);
  event.add_type(tarq_emulator::kTrackedQuadEventKind);
  event.add_tracked_quad(frame);
  return Received(out.FinishEvent(event.Finish()));
}

// Three ways to get an invalid quad. The third has no quad message, so even the two images passed
// to it are not listed. All three share the reference of invalid(), and each compares unequal even
// to itself.
TEST(TrackedQuad, InvalidQuadHasTheDefaultsAndNoLists) {
  for (const Tarq::TrackedQuad& quad :
       {Tarq::TrackedQuad::invalid(), Tarq::TrackedQuad(), Tarq::MakeTrackedQuad(nullptr, TwoImages(1))}) {
    EXPECT_FALSE(quad.isValid());
    EXPECT_EQ(quad.reference(), Tarq::TrackedQuad::invalid().reference());
    EXPECT_EQ(Text(quad.toCString()), "Invalid Tracked Quad");
    EXPECT_EQ(quad.width(), 0.0f);
    EXPECT_EQ(quad.height(), 0.0f);
    EXPECT_EQ(quad.resolutionX(), 0);
    EXPECT_EQ(quad.resolutionY(), 0);
    EXPECT_FALSE(quad.visible());
    EXPECT_EQ(quad.orientation(), Tarq::Matrix::identity());
    EXPECT_EQ(quad.position(), Tarq::Vector());
    EXPECT_TRUE(quad.masks().isEmpty());
    EXPECT_TRUE(quad.images().isEmpty());
    EXPECT_FALSE(quad == Tarq::TrackedQuad::invalid());
    EXPECT_TRUE(quad != quad);
  }
}

TEST(TrackedQuad, QuadReadsItsTableAndNamesItsSize) {
  tarq_emulator::TrackedQuadUpdate update = QuadUpdate();
  const Tarq::TrackedQuad plain = Tarq::MakeTrackedQuad(Received(tarq_emulator::MakeTrackedQuadEvent(update)), nullptr);
  ASSERT_TRUE(plain.isValid());
  // Width and height are printed in their shortest form, 100 and 50.5.
  EXPECT_EQ(Text(plain.toCString()), "Tracked Quad: 100 50.5");
  std::ostringstream streamed;
  streamed << plain;
  EXPECT_EQ(streamed.str(), "Tracked Quad: 100 50.5");
  EXPECT_EQ(plain.width(), 100.0f);
  EXPECT_EQ(plain.height(), 50.5f);
  EXPECT_EQ(plain.resolutionX(), 640);
  EXPECT_EQ(plain.resolutionY(), 480);
  EXPECT_TRUE(plain.visible());
  EXPECT_EQ(plain.position(), Tarq::Vector(1.0f, -2.0f, 3.5f));
  // No orientation sent: the identity.
  EXPECT_EQ(plain.orientation(), Tarq::Matrix::identity());
  EXPECT_TRUE(plain == plain);
  // A second quad built from the same update is unequal, so equality follows the message and not
  // the values.
  EXPECT_FALSE(plain == Tarq::MakeTrackedQuad(Received(tarq_emulator::MakeTrackedQuadEvent(update)), nullptr));

  update.orientation = std::array<std::array<double, 3>, 3>{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 0.5}}};
  update.position.reset();
  const Tarq::TrackedQuad turned =
      Tarq::MakeTrackedQuad(Received(tarq_emulator::MakeTrackedQuadEvent(update)), nullptr);
  // Each inner array of the update becomes one vector argument of the Matrix, in order, with a
  // zero fourth vector. With the position reset, the position reads as the zero vector.
  EXPECT_EQ(turned.orientation(),
            Tarq::Matrix(Tarq::Vector(0, 1, 0), Tarq::Vector(-1, 0, 0), Tarq::Vector(0, 0, 0.5f), Tarq::Vector()));
  EXPECT_EQ(turned.position(), Tarq::Vector());
}

TEST(TrackedQuad, MasksAndImagesDoNotDependOnTheQuadBeingValid) {
  const auto images = TwoImages(21);
  // With no quad table, the quad is invalid, yet it still lists its one mask (id 3, sequence id
  // from frame 21, pixel 7) and both images, because a quad message exists.
  const Tarq::TrackedQuad broken = Tarq::MakeTrackedQuad(MasksWithoutQuad(), images);
  EXPECT_FALSE(broken.isValid());
  EXPECT_EQ(Text(broken.toCString()), "Invalid Tracked Quad");
  ASSERT_EQ(broken.masks().count(), 1);
  EXPECT_EQ(broken.masks()[0].id(), 3);
  EXPECT_EQ(broken.masks()[0].sequenceId(), 21);
  EXPECT_EQ(broken.masks()[0].data()[0], 7);
  EXPECT_EQ(broken.images().count(), 2);

  // A valid quad without images; its lists are new on every call and share nothing.
  tarq_emulator::TrackedQuadUpdate update = QuadUpdate();
  update.masks.resize(2);
  update.masks[1].id = 1;
  const Tarq::TrackedQuad quad = Tarq::MakeTrackedQuad(Received(tarq_emulator::MakeTrackedQuadEvent(update)), nullptr);
  EXPECT_TRUE(quad.isValid());
  EXPECT_EQ(quad.masks().count(), 2);
  EXPECT_TRUE(quad.images().isEmpty());
  // Each call to masks() returns a new list, so two calls never share a reference.
  EXPECT_NE(quad.masks().reference(), quad.masks().reference());
}

// A mask is one byte per pixel: a table declaring fewer bytes per pixel than that gets no pixel
// pointer unless it still carries width x height bytes.
TEST(TrackedQuad, MaskPixelsOnlyWhenTheyCoverWidthTimesHeight) {
  struct Case {
    const char* name;
    int32_t bytesPerPixel;
    std::size_t carried;
    bool present;
  };
  // A 3 by 3 mask needs 9 bytes. With 0 bytes per pixel declared, one byte carried gives no
  // pointer, while all nine do.
  const std::vector<Case> cases = {
      {"declares no bytes per pixel, carries one byte", 0, 1, false},
      {"declares no bytes per pixel, carries all nine", 0, 9, true},
      {"one byte per pixel, all nine", 1, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarq_emulator::FlatBuffersMessageBuilder out;
    auto& fbb = out.Builder();
    const auto pixels =
        CreateImageTable(fbb, 0, 3, 3, c.bytesPerPixel, fbb.CreateVector(std::vector<uint8_t>(c.carried, 7)));
    const std::vector<flatbuffers::Offset<MaskTable>> masks = {CreateMaskTable(fbb, 0, 0, 0, pixels)};
    const auto maskVector = fbb.CreateVector(masks);
    TrackedQuadEventTableBuilder table(fbb);
    table.add_int64_0(1);
    table.add_frame_id(21);
    table.add_masks(maskVector);
    const auto frame = table.Finish();
    EventTableBuilder event(fbb);
    event.add_type(tarq_emulator::kTrackedQuadEventKind);
    event.add_tracked_quad(frame);
    const Tarq::TrackedQuad quad = Tarq::MakeTrackedQuad(Received(out.FinishEvent(event.Finish())), nullptr);
    ASSERT_EQ(quad.masks().count(), 1);
    // The width is read even when the pixels are refused.
    EXPECT_EQ(quad.masks()[0].width(), 3);
    EXPECT_EQ(quad.masks()[0].data() != nullptr, c.present);
  }
}

TEST(TrackedQuad, FrameGivesTheImagesAndQuadItWasBuiltWith) {
  tarq_test::LinkScope scope;
  Tarq::Message::Frame message;
  message.set_id(5);
  const auto images = TwoImages(21);
  const auto quadMessage = Received(tarq_emulator::MakeTrackedQuadEvent(QuadUpdate()));
  const Tarq::Frame frame = Tarq::MakeFrame(Tarq::FrameImplementation::Create(message, images, quadMessage).get());
  ASSERT_EQ(frame.images().count(), 2);
  EXPECT_EQ(frame.images()[1].id(), 1);
  // An image from the frame equals the matching image of a list made from the same message.
  EXPECT_TRUE(frame.images()[0] == Tarq::MakeImageList(images)[0]);
  const Tarq::TrackedQuad quad = frame.trackedQuad();
  EXPECT_TRUE(quad.isValid());
  // The quad that comes from the frame lists the frame's two images.
  EXPECT_EQ(quad.images().count(), 2);

  message.set_id(6);
  // Created without images or a quad message, a frame lists no images and gives an invalid quad,
  // as the invalid frame does.
  const Tarq::Frame bare = Tarq::MakeFrame(Tarq::FrameImplementation::Create(message).get());
  EXPECT_TRUE(bare.images().isEmpty());
  EXPECT_FALSE(bare.trackedQuad().isValid());
  EXPECT_TRUE(Tarq::Frame::invalid().images().isEmpty());
  EXPECT_FALSE(Tarq::Frame::invalid().trackedQuad().isValid());
  // The images outlive the frame and the link's messages.
  const Tarq::Image kept = frame.images()[0];
  EXPECT_EQ(kept.width(), 640);
}

}  // namespace
