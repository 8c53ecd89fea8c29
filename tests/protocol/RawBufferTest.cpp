/*
 * Checks how RawBuffer::Resize treats its storage. A buffer is built from a pointer, a size, a
 * capacity and an owns flag. Resize keeps the same storage when the new size fits the capacity.
 * Otherwise it switches to freshly owned storage sized exactly to the request and leaves borrowed
 * bytes alone.
 */
#include "protocol/RawBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Buffer = MessageBuffers::RawBuffer<unsigned char>;

TEST(RawBuffer, ResizeKeepsStorageThatIsLargeEnough) {
  struct Case {
    std::string name;
    uint32_t size;
    uint32_t capacity;
    uint32_t needed;
    bool keepsStorage;
  };
  const std::vector<Case> cases = {
      {"shrink", 8, 16, 4, true},
      {"same_size", 8, 16, 8, true},
      {"grow_within_capacity", 8, 16, 16, true},
      {"grow_past_capacity", 8, 16, 17, false},
      {"empty_to_zero", 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    // Each case hands its storage over as owned; capacity 0 still allocates a one-byte array.
    Buffer buffer(new unsigned char[c.capacity == 0 ? 1 : c.capacity], c.size, c.capacity, true);
    unsigned char* storage = buffer.data;
    buffer.Resize(c.needed);
    EXPECT_EQ(buffer.size, c.needed) << c.name;
    EXPECT_TRUE(buffer.owns) << c.name;
    EXPECT_EQ(buffer.data == storage, c.keepsStorage) << c.name;
    // Growing from capacity 16 to size 17 sets the capacity to exactly 17, with no extra headroom.
    EXPECT_EQ(buffer.capacity, c.keepsStorage ? c.capacity : c.needed) << c.name;
  }
}

TEST(RawBuffer, GrowingBorrowedStorageTakesOwnedStorageAndLeavesTheOldAlone) {
  std::vector<unsigned char> foreign(8, 7);
  {
    Buffer buffer(foreign.data(), 8, 8, false);
    buffer.Resize(32);  // freeing the borrowed bytes here would be caught by the sanitizers
    EXPECT_NE(buffer.data, foreign.data());
    EXPECT_TRUE(buffer.owns);
    EXPECT_EQ(buffer.capacity, 32u);
    buffer.data[31] = 1;  // the new storage holds the whole size
  }
  EXPECT_EQ(foreign[0], 7);

  // A default-constructed buffer has no storage until Resize gives it owned storage.
  Buffer fresh;
  fresh.Resize(5);
  ASSERT_NE(fresh.data, nullptr);
  EXPECT_TRUE(fresh.owns);
  EXPECT_EQ(fresh.size, 5u);
}

}  // namespace
