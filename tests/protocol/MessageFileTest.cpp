// Files of protocol messages, plain and gzip-compressed, with real protocol messages.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "protocol/Tarq.pb.h"
#include "support/MessageFile.h"
#include "tests/protocol/SampleMessages.h"

namespace {

namespace msg = ::Tarq::Message;
namespace fs = std::filesystem;

// Each test runs once with plain records and once with gzip. Each test gets its own directory,
// named from the process id and the test name, and SetUp clears whatever an earlier run left
// there.
class MessageFileTest : public testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarq_message_file_" + std::to_string(getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const char* name) const { return (dir_ / name).string(); }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Spill(const std::string& path, const std::string& bytes) {
    // Writes the bytes exactly as given, so damaged files can be laid down by hand.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  static std::vector<msg::Frame> ThreeFrames() {
    std::vector<msg::Frame> frames(3);
    tarq_test::MakeTwoHandFrame(frames[0]);
    frames[1].set_id(2);
    frames[2].set_id(3);
    frames[2].set_string_6(std::string(100000, 'z'));  // larger than any internal buffer
    return frames;
  }

  fs::path dir_;
};

TEST_P(MessageFileTest, WriteThreeReadThemBackThenEndForGood) {
  const bool gzip = GetParam();
  const auto frames = ThreeFrames();
  const std::string path = Path("frames");
  {
    MessageFileWriter writer(path, gzip);
    EXPECT_FALSE(writer.Failed());
    EXPECT_EQ(writer.Path(), path);
    EXPECT_EQ(writer.Gzip(), gzip);
    for (const auto& f : frames) {
      EXPECT_TRUE(writer.WriteMessage(f));
    }
    EXPECT_TRUE(writer.Flush());
  }
  MessageFileReader reader(path, gzip);
  ASSERT_FALSE(reader.Failed());
  for (const auto& f : frames) {
    msg::Frame back;
    ASSERT_TRUE(reader.ReadMessage(back));
    EXPECT_EQ(back.SerializeAsString(), f.SerializeAsString());
  }
  msg::Frame extra;
  // Past the last record the read fails, the reader reports Failed, and later reads keep failing.
  EXPECT_FALSE(reader.ReadMessage(extra));
  EXPECT_TRUE(reader.Failed());
  EXPECT_FALSE(reader.ReadMessage(extra));
}

// Reading merges into the target: id is overwritten, and the existing hand is kept.
TEST_P(MessageFileTest, ReadingMergesIntoTheMessage) {
  const bool gzip = GetParam();
  msg::Frame first;
  first.set_id(7);
  ASSERT_TRUE(WriteMessageToFile(Path("one"), first, gzip));
  msg::Frame target;
  target.add_hands()->set_id(1);
  ASSERT_TRUE(ReadMessageFromFile(Path("one"), target, gzip));
  EXPECT_EQ(target.id(), 7);
  EXPECT_EQ(target.hands_size(), 1);
}

TEST_P(MessageFileTest, MissingFileAndMissingDirectory) {
  const bool gzip = GetParam();
  msg::Frame frame;
  EXPECT_FALSE(ReadMessageFromFile(Path("absent"), frame, gzip));
  MessageFileReader reader(Path("absent"), gzip);
  EXPECT_TRUE(reader.Failed());
  // Writing does not create missing directories.
  EXPECT_FALSE(WriteMessageToFile(Path("no/such/dir/file"), frame, gzip));
  MessageFileWriter writer(Path("no/such/dir/file"), gzip);
  EXPECT_TRUE(writer.Failed());
  // A writer that failed to open refuses every write.
  EXPECT_FALSE(writer.WriteMessage(frame));
}

TEST_P(MessageFileTest, AFailingStreamIsReported) {
  // Every write to this device fails for lack of space.
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  msg::Frame frame;
  tarq_test::MakeTwoHandFrame(frame);
  MessageFileWriter writer("/dev/full", GetParam());
  ASSERT_FALSE(writer.Failed());
  EXPECT_FALSE(writer.WriteMessage(frame));
  EXPECT_FALSE(writer.Flush());
  // The one-shot helper reports the same failure as the writer does.
  EXPECT_FALSE(WriteMessageToFile("/dev/full", frame, GetParam()));
}

// The writer refuses the incomplete message without marking itself failed, and nothing reaches the
// file.
TEST_P(MessageFileTest, IncompleteMessageIsNotWritten) {
  msg::BugReport report;
  report.set_active(true);
  MessageFileWriter writer(Path("bug"), GetParam());
  EXPECT_FALSE(writer.WriteMessage(report));
  EXPECT_FALSE(writer.Failed());
  EXPECT_TRUE(writer.Flush());
  EXPECT_EQ(Slurp(Path("bug")), "");
}

TEST_P(MessageFileTest, DamagedFilesFail) {
  const bool gzip = GetParam();
  const auto frames = ThreeFrames();
  ASSERT_TRUE(WriteMessageToFile(Path("whole"), frames[0], gzip));
  const std::string whole = Slurp(Path("whole"));
  const std::string original = frames[0].SerializeAsString();
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Ten bytes is the fixed gzip header, and two bytes cover the plain length prefix.
  std::vector<Case> cases = {
      {"cut in the middle", whole.substr(0, whole.size() / 2)},
      {"one byte short", whole.substr(0, whole.size() - 1)},
      {"only the length", whole.substr(0, gzip ? 10 : 2)},
      {"empty", ""},
  };
  if (!gzip) {
    // The length 2^32 + 2 in front of a 2-byte frame: a reader that kept only the low 32 bits would
    // take it for a whole record.
    cases.push_back({"a length beyond 32 bits", std::string("\x82\x80\x80\x80\x10\x08\x07", 7)});
  }
  if (gzip) {
    // Plain records carry no checksum; compressed ones do.
    std::string flipped = whole;
    // Flips several bits of the middle byte.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5A);
    cases.push_back({"a byte changed", flipped});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spill(Path("damaged"), c.bytes);
    MessageFileReader reader(Path("damaged"), gzip);
    msg::Frame back;
    // Never a wrong record: either the read fails, or (a compressed member whose record is whole
    // but whose trailer is damaged) it returns the record intact and the damage fails the next.
    if (reader.ReadMessage(back)) {
      EXPECT_TRUE(gzip);
      EXPECT_EQ(back.SerializeAsString(), original);
      EXPECT_FALSE(reader.ReadMessage(back));
    }
    // However the damage shows, the reader ends up marked as failed.
    EXPECT_TRUE(reader.Failed());
  }
}

// Names the instances Gzip and Plain instead of by the raw parameter value.
INSTANTIATE_TEST_SUITE_P(PlainAndGzip, MessageFileTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Gzip" : "Plain"; });

// One record as an independent writer would lay it out: the varint length, then the encoding.
std::string Record(const google::protobuf::MessageLite& m) {
  const std::string body = m.SerializeAsString();
  std::string prefix;
  // Low seven bits first, with the high bit set while more follow; for example, 300 becomes 0xAC
  // 0x02 and 0 becomes 0x00.
  for (std::size_t n = body.size();; n >>= 7) {
    prefix.push_back(static_cast<char>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0)));
    if (n < 0x80)
      break;
  }
  return prefix + body;
}

// Inflates a file's gzip members one at a time; empty when any member is not whole gzip.
std::vector<std::string> GzipMembers(const std::string& bytes) {
  std::vector<std::string> members;
  std::size_t offset = 0;
  std::vector<unsigned char> out(1 << 16);
  while (offset < bytes.size()) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip wrapper.
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
      return {};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
    zs.avail_in = static_cast<uInt>(bytes.size() - offset);
    std::string inflated;
    int result = Z_OK;
    while (result == Z_OK) {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      result = inflate(&zs, Z_NO_FLUSH);
      inflated.append(reinterpret_cast<const char*>(out.data()), out.size() - zs.avail_out);
    }
    // Moves past the bytes this member consumed, so the next member starts right after it.
    offset = bytes.size() - zs.avail_in;
    inflateEnd(&zs);
    // A truncated or corrupt member, or any other error, ends the loop without Z_STREAM_END.
    if (result != Z_STREAM_END)
      return {};
    members.push_back(inflated);
  }
  return members;
}

// The bytes on disk, checked against the layout itself rather than against our own reader: plain
// records are the varint length and the encoding with nothing around them; with compression each
// record is one gzip member (magic 1F 8B) holding exactly those bytes.
TEST(MessageFileLayout, RecordsAreTheLengthAndTheEncoding) {
  msg::Frame frame;
  tarq_test::MakeTwoHandFrame(frame);
  std::vector<msg::Frame> frames(3, frame);
  frames[1].set_id(1);
  frames[2].Clear();  // an empty record: the single byte 00
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    const fs::path path = fs::temp_directory_path() / ("tarq_layout_" + std::to_string(getpid()));
    {
      MessageFileWriter writer(path.string(), gzip);
      for (const auto& f : frames) {
        ASSERT_TRUE(writer.WriteMessage(f));
      }
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    MessageFileReader reader(path.string(), gzip);
    for (const auto& f : frames) {
      msg::Frame back;
      ASSERT_TRUE(reader.ReadMessage(back));
      EXPECT_EQ(back.SerializeAsString(), f.SerializeAsString());
    }
    fs::remove(path);
    if (!gzip) {
      EXPECT_EQ(bytes, Record(frames[0]) + Record(frames[1]) + Record(frames[2]));
      continue;
    }
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8B);
    // Inflating each member on its own shows that every record sits in a member of its own.
    const std::vector<std::string> members = GzipMembers(bytes);
    ASSERT_EQ(members.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(members[i], Record(frames[i])) << "member " << i;
    }
  }
  EXPECT_EQ(Record(msg::Frame()), std::string(1, '\0'));
}

TEST(MessageFileGzip, ReaderAcceptsZlibFraming) {
  // Two records in one zlib stream, then a third in a gzip member.
  msg::Frame a, b, c;
  a.set_id(1);
  b.set_id(2);
  tarq_test::MakeTwoHandFrame(c);
  const std::string plain = Record(a) + Record(b);
  // compress writes the zlib format, not gzip.
  std::vector<unsigned char> packed(compressBound(static_cast<uLong>(plain.size())));
  uLongf packed_size = static_cast<uLongf>(packed.size());
  ASSERT_EQ(compress(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(plain.data()),
                     static_cast<uLong>(plain.size())),
            Z_OK);
  const fs::path path = fs::temp_directory_path() / ("tarq_zlib_" + std::to_string(getpid()));
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed_size));
  }
  {
    // Append a gzip member holding the third record.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    const std::string third = Record(c);
    z_stream zs{};
    // Window bits of 15 + 16 give this member a gzip wrapper.
    ASSERT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<unsigned char> buf(deflateBound(&zs, static_cast<uLong>(third.size())));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(third.data()));
    zs.avail_in = static_cast<uInt>(third.size());
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size() - zs.avail_out));
    deflateEnd(&zs);
  }
  MessageFileReader reader(path.string(), true);
  // The reader must get through the zlib stream and then carry on into the gzip member that
  // follows.
  for (const msg::Frame* expected : {&a, &b, &c}) {
    msg::Frame back;
    ASSERT_TRUE(reader.ReadMessage(back));
    EXPECT_EQ(back.SerializeAsString(), expected->SerializeAsString());
  }
  msg::Frame none;
  EXPECT_FALSE(reader.ReadMessage(none));
  fs::remove(path);
}

}  // namespace
