#include "support/Sha1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string HexOf(const void* data, int length) {
  uint8_t digest[20];
  Sha1Digest(data, length, digest);
  char text[41];
  std::memset(text, 'X', sizeof text);
  Sha1ToHex(digest, text);
  EXPECT_EQ(text[40], '\0');
  return text;
}

std::string HexOf(const std::string& s) { return HexOf(s.data(), static_cast<int>(s.size())); }

// Byte i of the patterned inputs below is (31 i + 7) mod 256.
std::vector<uint8_t> Pattern(int n) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(i * 31 + 7);
  return v;
}

}  // namespace

TEST(Sha1, PublishedVectors) {
  EXPECT_EQ(HexOf(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(HexOf("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(HexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(HexOf("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                  "mnopqrstnopqrstu"),
            "a49b2446a02c645bf419f995b67091253a04a259");
  EXPECT_EQ(HexOf(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, FinalBlockBoundaries) {
  // Expected digests made once with Python's hashlib from the same patterned bytes.
  struct Case {
    int length;
    const char* hex;
  };
  const Case cases[] = {
      {0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},   {1, "5d1be7e9dda1ee8896be5b7e34a85ee16452a7b4"},
      {55, "749bbefb28edc4638b28b2b9a9e03ab9a4032b90"},  // padding and length fit one block
      {56, "a5b6e9c29d201c774753ff8e7fb64931656f5e63"},  // length spills into a second block
      {57, "eb0737bed5451790722b2df351829ce117e3d9dd"},  {63, "d1a454409359fc372b4d22b3cea6488d6ba1be00"},
      {64, "39a0d8b645ad85f1f976731ed112ac9455e28b78"},  // padding is a block of its own
      {65, "d0c96e18890114a14716e9686528d2e3fdba8d9e"},  {119, "562ecf8a430f8e1056e3619bae33628e9a1d0a4e"},
      {120, "353f6d2bf0e91aa91b74a2e0b3f297510f7d825f"}, {127, "bebc42d2d3d1e5fb8ad8895c2dcef2d68a6c279a"},
      {128, "0060f2a7e34b6e4d459f560197ef93243732a400"}, {1000, "414475341017ec91703435a6f290324818f983e9"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = Pattern(c.length);
    EXPECT_EQ(HexOf(data.data(), c.length), c.hex) << c.length << " bytes";
  }
}

TEST(Sha1, ReadsOnlyTheGivenBytesAndAnyAlignment) {
  // The input sits at an odd address between guard bytes that must not influence the digest.
  const std::vector<uint8_t> pattern = Pattern(65);
  std::vector<uint8_t> buffer(pattern.size() + 3, 0xEE);
  std::memcpy(buffer.data() + 1, pattern.data(), pattern.size());
  EXPECT_EQ(HexOf(buffer.data() + 1, 65), "d0c96e18890114a14716e9686528d2e3fdba8d9e");
  EXPECT_EQ(HexOf(nullptr, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, ClientIdIsBytes8To15LittleEndian) {
  // sha1("client|identity") = 75ffcb367740c6b0 4172beefc1745284 1f67c79e (hashlib).
  const std::string text = "client|identity";
  EXPECT_EQ(Sha1ClientId(text.data(), static_cast<int>(text.size())), 9534811737396507201ull);
  static_assert(9534811737396507201ull == 0x845274c1efbe7241ull, "bytes 41 72 be ef c1 74 52 84, low first");
}
