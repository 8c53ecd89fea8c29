// The kept-block input stream under the protocol-buffer channel: messages one after another from a
// source that ends each with a read of 0 bytes, the hand-back and skip of bytes, and the failure
// that stays.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ipc/BlockInputStream.h"
#include "protocol/EnvelopeCodec.h"
#include "protocol/Tarq.pb.h"
#include "tests/ipc/AllocationProbe.h"
#include "tests/protocol/SampleMessages.h"

namespace {

// Serves queued messages like a channel: up to `chunk` bytes per read, then one read of 0 at the
// end of each message; -1 once `failAfter` reads have been served.
class MessageSource : public google::protobuf::io::CopyingInputStream {
public:
  explicit MessageSource(int chunk) : chunk_(chunk) {}
  void Queue(std::string message) { messages_.push_back(std::move(message)); }
  void FailAfter(int reads) { failAfter_ = reads; }

  int Read(void* buffer, int size) override {
    if (failAfter_ >= 0 && reads_++ >= failAfter_)
      return -1;
    if (messages_.empty())
      return 0;
    std::string& current = messages_.front();
    const int n = std::min({size, chunk_, static_cast<int>(current.size() - at_)});
    if (n == 0) {
      messages_.pop_front();
      at_ = 0;
      return 0;
    }
    std::memcpy(buffer, current.data() + at_, static_cast<size_t>(n));
    at_ += static_cast<size_t>(n);
    return n;
  }

private:
  const int chunk_;
  std::deque<std::string> messages_;
  size_t at_ = 0;
  int failAfter_ = -1;
  int reads_ = 0;
};

std::string Drain(BlockInputStream& input) {
  std::string bytes;
  const void* data = nullptr;
  int size = 0;
  while (input.Next(&data, &size))
    bytes.append(static_cast<const char*>(data), static_cast<size_t>(size));
  return bytes;
}

// Envelopes larger than the block, smaller than it, and empty follow each other on one stream and
// parse exactly as sent; once the block exists, reading more messages allocates nothing for it.
TEST(BlockInputStream, MessagesFollowEachOtherAndTheBlockIsKept) {
  Tarq::Message::Message frame;
  tarq_test::MakeFrameEvent(frame);
  Tarq::Message::Message small;
  small.set_type(Tarq::Message::Message::RESPONSE);
  const std::string frameBytes = frame.SerializeAsString();
  ASSERT_GT(frameBytes.size(), 1000u);

  for (const int chunk : {7, 1000, 100000}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    MessageSource source(chunk);
    BlockInputStream input(&source, 1000);
    const std::vector<std::string> sent = {frameBytes, small.SerializeAsString(), "", frameBytes};
    for (const std::string& m : sent)
      source.Queue(m);
    for (const std::string& m : sent)
      EXPECT_EQ(Drain(input), m);
    EXPECT_EQ(input.ByteCount(), static_cast<int64_t>(2 * frameBytes.size() + sent[1].size()));
    EXPECT_FALSE(input.Failed());
  }

  MessageSource source(100000);
  BlockInputStream input(&source, 8192);
  Tarq::Message::Message parsed;
  source.Queue(frameBytes);
  ASSERT_TRUE(EnvelopeCodec::Parse(input, parsed));
  size_t allocations = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string& bytes = i % 2 ? frameBytes : small.SerializeAsString();
    source.Queue(bytes);
    const size_t before = tarq_test::AllocationCount();
    ASSERT_TRUE(EnvelopeCodec::Parse(input, parsed)) << i;
    allocations += tarq_test::AllocationCount() - before;
    EXPECT_EQ(parsed.SerializeAsString(), bytes);
  }
  // Parsing into a message that already holds the parts needs no new ones; the stream adds nothing.
  EXPECT_EQ(allocations, 0u);
}

TEST(BlockInputStream, BytesHandedBackAndSkippedAreCountedOnce) {
  MessageSource source(10);
  source.Queue("0123456789abcdefghij");
  BlockInputStream input(&source, 64);
  const void* data = nullptr;
  int size = 0;
  ASSERT_TRUE(input.Next(&data, &size));
  ASSERT_EQ(std::string(static_cast<const char*>(data), static_cast<size_t>(size)), "0123456789");
  input.BackUp(4);
  EXPECT_EQ(input.ByteCount(), 6);
  EXPECT_TRUE(input.Skip(1));  // from the bytes handed back
  ASSERT_TRUE(input.Next(&data, &size));
  EXPECT_EQ(std::string(static_cast<const char*>(data), static_cast<size_t>(size)), "789");
  input.BackUp(100);  // more than the last read gave: only those
  EXPECT_EQ(input.ByteCount(), 7);
  EXPECT_TRUE(input.Skip(5));  // the 3 handed back, then 2 from the source
  EXPECT_EQ(input.ByteCount(), 12);
  EXPECT_EQ(Drain(input), "cdefghij");
}

// A failed source fails the stream for good, also for the messages queued behind.
TEST(BlockInputStream, AFailedReadStays) {
  MessageSource source(4);
  source.Queue("abcdefgh");
  source.Queue("next");
  source.FailAfter(1);
  BlockInputStream input(&source, 16);
  EXPECT_EQ(Drain(input), "abcd");
  EXPECT_TRUE(input.Failed());
  EXPECT_EQ(Drain(input), "");
  EXPECT_FALSE(input.Skip(1));
}

}  // namespace
