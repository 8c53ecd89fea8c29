// The JSON reader behind the stream extraction of a Value.
//
// It is lenient in a few fixed ways: commas between elements and members are optional, a comma
// may come before the closing bracket or repeat after the first element, the character after a
// literal or a number is not examined, and trailing text is never checked. Every character is
// taken with an unformatted single-character read.

#include <charconv>
#include <climits>
#include <istream>
#include <locale>
#include <sstream>
#include <string>

#include "support/Utf8.h"
#include "support/Value.h"

namespace {

class JSONReader {
public:
  explicit JSONReader(std::istream& is) : is_(is) {}

  // Skips blanks, then reads one value into out. nesting: lists and objects around it.
  bool ReadValue(Value& out, int nesting) {
    char c;
    if (!SkipBlanks() || !Peek(c)) {
      return false;
    }
    switch (c) {
      case '"': {
        std::string s;
        if (!ReadString(s)) {
          return false;
        }
        out = Value(std::move(s));
        return true;
      }
      case '[':
        return nesting < Value::kMaxJSONDepth && ReadList(out, nesting + 1);
      case '{':
        return nesting < Value::kMaxJSONDepth && ReadObject(out, nesting + 1);
      case 't':
        return ReadLiteral("true", Value(true), out);
      case 'f':
        return ReadLiteral("false", Value(false), out);
      case 'n':
        return ReadLiteral("null", Value(nullptr), out);
      default:
        return ReadNumber(out);
    }
  }

private:
  // The next character without taking it; false at the end of input or on a stream that is not
  // good. Once the end has been seen the stream is not asked again: a second look would turn
  // its end-of-file into a failure.
  bool Peek(char& c) {
    if (!is_.good()) {
      return false;
    }
    const auto ch = is_.peek();
    if (ch == std::istream::traits_type::eof()) {
      return false;
    }
    c = std::istream::traits_type::to_char_type(ch);
    return true;
  }

  bool Take(char& c) {
    const auto ch = is_.get();
    if (ch == std::istream::traits_type::eof()) {
      return false;
    }
    c = std::istream::traits_type::to_char_type(ch);
    return true;
  }

  bool Take() {
    char c;
    return Take(c);
  }

  // Takes the next character, which must be the given one.
  bool Expect(char want) {
    char c;
    return Take(c) && c == want;
  }

  // Space, tab, line feed, form feed and carriage return; not the vertical tab. Running out of
  // input here is an error: something must follow.
  bool SkipBlanks() {
    for (;;) {
      char c;
      if (!Peek(c)) {
        return false;
      }
      if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') {
        return true;
      }
      Take();
    }
  }

  bool ReadLiteral(const char* word, Value result, Value& out) {
    for (const char* p = word; *p != '\0'; ++p) {
      if (!Expect(*p)) {
        return false;
      }
    }
    out.swap(result);
    return true;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  }

  bool ReadHex4(unsigned& code) {
    code = 0;
    for (int i = 0; i < 4; ++i) {
      char c;
      if (!Take(c)) {
        return false;
      }
      const int d = HexDigit(c);
      if (d < 0) {
        return false;
      }
      code = code * 16 + static_cast<unsigned>(d);
    }
    return true;
  }

  // A high surrogate must be followed by an escaped low one; a lone low surrogate is encoded
  // like any other code.
  bool ReadUnicodeEscape(std::string& s) {
    unsigned code;
    if (!ReadHex4(code)) {
      return false;
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      unsigned low;
      if (!Expect('\\') || !Expect('u') || !ReadHex4(low) || low < 0xDC00 || low > 0xDFFF) {
        return false;
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(s, code);
    return true;
  }

  // Bytes are taken unchanged (control bytes and bytes of 0x80 and above included) until the
  // closing quote; escapes as in JSON.
  bool ReadString(std::string& s) {
    if (!Expect('"')) {
      return false;
    }
    for (;;) {
      char c;
      if (!Take(c)) {
        return false;
      }
      if (c == '"') {
        return true;
      }
      if (c != '\\') {
        s += c;
        continue;
      }
      if (!Take(c)) {
        return false;
      }
      switch (c) {
        case '"':
        case '\\':
        case '/':
          s += c;
          break;
        case 'b':
          s += '\b';
          break;
        case 'f':
          s += '\f';
          break;
        case 'n':
          s += '\n';
          break;
        case 'r':
          s += '\r';
          break;
        case 't':
          s += '\t';
          break;
        case 'u':
          if (!ReadUnicodeEscape(s)) {
            return false;
          }
          break;
        default:
          return false;
      }
    }
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Takes one digit, which must be there, then as many more as follow.
  bool TakeDigits(std::string& text) {
    char c;
    if (!Peek(c) || !IsDigit(c)) {
      return false;
    }
    do {
      Take();
      text += c;
    } while (Peek(c) && IsDigit(c));
    return true;
  }

  bool ReadNumber(Value& out) {
    std::string text;
    bool negative = false;
    bool floating = false;
    char c;
    if (Peek(c) && c == '-') {
      Take();
      text += c;
      negative = true;
    }
    if (!Peek(c) || !IsDigit(c)) {
      return false;
    }
    if (c == '0') {
      // A leading zero ends the integer part.
      Take();
      text += c;
    } else if (!TakeDigits(text)) {
      return false;
    }
    if (Peek(c) && c == '.') {
      Take();
      text += c;
      floating = true;
      if (!TakeDigits(text)) {
        return false;
      }
    }
    if (Peek(c) && (c == 'e' || c == 'E')) {
      Take();
      text += c;
      floating = true;
      if (Peek(c) && (c == '+' || c == '-')) {
        Take();
        text += c;
      }
      if (!TakeDigits(text)) {
        return false;
      }
    }
    out = Convert(text, negative, floating);
    return true;
  }

  // The kind of a number follows its text: a fraction or exponent makes a double; otherwise the
  // smallest of int, unsigned int (not negative) and the 64-bit kinds that holds it. Out of range
  // text gets what the standard extraction stores: the bound of the extracted type.
  static Value Convert(const std::string& text, bool negative, bool floating) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (floating) {
      double d = 0;
      if (std::from_chars(first, last, d).ec != std::errc()) {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        in >> d;
      }
      return Value(d);
    }
    if (negative) {
      long long v = 0;
      if (std::from_chars(first, last, v).ec != std::errc()) {
        v = LLONG_MIN;
      }
      return v >= INT_MIN ? Value(static_cast<int>(v)) : Value(v);
    }
    unsigned long long v = 0;
    if (std::from_chars(first, last, v).ec != std::errc()) {
      v = ULLONG_MAX;
    }
    if (v <= INT_MAX) {
      return Value(static_cast<int>(v));
    }
    if (v <= UINT_MAX) {
      return Value(static_cast<unsigned int>(v));
    }
    return Value(v);
  }

  bool ReadList(Value& out, int nesting) {
    Take();  // '['
    Value::List items;
    for (;;) {
      char c;
      if (!SkipBlanks() || !Peek(c)) {
        return false;
      }
      if (c == ',') {
        if (items.empty()) {
          return false;
        }
        Take();
      } else if (c == ']') {
        Take();
        out = Value(std::move(items));
        return true;
      } else {
        Value element;
        if (!ReadValue(element, nesting)) {
          return false;
        }
        items.push_back(std::move(element));
      }
    }
  }

  bool ReadObject(Value& out, int nesting) {
    Take();  // '{'
    Value::Map members;
    for (;;) {
      char c;
      if (!SkipBlanks() || !Peek(c)) {
        return false;
      }
      if (c == ',') {
        if (members.empty()) {
          return false;
        }
        Take();
      } else if (c == '}') {
        Take();
        out = Value(std::move(members));
        return true;
      } else {
        std::string key;
        Value member;
        if (!ReadString(key) || !SkipBlanks() || !Expect(':') || !ReadValue(member, nesting)) {
          return false;
        }
        members.insert_or_assign(std::move(key), std::move(member));  // the last one wins
      }
    }
  }

  std::istream& is_;
};

}  // namespace

std::istream& Value::ReadJSON(std::istream& is, Value& target) {
  bool ok = false;
  Value result;
  try {
    ok = JSONReader(is).ReadValue(result, 0);
  } catch (...) {
    // A stream that throws, or memory running out, is a failed read like any other.
    ok = false;
  }
  if (ok) {
    target.swap(result);
  } else {
    is.setstate(std::ios_base::failbit);
  }
  return is;
}

std::istream& operator>>(std::istream& is, Value& value) { return Value::ReadJSON(is, value); }
