#pragma once
// A locale that writes and reads numbers the way many application locales do: decimal comma,
// '.' between groups of three digits. Installing it as the global locale shows whether text
// conversions stay with the classic locale.

#include <locale>
#include <string>

namespace tarq_test {

class CommaNumpunct : public std::numpunct<char> {
protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

inline std::locale CommaLocale() { return std::locale(std::locale::classic(), new CommaNumpunct); }

// Makes the comma locale global for its lifetime.
class ScopedGlobalCommaLocale {
public:
  ScopedGlobalCommaLocale() : previous_(std::locale::global(CommaLocale())) {}
  ~ScopedGlobalCommaLocale() { std::locale::global(previous_); }
  ScopedGlobalCommaLocale(const ScopedGlobalCommaLocale&) = delete;
  ScopedGlobalCommaLocale& operator=(const ScopedGlobalCommaLocale&) = delete;

private:
  std::locale previous_;
};

}  // namespace tarq_test
