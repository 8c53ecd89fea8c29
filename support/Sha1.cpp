/*
 * Computes SHA-1 in one pass. Whole 64-byte blocks go straight to Compress; the tail is then
 * copied into a zeroed local block with the 0x80 marker and the 64-bit big-endian bit count, and a
 * second block is used when the tail leaves no room for the count. The hex and client-id functions
 * only reshape the finished digest.
 */
#include "support/Sha1.h"

#include <cstring>

namespace {

// Every call here passes n as 1, 5 or 30, so the right shift by 32 - n never reaches 32.
uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t LoadBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void StoreBigEndian(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void Compress(uint32_t h[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = LoadBigEndian(block + 4 * i);
  for (int i = 16; i < 80; ++i)
    w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t temp = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

void Sha1Digest(const void* data, int length, uint8_t digest[20]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const auto* bytes = static_cast<const uint8_t*>(data);
  const auto total = static_cast<uint64_t>(length);

  uint64_t done = 0;
  for (; total - done >= 64; done += 64)
    Compress(h, bytes + done);

  uint8_t block[64] = {};
  const auto rest = static_cast<size_t>(total - done);
  if (rest > 0)
    std::memcpy(block, bytes + done, rest);
  // rest is at most 63, so the marker always fits.
  block[rest] = 0x80;
  // Fifty-six or more tail bytes leave no room for the 8-byte count at offset 56. For example,
  // rest 60 compresses this block and writes the count into a fresh zeroed one.
  if (rest >= 56) {
    Compress(h, block);
    std::memset(block, 0, sizeof block);
  }
  // The whole bit count, not only its low 32 bits, so that long inputs hash correctly.
  const uint64_t bits = total * 8;
  StoreBigEndian(static_cast<uint32_t>(bits >> 32), block + 56);
  StoreBigEndian(static_cast<uint32_t>(bits), block + 60);
  Compress(h, block);

  for (int i = 0; i < 5; ++i)
    StoreBigEndian(h[i], digest + 4 * i);
}

void Sha1ToHex(const uint8_t digest[20], char text[41]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  text[40] = '\0';
}

uint64_t Sha1ClientId(const void* data, int length) {
  uint8_t digest[20];
  Sha1Digest(data, length, digest);
  uint64_t id = 0;
  // digest[15] ends up in the top byte and digest[8] in the lowest.
  for (int i = 15; i >= 8; --i)
    id = (id << 8) | digest[i];
  return id;
}
