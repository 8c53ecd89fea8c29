// Keeping image and tracked-quad messages by sequence id until the frames they belong to arrive.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/AttachedMessages.h"
#include "tests/api/ImageTestSupport.h"

namespace {

using Tarq::AttachedMessages;
using tarq_test::Received;

// A received image event with the given sequence id and no images in it.
std::shared_ptr<FlatBuffersMessage> Images(int64_t sequenceId) {
  return Received(tarq_emulator::MakeImageEvent(sequenceId, {}));
}

// A received tracked-quad event. The marker defaults to 1 because, per the cases below, a zero
// marker leaves the message without a quad sequence id.
std::shared_ptr<FlatBuffersMessage> Quad(int64_t sequenceId, int64_t marker = 1) {
  tarq_emulator::TrackedQuadUpdate update;
  update.sequence_id = sequenceId;
  update.marker = marker;
  return Received(tarq_emulator::MakeTrackedQuadEvent(update));
}

// The sequence ids held, in order.
std::vector<uint64_t> Held(const AttachedMessages& messages, const std::vector<uint64_t>& candidates) {
  std::vector<uint64_t> held;
  for (const uint64_t id : candidates) {
    if (messages.Find(id) != nullptr)
      held.push_back(id);
  }
  return held;
}

// Each case gives the ids the two readers should find and checks that a Keep call stores the
// message only when its id exists. A sequence id of 0 counts as none, and -1 is read back as
// UINT64_MAX.
TEST(AttachedMessages, SequenceIdsAreReadFromTheirTablesAndZeroIsNone) {
  struct Case {
    const char* name;
    std::shared_ptr<FlatBuffersMessage> message;
    std::optional<uint64_t> image;
    std::optional<uint64_t> quad;
  };
  const std::vector<Case> cases = {
      {"images", Images(6), 6, std::nullopt},
      {"images of sequence 0", Images(0), std::nullopt, std::nullopt},
      {"negative id read as unsigned", Images(-1), UINT64_MAX, std::nullopt},
      {"quad", Quad(9), std::nullopt, 9},
      {"quad with a zero marker", Quad(9, 0), std::nullopt, std::nullopt},
      {"quad of sequence 0", Quad(0), std::nullopt, std::nullopt},
      {"bug report", Received(tarq_emulator::MakeBugReportEvent(true, 0, 0)), std::nullopt, std::nullopt},
      {"no buffers", Received({}), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tarq::ImageSequenceId(*c.message), c.image);
    EXPECT_EQ(Tarq::TrackedQuadSequenceId(*c.message), c.quad);
    // A fresh pair of containers for each case, so that the sizes show only what this case's
    // message stored.
    AttachedMessages images;
    AttachedMessages quads;
    EXPECT_EQ(Tarq::KeepImageMessage(images, c.message), c.image.has_value());
    EXPECT_EQ(Tarq::KeepTrackedQuadMessage(quads, c.message), c.quad.has_value());
    EXPECT_EQ(images.size(), c.image ? 1u : 0u);
    EXPECT_EQ(quads.size(), c.quad ? 1u : 0u);
  }
  AttachedMessages none;
  // A null message is not kept.
  EXPECT_FALSE(Tarq::KeepImageMessage(none, nullptr));
}

TEST(AttachedMessages, FrameTakesItsOwnMessageAndDropsOlderOnes) {
  AttachedMessages images;
  std::vector<std::shared_ptr<FlatBuffersMessage>> sent;
  for (const int64_t id : {5, 6, 7}) {
    sent.push_back(Images(id));
    ASSERT_TRUE(Tarq::KeepImageMessage(images, sent.back()));
  }
  // Matched by the frame's sequence id: 6 is taken and stays, 5 goes, 7 stays.
  EXPECT_EQ(images.ForFrame(6), sent[1]);
  EXPECT_EQ(Held(images, {5, 6, 7}), (std::vector<uint64_t>{6, 7}));
  // A sequence id with no message (0 for a frame without one): the newest, nothing dropped.
  EXPECT_EQ(images.ForFrame(0), sent[2]);
  EXPECT_EQ(images.ForFrame(100), sent[2]);
  EXPECT_EQ(Held(images, {5, 6, 7}), (std::vector<uint64_t>{6, 7}));
  EXPECT_EQ(images.Newest(), sent[2]);
  EXPECT_EQ(images.NewestSequenceId(), 7u);
  // The same id again replaces.
  const auto again = Images(7);
  images.Keep(7, again);
  EXPECT_EQ(images.Newest(), again);
  // Two entries, 6 and 7: ForFrame(6) dropped 5, and the second 7 replaced the first.
  EXPECT_EQ(images.size(), 2u);

  AttachedMessages empty;
  // An empty container answers every query with null, and 0 for the newest id.
  EXPECT_EQ(empty.ForFrame(6), nullptr);
  EXPECT_EQ(empty.Newest(), nullptr);
  EXPECT_EQ(empty.NewestSequenceId(), 0u);
}

TEST(AttachedMessages, RestartedSequenceEmptiesAndTheMapStaysBelowTheHistorySize) {
  AttachedMessages images;
  ASSERT_TRUE(Tarq::KeepImageMessage(images, Images(100)));
  ASSERT_TRUE(Tarq::KeepImageMessage(images, Images(101)));
  // An id below the newest is taken as a restarted sequence, so 100 and 101 are dropped and only 3
  // is held.
  ASSERT_TRUE(Tarq::KeepImageMessage(images, Images(3)));
  EXPECT_EQ(Held(images, {3, 100, 101}), (std::vector<uint64_t>{3}));

  AttachedMessages quads;
  // After 75 quads the test expects ids 17 through 75 to stay, which is 59 entries, one below
  // kCapacity. The oldest are dropped first.
  for (int64_t id = 1; id <= 75; ++id)
    ASSERT_TRUE(Tarq::KeepTrackedQuadMessage(quads, Quad(id)));
  EXPECT_EQ(quads.size(), AttachedMessages::kCapacity - 1);
  EXPECT_EQ(quads.Find(16), nullptr);
  EXPECT_NE(quads.Find(17), nullptr);
  EXPECT_EQ(quads.NewestSequenceId(), 75u);
  quads.clear();
  EXPECT_TRUE(quads.empty());
}

TEST(AttachedMessages, QuadIsShownWithTheImagesOfItsMomentElseTheNewest) {
  AttachedMessages images;
  EXPECT_EQ(Tarq::ImageMessageForQuad(images, 4), nullptr);
  const auto four = Images(4);
  const auto nine = Images(9);
  images.Keep(4, four);
  images.Keep(9, nine);
  // An exact sequence id match is returned. Id 5 has no match, so the newest image message is
  // returned instead.
  EXPECT_EQ(Tarq::ImageMessageForQuad(images, 4), four);
  EXPECT_EQ(Tarq::ImageMessageForQuad(images, 5), nine);
  // Unlike ForFrame, ImageMessageForQuad drops nothing.
  EXPECT_EQ(images.size(), 2u);
}

}  // namespace
