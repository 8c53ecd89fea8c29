/*
 * Exercises FlatBuffersMessage by building messages with a real FlatBufferBuilder, copying each
 * into an owned Buffer and handing the list over, with any out-of-band pixel buffers placed before
 * the buffer that holds the tables. A table of byte patterns checks that GetRoot gives a root only
 * for buffers the verifier accepts. Other tests check that a success is cached while a failure is
 * retried, that kMaxTables counts every table, and that concurrent first calls agree on one root.
 * GetPixels is expected to pick the buffer whose index is the camera index, or the inline data,
 * and only when it holds at least width × height × bytes-per-pixel bytes.
 */
#include "protocol/FlatBuffersMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Tarq_generated.h"

namespace {

using Buffer = FlatBuffersMessage::Buffer;
using BufferList = FlatBuffersMessage::BufferList;

// Copies the bytes into a fresh heap array and wraps it with size and capacity both set to the
// byte count.
std::shared_ptr<Buffer> OwnedCopy(const uint8_t* bytes, size_t size) {
  // Allocates at least one byte, so an empty input still gets a real array and memcpy is skipped.
  auto* data = new unsigned char[size == 0 ? 1 : size];
  if (size != 0)
    std::memcpy(data, bytes, size);
  return std::make_shared<Buffer>(data, static_cast<uint32_t>(size), static_cast<uint32_t>(size), true);
}

std::shared_ptr<Buffer> OwnedCopy(const std::vector<uint8_t>& bytes) { return OwnedCopy(bytes.data(), bytes.size()); }

// Copies exactly the finished bytes, GetSize of them starting at GetBufferPointer, into a vector
// the test can corrupt.
std::vector<uint8_t> Bytes(const flatbuffers::FlatBufferBuilder& fbb) {
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// Buffers keep their given order, which the pixel tests rely on: the camera index selects a buffer
// by position.
std::shared_ptr<FlatBuffersMessage> MessageOf(std::vector<std::vector<uint8_t>> buffers) {
  BufferList list;
  for (const auto& b : buffers)
    list.push_back(OwnedCopy(b));
  return std::make_shared<FlatBuffersMessage>(std::move(list));
}

// Finishes a message whose root is an event of the given type with the given payload.
template <typename Fill>
std::vector<uint8_t> EventMessage(int16_t eventType, Fill fill) {
  // A fresh builder per message, so each returned vector is one complete, finished FlatBuffer.
  flatbuffers::FlatBufferBuilder fbb;
  // The event is built first because FlatBuffers forbids starting a child object while a parent
  // table is open.
  auto event = fill(fbb, eventType);
  MessageTableBuilder root(fbb);
  root.add_type(102);
  root.add_event(event);
  fbb.Finish(root.Finish());
  return Bytes(fbb);
}

flatbuffers::Offset<Vector3Table> Vec3(flatbuffers::FlatBufferBuilder& fbb, double x, double y, double z) {
  return CreateVector3Table(fbb, x, y, z);
}

// A tracked-quad event whose orientation matrix may lack its y basis.
std::vector<uint8_t> QuadMessage(bool withYBasis) {
  // The matrix table is assembled by hand so that the y basis can be left out of its vtable.
  return EventMessage(417, [&](flatbuffers::FlatBufferBuilder& fbb, int16_t type) {
    // All three vectors are created before StartTable, since no object may be built inside an open
    // table; y is built even when it is not added.
    auto x = Vec3(fbb, 1, 0, 0);
    auto y = Vec3(fbb, 0, 1, 0);
    auto z = Vec3(fbb, 0, 0, 1);
    auto start = fbb.StartTable();
    fbb.AddOffset(Matrix3Table::VT_X_BASIS, x);
    if (withYBasis)
      fbb.AddOffset(Matrix3Table::VT_Y_BASIS, y);
    fbb.AddOffset(Matrix3Table::VT_Z_BASIS, z);
    flatbuffers::Offset<Matrix3Table> matrix(fbb.EndTable(start));
    // The quad gets resolution 640 × 480 and position (4, 5, 6), and ReadsTheQuadTables checks
    // these values.
    auto quad = CreateQuadTable(fbb, 2.0, 3.0, 640, 480, true, matrix, Vec3(fbb, 4, 5, 6));
    // The second argument, 77, is the frame id that ReadsTheQuadTables reads back.
    auto update = CreateTrackedQuadEventTable(fbb, 1, 77, 0, quad);
    return CreateEventTable(fbb, type, 0, false, 0, 0, update);
  });
}

// A tracked-quad event with `count` entries in its unread int4_entries vector.
std::vector<uint8_t> Int4Message(size_t count) {
  // The message holds count + 3 tables: the root, the event, the tracked-quad update and one
  // Int4Table per entry.
  return EventMessage(417, [&](flatbuffers::FlatBufferBuilder& fbb, int16_t type) {
    std::vector<flatbuffers::Offset<Int4Table>> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i)
      entries.push_back(CreateInt4Table(fbb));
    auto vec = fbb.CreateVector(entries);
    auto update = CreateTrackedQuadEventTable(fbb, 1, 5, 0, 0, vec);
    return CreateEventTable(fbb, type, 0, false, 0, 0, update);
  });
}

// An event table that only fills slots 0 to 3 (its vtable is shorter than the schema),
// plus raw extra slots: `extra(fbb)` may add anything before the table ends.
std::vector<uint8_t> ShortEventMessage(const std::function<void(flatbuffers::FlatBufferBuilder&)>& extra) {
  // Only type and frontmost_applications are added, so the event's vtable ends early and later
  // slots read as absent.
  return EventMessage(416, [&](flatbuffers::FlatBufferBuilder& fbb, int16_t type) {
    // The vector and its table are built before StartTable because nested objects cannot be
    // created inside an open table.
    auto apps = fbb.CreateVector(
        std::vector<flatbuffers::Offset<FrontmostApplicationTable>>{CreateFrontmostApplicationTable(fbb, 42, true)});
    auto start = fbb.StartTable();
    fbb.AddElement<int16_t>(EventTable::VT_TYPE, type, 0);
    fbb.AddOffset(EventTable::VT_FRONTMOST_APPLICATIONS, apps);
    if (extra)
      extra(fbb);
    return flatbuffers::Offset<EventTable>(fbb.EndTable(start));
  });
}

// Gives the byte offset of p within bytes; p must point into that vector's storage.
size_t OffsetIn(const std::vector<uint8_t>& bytes, const void* p) {
  return static_cast<size_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(bytes.data()));
}

std::vector<uint8_t> WithUnreadVectorCorrupted() {
  std::vector<uint8_t> bytes = Int4Message(2);
  // Built here, so reading it before verification is safe.
  const auto* entries = GetMessageTable(bytes.data())->event()->tracked_quad()->int4_entries();
  // A FlatBuffers vector offset points at its uint32 length prefix, so these four bytes are the
  // element count.
  const size_t lengthAt = OffsetIn(bytes, entries);
  const uint32_t hugeLength = 0x10000000;
  // Writes the length little-endian, byte by byte, so the vector claims 0x10000000 entries, far
  // more than the buffer holds.
  for (size_t i = 0; i < 4; ++i)
    bytes.at(lengthAt + i) = static_cast<uint8_t>(hugeLength >> (8 * i));
  return bytes;
}

// One verifier scenario: a name for the test, a function that produces the bytes, and whether
// GetRoot should accept them.
struct VerifyCase {
  std::string name;
  std::function<std::vector<uint8_t>()> bytes;
  bool verifies;
};

// Lets gtest print a case by name instead of dumping its bytes.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class VerifierTable : public ::testing::TestWithParam<VerifyCase> {};

// Each case is wrapped as the single buffer of a message, and a root must appear exactly when the
// case says it verifies.
TEST_P(VerifierTable, RootOnlyForVerifiedBuffers) {
  auto message = MessageOf({GetParam().bytes()});
  const MessageTable* root = message->GetRoot();
  EXPECT_EQ(root != nullptr, GetParam().verifies);
  if (root != nullptr) {
    // 102 is the root type that EventMessage writes into every message.
    EXPECT_EQ(root->type(), 102);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, VerifierTable,
    ::testing::Values(VerifyCase{"empty_buffer", [] { return std::vector<uint8_t>{}; }, false},
                      VerifyCase{"three_bytes",
                                 [] {
                                   // Three bytes cannot even hold the four-byte root offset.
                                   return std::vector<uint8_t>{8, 0, 0};
                                 },
                                 false},
                      VerifyCase{"garbage", [] { return std::vector<uint8_t>(64, 0xA5); }, false},
                      VerifyCase{"root_offset_past_end",
                                 [] {
                                   std::vector<uint8_t> b = QuadMessage(true);
                                   // The root offset is overwritten in place with a value 16 bytes
                                   // past the end of the buffer.
                                   const uint32_t past = static_cast<uint32_t>(b.size()) + 16;
                                   std::memcpy(b.data(), &past, 4);
                                   return b;
                                 },
                                 false},
                      VerifyCase{"root_offset_zero",
                                 [] {
                                   std::vector<uint8_t> b = QuadMessage(true);
                                   // A zero root offset makes the root table start at the offset
                                   // field itself.
                                   std::memset(b.data(), 0, 4);
                                   return b;
                                 },
                                 false},
                      VerifyCase{"matrix_with_all_bases", [] { return QuadMessage(true); }, true},
                      VerifyCase{"matrix_without_y_basis", [] { return QuadMessage(false); }, true},
                      VerifyCase{"event_vtable_shorter_than_schema", [] { return ShortEventMessage(nullptr); }, true},
                      VerifyCase{"corrupt_vector_in_unread_slot", WithUnreadVectorCorrupted, false},
                      VerifyCase{"garbage_in_reserved_slot",
                                 [] {
                                   // Slot 4 is reserved: never verified, so a wild offset there is harmless.
                                   return ShortEventMessage([](flatbuffers::FlatBufferBuilder& fbb) {
                                     // 4 + 2 × 4 is the vtable entry for field slot 4 under the
                                     // FlatBuffers layout, where slot n sits at 4 + 2n.
                                     fbb.AddElement<uint32_t>(4 + 2 * 4, 0xFFFFFFF0u, 0);
                                   });
                                 },
                                 true},
                      VerifyCase{"slot_beyond_schema_from_newer_sender",
                                 [] {
                                   // Slot 12 lies past every slot the schema declares, so the
                                   // generated verifier never inspects it, and extra fields from a
                                   // newer sender still verify.
                                   return ShortEventMessage([](flatbuffers::FlatBufferBuilder& fbb) {
                                     fbb.AddElement<uint32_t>(4 + 2 * 12, 0xFFFFFFF0u, 0);
                                   });
                                 },
                                 true}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return info.param.name; });

// An empty list and a default-constructed Buffer are both expected to yield no root rather than a
// read.
TEST(FlatBuffersMessage, EmptyListAndNullDataGiveNoRoot) {
  EXPECT_EQ(std::make_shared<FlatBuffersMessage>(BufferList{})->GetRoot(), nullptr);
  BufferList nullData;
  nullData.push_back(std::make_shared<Buffer>());
  EXPECT_EQ(std::make_shared<FlatBuffersMessage>(std::move(nullData))->GetRoot(), nullptr);
}

// The constructor takes the list by move, so the caller's list ends up empty and the message holds
// the same Buffer object.
TEST(FlatBuffersMessage, TakesTheListOver) {
  BufferList list{OwnedCopy(QuadMessage(true))};
  auto* raw = list.back().get();
  FlatBuffersMessage message(std::move(list));
  EXPECT_TRUE(list.empty());
  ASSERT_EQ(message.GetBuffers().size(), 1u);
  EXPECT_EQ(message.GetBuffers().back().get(), raw);
}

// A vtable shorter than the schema must make every later slot read as absent: null tables and
// TableHasField false.
TEST(FlatBuffersMessage, ShortEventVtableReadsPayloadSlotsAsAbsent) {
  auto message = MessageOf({ShortEventMessage(nullptr)});
  const MessageTable* root = message->GetRoot();
  ASSERT_NE(root, nullptr);
  const EventTable* event = root->event();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->type(), 416);
  EXPECT_EQ(event->image_frame(), nullptr);
  EXPECT_EQ(event->tracked_quad(), nullptr);
  EXPECT_EQ(event->bug_report(), nullptr);
  EXPECT_FALSE(TableHasField(*event, EventTable::VT_IMAGE_FRAME));
  EXPECT_TRUE(TableHasField(*event, EventTable::VT_TYPE));
}

// The message reads the bytes it holds in place, so editing the Buffer after construction changes
// what GetRoot sees.
TEST(FlatBuffersMessage, VerifiedRootIsCachedAndFailureIsNot) {
  std::vector<uint8_t> good = QuadMessage(true);
  auto message = MessageOf({good});
  Buffer& buffer = *message->GetBuffers().back();
  // Spoil the root offset: nothing verifies.
  const uint32_t past = buffer.size + 4;
  std::memcpy(buffer.data, &past, 4);
  // Called twice to show that a failure is recomputed each time, not stored.
  EXPECT_EQ(message->GetRoot(), nullptr);
  EXPECT_EQ(message->GetRoot(), nullptr);
  // Restore it: the failure was not remembered.
  std::memcpy(buffer.data, good.data(), 4);
  const MessageTable* root = message->GetRoot();
  ASSERT_NE(root, nullptr);
  // Spoil it again: the cached root comes back without a new verification.
  std::memcpy(buffer.data, &past, 4);
  // The returned pointer equals the earlier one even though the bytes no longer verify, which
  // proves that the first success is cached.
  EXPECT_EQ(message->GetRoot(), root);
}

TEST(FlatBuffersMessage, BufferTooLargeForTheVerifierGivesNoRoot) {
  std::vector<uint8_t> good = QuadMessage(true);
  BufferList list;
  // Claims more bytes than a FlatBuffers offset can address; its bytes are never read.
  list.push_back(std::make_shared<Buffer>(good.data(), 0x80000000u, 0x80000000u, false));
  EXPECT_EQ(std::make_shared<FlatBuffersMessage>(std::move(list))->GetRoot(), nullptr);
}

TEST(FlatBuffersMessage, TableLimitCountsEveryTable) {
  // The root, the event and the tracked-quad update are three tables.
  const size_t atLimit = FlatBuffersMessage::kMaxTables - 3;
  EXPECT_NE(MessageOf({Int4Message(atLimit)})->GetRoot(), nullptr);
  EXPECT_EQ(MessageOf({Int4Message(atLimit + 1)})->GetRoot(), nullptr);
}

TEST(FlatBuffersMessage, ConcurrentFirstCallsAgreeOnTheRoot) {
  // Twenty rounds, each with a fresh message, give the threads many chances to race on the first
  // verification.
  for (int round = 0; round < 20; ++round) {
    auto message = MessageOf({QuadMessage(true)});
    std::vector<const MessageTable*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&, i] { seen[i] = message->GetRoot(); });
    for (auto& t : threads)
      t.join();
    ASSERT_NE(seen[0], nullptr);
    for (const auto* r : seen)
      EXPECT_EQ(r, seen[0]);
  }
}

// GetBuilder is expected to create the builder on first call and return that same object
// afterwards, starting empty.
TEST(FlatBuffersMessage, BuilderIsMadeOnceOnFirstUse) {
  FlatBuffersMessage message(BufferList{});
  flatbuffers::FlatBufferBuilder& first = message.GetBuilder();
  EXPECT_EQ(&message.GetBuilder(), &first);
  EXPECT_EQ(first.GetSize(), 0u);
}

TEST(FlatBuffersMessage, ReadsTheQuadTables) {
  auto message = MessageOf({QuadMessage(true)});
  const MessageTable* root = message->GetRoot();
  ASSERT_NE(root, nullptr);
  const TrackedQuadEventTable* update = root->event()->tracked_quad();
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->frame_id(), 77);
  EXPECT_TRUE(TableHasField(*update, TrackedQuadEventTable::VT_FRAME_ID));
  const QuadTable* quad = update->quad();
  ASSERT_NE(quad, nullptr);
  EXPECT_EQ(quad->resolution_y(), 480);
  EXPECT_EQ(quad->orientation()->y_basis()->y(), 1.0);
  EXPECT_EQ(quad->position()->z(), 6.0);
}

// --- Out-of-band pixels ---------------------------------------------------------------

struct ImageSpec {
  int32_t cameraIndex;
  int32_t width;
  int32_t height;
  // A value of 0 omits the slot, so the image falls back to the schema default of 1 byte per
  // pixel.
  int32_t bytesPerPixel;  // 0: leave the slot out (default 1)
  std::vector<uint8_t> inlineData;
};

// Builds one event holding an image frame with one RawImageTable per spec, each wrapping an
// ImageTable.
std::vector<uint8_t> ImageFrameMessage(const std::vector<ImageSpec>& entries) {
  return EventMessage(416, [&](flatbuffers::FlatBufferBuilder& fbb, int16_t type) {
    std::vector<flatbuffers::Offset<RawImageTable>> images;
    for (const auto& s : entries) {
      // The inline vector is created before ImageTableBuilder starts the table; an empty spec adds
      // no data field.
      auto data = s.inlineData.empty() ? 0 : fbb.CreateVector(s.inlineData);
      ImageTableBuilder image(fbb);
      image.add_width(s.width);
      image.add_height(s.height);
      if (s.bytesPerPixel != 0)
        image.add_bytes_per_pixel(s.bytesPerPixel);
      if (!s.inlineData.empty())
        image.add_data(data);
      auto imageOffset = image.Finish();
      RawImageTableBuilder entry(fbb);
      // A camera index of 0 equals the default, so the builder leaves it out;
      // ImageTableDefaultsAndMaskPositions checks this.
      entry.add_camera_index(s.cameraIndex);
      entry.add_image(imageOffset);
      images.push_back(entry.Finish());
    }
    auto frame = CreateImageFrameTable(fbb, 9, fbb.CreateVector(images));
    return CreateEventTable(fbb, type, 0, false, 0, frame);
  });
}

struct PixelCase {
  std::string name;
  ImageSpec image;
  // Each out-of-band buffer is filled with the byte value index + 1, and the tables buffer is
  // appended after them.
  std::vector<size_t> outOfBandSizes;  // sizes of the buffers before the tables
  int expectedBuffer;                  // -1: no data, -2: the inline vector, else buffer index
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class PixelTable : public ::testing::TestWithParam<PixelCase> {};

// For example, in camera1_takes_second_buffer the image is 4 × 2 × 1 = 8 bytes and buffer 1 holds
// 8, so that buffer is returned whole.
TEST_P(PixelTable, PixelsOnlyWhenTheyCoverTheImage) {
  const PixelCase& c = GetParam();
  std::vector<std::vector<uint8_t>> buffers;
  for (size_t i = 0; i < c.outOfBandSizes.size(); ++i)
    buffers.emplace_back(c.outOfBandSizes[i], uint8_t(i + 1));
  // The tables go last, so a camera index equal to the number of pixel buffers lands on the tables
  // buffer and must give nothing.
  buffers.push_back(ImageFrameMessage({c.image}));
  auto message = MessageOf(buffers);
  const MessageTable* root = message->GetRoot();
  ASSERT_NE(root, nullptr);
  const RawImageTable* entry = root->event()->image_frame()->images()->Get(0);
  PixelData pixels = message->GetPixels(entry->image(), entry->camera_index());
  // No match must give a null pointer and a zero length together.
  if (c.expectedBuffer == -1) {
    EXPECT_EQ(pixels.data, nullptr);
    EXPECT_EQ(pixels.length, 0u);
  } else if (c.expectedBuffer == -2) {
    ASSERT_NE(pixels.data, nullptr);
    // Inline pixels are returned in place, pointing into the table bytes, not copied.
    EXPECT_EQ(pixels.data, entry->image()->data()->data());
    EXPECT_EQ(pixels.length, c.image.inlineData.size());
  } else {
    const auto& buffer = *message->GetBuffers()[static_cast<size_t>(c.expectedBuffer)];
    EXPECT_EQ(pixels.data, buffer.data);
    EXPECT_EQ(pixels.length, buffer.size);
  }
}

// kMax cubed is about 9.9 × 10^27, which overflows 64 bits, and 65536² = 2^32 overflows 32 bits,
// so these sizes must be rejected, not wrapped.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

INSTANTIATE_TEST_SUITE_P(Images, PixelTable,
                         ::testing::Values(PixelCase{"camera0_takes_first_buffer", {0, 4, 2, 0, {}}, {8, 8}, 0},
                                           PixelCase{"camera1_takes_second_buffer", {1, 4, 2, 0, {}}, {8, 8}, 1},
                                           PixelCase{"index_without_buffer", {2, 4, 2, 0, {}}, {8, 8}, -1},
                                           PixelCase{"tables_buffer_is_never_pixels", {0, 0, 0, 0, {}}, {}, -1},
                                           PixelCase{"negative_index", {-1, 4, 2, 0, {}}, {8, 8}, -1},
                                           PixelCase{"short_buffer", {0, 4, 2, 0, {}}, {7}, -1},
                                           PixelCase{"longer_buffer_is_fine", {0, 4, 2, 0, {}}, {9}, 0},
                                           PixelCase{
                                               "four_bytes_per_pixel_need_four_times", {0, 4, 2, 4, {}}, {31}, -1},
                                           PixelCase{"four_bytes_per_pixel_covered", {0, 4, 2, 4, {}}, {32}, 0},
                                           PixelCase{"inline_data_wins", {0, 2, 2, 0, {1, 2, 3, 4}}, {8}, -2},
                                           PixelCase{"short_inline_data", {0, 2, 2, 0, {1, 2, 3}}, {8}, -1},
                                           PixelCase{"negative_width", {0, -4, 2, 0, {}}, {8}, -1},
                                           PixelCase{"negative_height", {0, 4, -2, 0, {}}, {8}, -1},
                                           PixelCase{"negative_bytes_per_pixel", {0, 4, 2, -1, {}}, {8}, -1},
                                           PixelCase{"size_overflowing_64_bits", {0, kMax, kMax, kMax, {}}, {8}, -1},
                                           PixelCase{"size_overflowing_32_bits", {0, 65536, 65536, 0, {}}, {8}, -1}),
                         [](const ::testing::TestParamInfo<PixelCase>& info) { return info.param.name; });

TEST(FlatBuffersMessage, ImageTableDefaultsAndMaskPositions) {
  // The 3 × 2 image at the default 1 byte per pixel needs 6 bytes, exactly the size of buffer 0.
  auto message = MessageOf({std::vector<uint8_t>(6, 7), ImageFrameMessage({{0, 3, 2, 0, {}}})});
  const RawImageTable* entry = message->GetRoot()->event()->image_frame()->images()->Get(0);
  EXPECT_EQ(entry->image()->bytes_per_pixel(), 1);
  EXPECT_FALSE(TableHasField(*entry->image(), ImageTable::VT_BYTES_PER_PIXEL));
  EXPECT_FALSE(TableHasField(*entry, RawImageTable::VT_CAMERA_INDEX));
  EXPECT_EQ(message->GetPixels(entry->image(), 0).length, 6u);
  // A null image table yields no pixels.
  EXPECT_EQ(message->GetPixels(nullptr, 0).data, nullptr);
}

}  // namespace
