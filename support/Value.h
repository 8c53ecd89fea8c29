#pragma once
// Value: the dynamically typed value of a configuration setting, a handshake entry or one
// element of a nested list or object, with fixed conversion rules and text/binary forms.

#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

class Value {
public:
  // The numbering is fixed: the protocol conversions switch on it. Empty, null, object and a
  // non-null pointer all report Other.
  enum Kind {
    Other = 0,
    Bool = 1,
    Int32 = 2,
    UInt32 = 3,
    Int64 = 4,
    UInt64 = 5,
    Float = 6,
    Double = 7,
    LongDouble = 8,
    String = 9,
    Vector = 10,
  };

  using List = std::vector<Value>;
  using Map = std::map<std::string, Value>;

  // Deepest nesting of lists and objects the JSON reader accepts; deeper text is a read error.
  static constexpr int kMaxJSONDepth = 512;

  // Empty: holds nothing (not null).
  Value() noexcept = default;
  // Null is a held null untyped pointer.
  Value(std::nullptr_t) noexcept : content_(static_cast<void*>(nullptr)) {}
  Value(void* pointer) noexcept : content_(pointer) {}
  Value(bool v) noexcept : content_(v) {}
  Value(int v) noexcept : content_(v) {}
  Value(unsigned int v) noexcept : content_(v) {}
  // int64_t and uint64_t are long and unsigned long here: they hold the 64-bit kinds.
  Value(long v) noexcept : content_(static_cast<long long>(v)) {}
  Value(unsigned long v) noexcept : content_(static_cast<unsigned long long>(v)) {}
  Value(long long v) noexcept : content_(v) {}
  Value(unsigned long long v) noexcept : content_(v) {}
  Value(float v) noexcept : content_(v) {}
  Value(double v) noexcept : content_(v) {}
  Value(long double v) noexcept : content_(v) {}
  // A text literal makes a string (not a bool); a null C string makes a null value.
  Value(const char* text);
  Value(std::string text) noexcept : content_(std::move(text)) {}
  Value(List list) noexcept : content_(std::move(list)) {}
  Value(Map map) noexcept : content_(std::move(map)) {}

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value() = default;

  void swap(Value& other) noexcept { content_.swap(other.content_); }
  friend void swap(Value& a, Value& b) noexcept { a.swap(b); }

  Kind GetKind() const noexcept;

  bool IsNull() const noexcept;
  bool IsBool() const noexcept { return Holds<bool>(); }
  bool IsInt32() const noexcept { return Holds<int>(); }
  bool IsUInt32() const noexcept { return Holds<unsigned int>(); }
  bool IsInt64() const noexcept { return Holds<long long>(); }
  bool IsUInt64() const noexcept { return Holds<unsigned long long>(); }
  bool IsFloat() const noexcept { return Holds<float>(); }
  bool IsDouble() const noexcept { return Holds<double>(); }
  bool IsLongDouble() const noexcept { return Holds<long double>(); }
  bool IsString() const noexcept { return Holds<std::string>(); }
  bool IsVector() const noexcept { return Holds<List>(); }
  bool IsMap() const noexcept { return Holds<Map>(); }

  // The held content when its type is exactly T, else null; nothing is converted here.
  // T must be one of the held types (long long, not int64_t, for the 64-bit kinds).
  template <class T>
  T* Get() noexcept {
    static_assert(kIsHeldType<T>,
                  "Value holds void*, bool, int, unsigned int, long long, unsigned long long, "
                  "float, double, long double, std::string, Value::List or Value::Map");
    return std::get_if<T>(&content_);
  }
  template <class T>
  const T* Get() const noexcept {
    static_assert(kIsHeldType<T>,
                  "Value holds void*, bool, int, unsigned int, long long, unsigned long long, "
                  "float, double, long double, std::string, Value::List or Value::Map");
    return std::get_if<T>(&content_);
  }

  // Fixed conversions; none throws, none changes the value.
  bool ToBool() const noexcept;
  int ToInt32() const;
  unsigned int ToUInt32() const;
  float ToFloat() const;
  double ToDouble() const;
  std::string ToString() const;

  // Text forms. json false: the plain form (ToString's). json true: JSON, laid out in lines when
  // indent is even, compact when odd. Reports whether this value's own content was written.
  bool Write(std::ostream& os, bool json, bool escapeSlash, int indent) const;
  std::string ToJSON(bool escapeSlash, bool pretty) const;

  // Reads one JSON value; on success it replaces target's content. On failure target is
  // unchanged and the stream's failbit is set.
  static std::istream& ReadJSON(std::istream& is, Value& target);

  // MessagePack form (raw byte strings). Reports whether this value's own content was written.
  bool WriteMsgPack(std::ostream& os) const;
  std::string ToMsgPack() const;

  // Structural equality: same kind and equal content, lists element by element, objects key by
  // key. Floating values compare numerically, with NaN equal to NaN of the same kind.
  friend bool operator==(const Value& a, const Value& b) noexcept;

private:
  using Content = std::variant<std::monostate, void*, bool, int, unsigned int, long long, unsigned long long, float,
                               double, long double, std::string, List, Map>;

  template <class T>
  static constexpr bool kIsHeldType =
      std::is_same_v<T, void*> || std::is_same_v<T, bool> || std::is_same_v<T, int> ||
      std::is_same_v<T, unsigned int> || std::is_same_v<T, long long> || std::is_same_v<T, unsigned long long> ||
      std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, long double> ||
      std::is_same_v<T, std::string> || std::is_same_v<T, List> || std::is_same_v<T, Map>;

  template <class T>
  bool Holds() const noexcept {
    return std::holds_alternative<T>(content_);
  }

  bool WritePlain(std::ostream& os) const;
  bool WriteJSON(std::ostream& os, bool escapeSlash, int indent) const;

  Content content_;
};

// Compact JSON with "/" escaped, the same text as ToJSON(true, false), in the stream's format.
std::ostream& operator<<(std::ostream& os, const Value& value);
// Value::ReadJSON.
std::istream& operator>>(std::istream& is, Value& value);
