#pragma once

#include <cstdint>

// One-shot SHA-1 (FIPS 180) of length bytes at data into a 20-byte digest.
// length must not be negative.
void Sha1Digest(const void* data, int length, uint8_t digest[20]);

// Writes the digest as 40 lowercase hexadecimal characters followed by a zero byte.
void Sha1ToHex(const uint8_t digest[20], char text[41]);

// The 64-bit identifier a client derives from a text: bytes 8 to 15 of the text's SHA-1
// digest, read as a little-endian number.
uint64_t Sha1ClientId(const void* data, int length);
