/*
 * Validates text as one JSON value by recursive descent with a single cursor, pos_, into a
 * string_view. IsValid skips whitespace, parses one value, skips whitespace again and then
 * requires the cursor to be exactly at the end. Each parse helper advances pos_ past what it
 * accepts and returns false at the first violation. Arrays and objects recurse through ParseValue
 * with depth + 1. Only the boolean result matters; where pos_ stops after a failure has no
 * meaning.
 */
#pragma once
// A strict JSON checker for tests and fuzzing: the whole text must be exactly one JSON value
// (RFC 8259 grammar), with no raw control bytes in strings, no missing values, no stray commas
// and no NaN or infinity spellings. String bytes of 0x80 and above are not checked as UTF-8,
// since the writer passes bytes through.

#include <cstddef>
#include <string_view>

namespace tarq_test {

class StrictJson {
public:
  static bool IsValid(std::string_view text) {
    StrictJson p(text);
    p.SkipWs();
    if (!p.ParseValue(0)) {
      return false;
    }
    p.SkipWs();
    // Stopping after the first value is what rejects trailing text such as "1 2".
    return p.pos_ == text.size();
  }

private:
  explicit StrictJson(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  // Callers check AtEnd first, because this indexes the view without a bounds check.
  char Cur() const { return text_[pos_]; }
  bool Eat(char c) {
    if (!AtEnd() && Cur() == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void SkipWs() {
    while (!AtEnd() && (Cur() == ' ' || Cur() == '\t' || Cur() == '\n' || Cur() == '\r')) {
      ++pos_;
    }
  }
  bool Digits() {
    const std::size_t start = pos_;
    while (!AtEnd() && Cur() >= '0' && Cur() <= '9') {
      ++pos_;
    }
    // This is true only if at least one digit was consumed, which is how "1." and "1e" are
    // rejected.
    return pos_ > start;
  }
  bool Word(std::string_view w) {
    // substr clamps at the end of the text, so a cut-off "tru" compares unequal instead of reading
    // past the end.
    if (text_.substr(pos_, w.size()) != w) {
      return false;
    }
    pos_ += w.size();
    return true;
  }
  static bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  bool ParseString() {
    if (!Eat('"')) {
      return false;
    }
    while (!AtEnd()) {
      // The byte is read as unsigned so that bytes of 0x80 and above are not negative and are not
      // caught by the control-byte test.
      const auto c = static_cast<unsigned char>(Cur());
      ++pos_;
      if (c == '"') {
        return true;
      }
      if (c < 0x20) {
        return false;
      }
      if (c == '\\') {
        if (AtEnd()) {
          return false;
        }
        const char e = Cur();
        ++pos_;
        if (e == 'u') {
          for (int i = 0; i < 4; ++i) {
            if (AtEnd() || !IsHex(Cur())) {
              return false;
            }
            ++pos_;
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
    }
    // Reached when the text ends before a closing quote.
    return false;
  }

  bool ParseNumber() {
    Eat('-');
    // After a lone 0 this returns with the cursor on any following digit. The caller then finds no
    // comma, bracket or end there, so "01" fails.
    if (Eat('0')) {
      // no further integer digits after a leading zero
    } else if (AtEnd() || Cur() < '1' || Cur() > '9' || !Digits()) {
      return false;
    }
    if (Eat('.') && !Digits()) {
      return false;
    }
    if (Eat('e') || Eat('E')) {
      if (!Eat('+')) {
        Eat('-');
      }
      if (!Digits()) {
        return false;
      }
    }
    return true;
  }

  bool ParseValue(int depth) {
    // Nesting deeper than 100000 levels is rejected instead of recursing further.
    if (AtEnd() || depth > 100000) {
      return false;
    }
    // Any character not matched here falls to ParseNumber, which is where stray characters get
    // rejected.
    switch (Cur()) {
      case '"':
        return ParseString();
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      case '[': {
        ++pos_;
        SkipWs();
        if (Eat(']')) {
          return true;
        }
        for (;;) {
          SkipWs();
          // After a comma the next item must be a value, so "[1,]" fails when ']' reaches
          // ParseNumber.
          if (!ParseValue(depth + 1)) {
            return false;
          }
          SkipWs();
          if (Eat(']')) {
            return true;
          }
          if (!Eat(',')) {
            return false;
          }
        }
      }
      case '{': {
        ++pos_;
        SkipWs();
        if (Eat('}')) {
          return true;
        }
        for (;;) {
          SkipWs();
          // Object keys must be strings; a bare word or number fails here.
          if (!ParseString()) {
            return false;
          }
          SkipWs();
          if (!Eat(':')) {
            return false;
          }
          SkipWs();
          if (!ParseValue(depth + 1)) {
            return false;
          }
          SkipWs();
          if (Eat('}')) {
            return true;
          }
          if (!Eat(',')) {
            return false;
          }
        }
      }
      default:
        return ParseNumber();
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace tarq_test
