#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "ipc/ObjectPool.h"
#include "ipc/RawBufferPool.h"
#include "tests/ipc/AllocationProbe.h"
#include "tests/ipc/Connection.h"
#include "tests/ipc/FrameWriter.h"

namespace {

using Pool = MessageBuffers::RawBufferPool<unsigned char>;

// Returned buffers are handed out again newest first, keeping storage that is large enough.
TEST(BufferPool, ReusesNewestBufferAndItsStorage) {
  Pool pool;
  auto a = pool.Acquire();
  auto b = pool.Acquire();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(pool.GetOutstanding(), 2u);
  a->Resize(1000);
  const auto* aRecord = a.get();
  const auto* aStorage = a->data;
  const auto* bRecord = b.get();
  b.reset();
  a.reset();
  EXPECT_EQ(pool.GetOutstanding(), 0u);
  EXPECT_EQ(pool.GetCached(), 2u);

  auto again = pool.Acquire();
  EXPECT_EQ(again.get(), aRecord);
  again->Resize(500);  // fits: same storage, new size
  EXPECT_EQ(again->data, aStorage);
  EXPECT_EQ(again->size, 500u);
  EXPECT_EQ(again->capacity, 1000u);
  again->Resize(2000);  // does not fit: new storage of exactly that size
  EXPECT_EQ(again->size, 2000u);
  EXPECT_EQ(again->capacity, 2000u);
  EXPECT_TRUE(again->owns);
  EXPECT_EQ(pool.Acquire().get(), bRecord);

  // Once warm, handing out and taking back a buffer that fits allocates nothing at all.
  auto warm = pool.Acquire();
  warm->Resize(64);
  warm.reset();
  const size_t before = tarq_test::AllocationCount();
  for (int i = 0; i < 10; ++i) {
    auto cycled = pool.Acquire();
    cycled->Resize(32);
  }
  EXPECT_EQ(tarq_test::AllocationCount(), before);
}

TEST(BufferPool, OutstandingLimitRefusesWithoutWaiting) {
  Pool pool;
  pool.SetOutstandingLimit(1);
  auto first = pool.Acquire();
  ASSERT_TRUE(first);
  EXPECT_FALSE(pool.Acquire());
  first.reset();
  EXPECT_TRUE(pool.Acquire());
}

struct Counted {
  static std::atomic<int> live;
  Counted() { ++live; }
  ~Counted() { --live; }
};
std::atomic<int> Counted::live{0};

// Objects out when the pool goes are freed on release; the cache is freed with the pool; a cache
// limit frees what does not fit.
TEST(BufferPool, ReleaseAfterPoolIsGoneFrees) {
  std::shared_ptr<Counted> out;
  {
    ObjectPool<Counted> pool([] { return new Counted; }, [](Counted*) {}, [](Counted*) {}, 1);
    auto cached = pool.Acquire();
    auto extra = pool.Acquire();
    out = pool.Acquire();
    EXPECT_EQ(Counted::live.load(), 3);
    cached.reset();
    extra.reset();  // beyond the cache limit of 1: freed at once
    EXPECT_EQ(pool.GetCached(), 1u);
    EXPECT_EQ(Counted::live.load(), 2);
  }
  EXPECT_EQ(Counted::live.load(), 1);
  out.reset();
  EXPECT_EQ(Counted::live.load(), 0);

  // The same for the buffer pool, whose storage goes with the record (ASan reports a leak otherwise).
  std::shared_ptr<IPCEndpoint::Buffer> buffer;
  {
    Pool pool;
    buffer = pool.Acquire();
    buffer->Resize(4096);
  }
  buffer.reset();
}

// Payload pieces above 130048 bytes come from the connection's pool and go back to it; smaller ones
// are fresh buffers.
TEST(BufferPool, EndpointPoolsOnlyLargePieces) {
  tarq_test::Connection conn;
  auto one = conn.endpoint->OpenChannel(1, IPCChannelMode::Read);
  const std::string large = tarq_test::Pattern(1, 1, 130049), small = tarq_test::Pattern(1, 2, 130048);
  tarq_test::FrameWriter w;
  w.Message(1, {large, small}).Message(1, {tarq_test::Pattern(1, 3, 130049)});
  tarq_test::Watched writer([&] { tarq_test::SendAll(conn.peer.get(), w.Bytes()); });

  auto first = one->ReadMessage();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(tarq_test::AsString(first[0]), large);
  EXPECT_EQ(tarq_test::AsString(first[1]), small);
  EXPECT_EQ(conn.pool->GetOutstanding(), 1u);
  const auto* storage = first[0]->data;
  first.clear();
  EXPECT_EQ(conn.pool->GetOutstanding(), 0u);
  EXPECT_EQ(conn.pool->GetCached(), 1u);

  auto second = one->ReadMessage();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]->data, storage);
  EXPECT_EQ(tarq_test::AsString(second[0]), tarq_test::Pattern(1, 3, 130049));
  ASSERT_TRUE(writer.Wait());

  // Taken past the pool's limit, a large piece cannot be had: the read fails loudly.
  conn.pool->SetOutstandingLimit(1);
  w.Clear();
  w.Message(1, {large});
  ASSERT_TRUE(tarq_test::SendAll(conn.peer.get(), w.Bytes()));
  EXPECT_THROW(one->ReadMessage(), std::runtime_error);
}

}  // namespace

// The allocation probe that stands in for the global operator new counts every form of it, and
// each form is freed as it was allocated (the standard library frees a nothrow allocation with the
// plain delete, as std::stable_sort's buffer is).
TEST(AllocationProbe, CountsEveryFormOfNewAndFreesThemAlike) {
  const size_t before = tarq_test::AllocationCount();
  int* plain = new int(1);
  int* nothrow = new (std::nothrow) int(2);
  char* array = new (std::nothrow) char[64];
  EXPECT_EQ(tarq_test::AllocationCount(), before + 3);
  delete plain;
  ::operator delete(nothrow);
  delete[] array;
  std::vector<int> values(1000);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<int>((i * 7919) % 1000);
  std::stable_sort(values.begin(), values.end());
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}
