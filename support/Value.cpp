/*
 * Implements Value's kind query, null test, conversions and equality, each by visiting the variant
 * with a generic lambda that picks a branch per held type at compile time. Floating inputs go
 * through SaturatingCast and NarrowFloat, so out-of-range values clamp or become infinity; long
 * double is first narrowed to double. Strings are parsed with a classic-locale stream. Lists,
 * objects, pointers, null and the empty state convert to zero in the numeric conversions.
 */
#include "support/Value.h"

#include <cmath>
#include <cstdint>
#include <locale>
#include <sstream>

#include "support/SaturatingCast.h"

namespace {

// The standard formatted extraction of T from the text, in the classic locale whatever the
// application's global locale is; what it stores when nothing can be read (0) or when the number
// is out of range (the type's bound) is the result.
template <class T>
T ExtractFromText(const std::string& text) {
  std::istringstream in(text);
  // Without this, a global locale with a comma as decimal separator would read "1.5" as 1.
  in.imbue(std::locale::classic());
  T v{};
  in >> v;
  // Text with trailing characters still yields its leading number: "12abc" gives 12, and "abc"
  // gives 0.
  return v;
}

// Every floating kind is read at double precision.
double AsDouble(long double v) { return NarrowFloat<double>(v); }

template <class T>
bool FloatingEqual(T a, T b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace

Value::Value(const char* text) {
  if (text != nullptr) {
    content_ = std::string(text);
  } else {
    // Stores the same content as Value(nullptr), so IsNull is true for it.
    content_ = static_cast<void*>(nullptr);
  }
}

Value::Kind Value::GetKind() const noexcept {
  return std::visit(
      [](const auto& v) -> Kind {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return Bool;
        } else if constexpr (std::is_same_v<T, int>) {
          return Int32;
        } else if constexpr (std::is_same_v<T, unsigned int>) {
          return UInt32;
        } else if constexpr (std::is_same_v<T, long long>) {
          return Int64;
        } else if constexpr (std::is_same_v<T, unsigned long long>) {
          return UInt64;
        } else if constexpr (std::is_same_v<T, float>) {
          return Float;
        } else if constexpr (std::is_same_v<T, double>) {
          return Double;
        } else if constexpr (std::is_same_v<T, long double>) {
          return LongDouble;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return String;
        } else if constexpr (std::is_same_v<T, List>) {
          return Vector;
        } else {
          return Other;
        }
      },
      content_);
}

bool Value::IsNull() const noexcept {
  // A non-null pointer is not null, and the empty state and every other type fail get_if, so only
  // a held null pointer counts.
  const auto* p = std::get_if<void*>(&content_);
  return p != nullptr && *p == nullptr;
}

bool Value::ToBool() const noexcept {
  return std::visit(
      [this](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v;
        } else if constexpr (std::is_arithmetic_v<T>) {
          return v != 0;  // a NaN is not zero, so it gives true
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Only the empty string, "0" and "false" are false; "False" or " 0" give true.
          return !(v.empty() || v == "0" || v == "false");
        } else {
          // Lists, objects, the empty state and non-null pointers give true; only a held null
          // pointer gives false.
          return !IsNull();
        }
      },
      content_);
}

int Value::ToInt32() const {
  return std::visit(
      [](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, long double>) {
          // Narrowing first turns a huge long double into infinity, which SaturatingCast then
          // clamps to the int bound.
          return SaturatingCast<std::int32_t>(AsDouble(v));
        } else if constexpr (std::is_floating_point_v<T>) {
          return SaturatingCast<std::int32_t>(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return ExtractFromText<int>(v);
        } else if constexpr (std::is_integral_v<T>) {
          // The low 32 bits, taken as signed.
          return static_cast<int>(static_cast<std::uint32_t>(v));
        } else {
          return 0;
        }
      },
      content_);
}

unsigned int Value::ToUInt32() const {
  return std::visit(
      [](const auto& v) -> unsigned int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, long double>) {
          return SaturatingCast<std::uint32_t>(AsDouble(v));
        } else if constexpr (std::is_floating_point_v<T>) {
          return SaturatingCast<std::uint32_t>(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return ExtractFromText<unsigned int>(v);
        } else if constexpr (std::is_integral_v<T>) {
          // Negative or wider integers wrap modulo 2^32: -1 gives 4294967295.
          return static_cast<std::uint32_t>(v);
        } else {
          return 0;
        }
      },
      content_);
}

float Value::ToFloat() const {
  return std::visit(
      [](const auto& v) -> float {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, long double>) {
          return NarrowFloat<float>(AsDouble(v));
        } else if constexpr (std::is_floating_point_v<T>) {
          return NarrowFloat<float>(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return ExtractFromText<float>(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? 1.0f : 0.0f;
        } else if constexpr (std::is_integral_v<T>) {
          return static_cast<float>(v);
        } else {
          return 0.0f;
        }
      },
      content_);
}

double Value::ToDouble() const {
  return std::visit(
      [](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, long double>) {
          return AsDouble(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return ExtractFromText<double>(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? 1.0 : 0.0;
        } else if constexpr (std::is_arithmetic_v<T>) {
          // Covers the integer kinds; 64-bit integers above 2^53 round to the nearest double.
          return static_cast<double>(v);
        } else {
          return 0.0;
        }
      },
      content_);
}

bool operator==(const Value& a, const Value& b) noexcept {
  // Different alternatives are never equal, so int 1 and long long 1, or 1.0f and 1.0, compare
  // false.
  if (a.content_.index() != b.content_.index()) {
    return false;
  }
  return std::visit(
      [&b](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        // The index check above means b holds the same alternative, so get_if does not return null
        // here.
        const T& y = *std::get_if<T>(&b.content_);
        if constexpr (std::is_same_v<T, std::monostate>) {
          return true;
        } else if constexpr (std::is_floating_point_v<T>) {
          return FloatingEqual(x, y);
        } else {
          // Lists and maps compare through their own operator==, which comes back into this one
          // for each element.
          return x == y;
        }
      },
      a.content_);
}
