// The MessagePack form of Value, in the format's older form with "raw" byte strings.
// Every multi-byte length and number is written big-endian.

#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>

#include "support/SaturatingCast.h"
#include "support/Value.h"

namespace {

void PutByte(std::ostream& os, unsigned byte) { os.put(static_cast<char>(byte)); }

// A tag byte followed by the low `bytes` bytes of v, most significant first.
void PutBigEndian(std::ostream& os, unsigned tag, std::uint64_t v, int bytes) {
  char out[9];
  out[0] = static_cast<char>(tag);
  for (int i = 0; i < bytes; ++i) {
    out[1 + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
  }
  os.write(out, 1 + bytes);
}

// Signed kinds never use the unsigned forms.
void PutSigned(std::ostream& os, std::int64_t v) {
  if (v >= -32 && v <= 127) {
    PutByte(os, static_cast<std::uint8_t>(v));  // positive or negative fixed integer
  } else if (v >= -128 && v <= -33) {
    PutBigEndian(os, 0xD0, static_cast<std::uint64_t>(v), 1);
  } else if (v >= -32768 && v <= 32767) {
    PutBigEndian(os, 0xD1, static_cast<std::uint64_t>(v), 2);
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    PutBigEndian(os, 0xD2, static_cast<std::uint64_t>(v), 4);
  } else {
    PutBigEndian(os, 0xD3, static_cast<std::uint64_t>(v), 8);
  }
}

// Unsigned kinds never use the fixed-integer form.
void PutUnsigned(std::ostream& os, std::uint64_t v) {
  if (v <= 0xFF) {
    PutBigEndian(os, 0xCC, v, 1);
  } else if (v <= 0xFFFF) {
    PutBigEndian(os, 0xCD, v, 2);
  } else if (v <= 0xFFFFFFFF) {
    PutBigEndian(os, 0xCE, v, 4);
  } else {
    PutBigEndian(os, 0xCF, v, 8);
  }
}

// The header of a string, list or object of n entries: fixed form, then 2-byte, then 4-byte.
void PutHeader(std::ostream& os, std::uint64_t n, unsigned fixTag, std::uint64_t fixMax, unsigned tag16,
               unsigned tag32) {
  if (n <= fixMax) {
    PutByte(os, fixTag + static_cast<unsigned>(n));
  } else if (n <= 0xFFFF) {
    PutBigEndian(os, tag16, n, 2);
  } else {
    PutBigEndian(os, tag32, n, 4);
  }
}

void PutRaw(std::ostream& os, const std::string& s) {
  PutHeader(os, s.size(), 0xA0, 31, 0xDA, 0xDB);
  os.write(s.data(), static_cast<std::streamsize>(s.size()));
}

void PutDouble(std::ostream& os, double d) { PutBigEndian(os, 0xCB, std::bit_cast<std::uint64_t>(d), 8); }

}  // namespace

bool Value::WriteMsgPack(std::ostream& os) const {
  return std::visit(
      [&os](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          PutRaw(os, v);
        } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long long>) {
          PutSigned(os, v);
        } else if constexpr (std::is_same_v<T, unsigned int> || std::is_same_v<T, unsigned long long>) {
          PutUnsigned(os, v);
        } else if constexpr (std::is_same_v<T, double>) {
          PutDouble(os, v);
        } else if constexpr (std::is_same_v<T, long double>) {
          PutDouble(os, NarrowFloat<double>(v));
        } else if constexpr (std::is_same_v<T, float>) {
          PutBigEndian(os, 0xCA, std::bit_cast<std::uint32_t>(v), 4);
        } else if constexpr (std::is_same_v<T, bool>) {
          PutByte(os, v ? 0xC3 : 0xC2);
        } else if constexpr (std::is_same_v<T, void*>) {
          if (v != nullptr) {
            return false;
          }
          PutByte(os, 0xC0);
        } else if constexpr (std::is_same_v<T, List>) {
          PutHeader(os, v.size(), 0x90, 15, 0xDC, 0xDD);
          for (const Value& element : v) {
            // Something is written for every element, so the announced count holds.
            if (!element.WriteMsgPack(os)) {
              PutByte(os, 0xC0);
            }
          }
        } else if constexpr (std::is_same_v<T, Map>) {
          PutHeader(os, v.size(), 0x80, 15, 0xDE, 0xDF);
          for (const auto& [key, member] : v) {
            PutRaw(os, key);
            if (!member.WriteMsgPack(os)) {
              PutByte(os, 0xC0);
            }
          }
        } else {
          static_assert(std::is_same_v<T, std::monostate>);
          return false;  // empty: nothing to write
        }
        return true;
      },
      content_);
}

std::string Value::ToMsgPack() const {
  std::ostringstream os;
  WriteMsgPack(os);
  return std::move(os).str();
}
