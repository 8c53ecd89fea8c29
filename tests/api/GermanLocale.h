#pragma once
// A global locale writing numbers as German applications do (decimal comma, '.' between groups
// of three digits), to show that text forms keep to the classic locale whatever the global one.

#include <locale>
#include <string>

namespace tarq_test {

class GermanNumpunct : public std::numpunct<char> {
protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// Makes the German number format global for its lifetime.
class ScopedGermanGlobalLocale {
public:
  ScopedGermanGlobalLocale()
      : previous_(std::locale::global(std::locale(std::locale::classic(), new GermanNumpunct))) {}
  ~ScopedGermanGlobalLocale() { std::locale::global(previous_); }
  ScopedGermanGlobalLocale(const ScopedGermanGlobalLocale&) = delete;
  ScopedGermanGlobalLocale& operator=(const ScopedGermanGlobalLocale&) = delete;

private:
  std::locale previous_;
};

}  // namespace tarq_test
