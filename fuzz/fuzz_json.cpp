// Fuzzes the JSON reader of Value. Whatever it reads must write back as strictly valid JSON
// that reads again to an equal value (and to exactly the same value from then on). A failed read
// must leave the target unchanged. Nothing may crash or leak.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/Value.h"
#include "tests/support/StrictJson.h"

namespace {

void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Equal, except that a double holding an integral value writes without a fraction and so reads
// back as the integer kind of the same number (and -0 as the int 0).
bool ReadsBackAs(const Value& written, const Value& read) {
  if (written == read) {
    return true;
  }
  if (const auto* d = written.Get<double>()) {
    long double n;
    if (const auto* i = read.Get<int>()) {
      n = *i;
    } else if (const auto* u = read.Get<unsigned int>()) {
      n = *u;
    } else if (const auto* ll = read.Get<long long>()) {
      n = *ll;
    } else if (const auto* ull = read.Get<unsigned long long>()) {
      n = *ull;
    } else {
      return false;
    }
    return static_cast<long double>(*d) == n;
  }
  if (const auto* a = written.Get<Value::List>()) {
    const auto* b = read.Get<Value::List>();
    if (b == nullptr || a->size() != b->size()) {
      return false;
    }
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (!ReadsBackAs((*a)[i], (*b)[i])) {
        return false;
      }
    }
    return true;
  }
  if (const auto* a = written.Get<Value::Map>()) {
    const auto* b = read.Get<Value::Map>();
    if (b == nullptr || a->size() != b->size()) {
      return false;
    }
    for (auto i = a->begin(), j = b->begin(); i != a->end(); ++i, ++j) {
      if (i->first != j->first || !ReadsBackAs(i->second, j->second)) {
        return false;
      }
    }
    return true;
  }
  return false;
}

// Writes at full double precision so that every double reads back exactly.
std::string WriteExact(const Value& v, bool escapeSlash, bool pretty) {
  std::ostringstream out;
  out.precision(17);
  v.Write(out, true, escapeSlash, pretty ? 0 : 1);
  return out.str();
}

bool ReadAll(const std::string& text, Value& v) {
  std::istringstream in(text);
  in >> v;
  if (in.fail()) {
    return false;
  }
  in.clear();
  std::string rest;
  std::getline(in, rest, '\0');
  return rest.find_first_not_of(" \t\n\r") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Value marker("marker");
  Value first = marker;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  in >> first;
  if (in.fail()) {
    Require(first == marker);
    return 0;
  }

  // The default form (6 significant digits) is valid JSON that reads again.
  const std::string compact = first.ToJSON(true, false);
  Require(tarq_test::StrictJson::IsValid(compact));
  Value reread;
  Require(ReadAll(compact, reread));

  for (const bool escapeSlash : {false, true}) {
    for (const bool pretty : {false, true}) {
      const std::string text = WriteExact(first, escapeSlash, pretty);
      Require(tarq_test::StrictJson::IsValid(text));
      Value second;
      Require(ReadAll(text, second));
      Require(ReadsBackAs(first, second));
      // What came from the writer's own text reads back exactly equal.
      const std::string again = WriteExact(second, escapeSlash, pretty);
      Require(tarq_test::StrictJson::IsValid(again));
      Value third;
      Require(ReadAll(again, third));
      Require(third == second);
    }
  }

  // The other forms must not crash on anything the reader produces.
  (void)first.ToString();
  (void)first.ToMsgPack();
  return 0;
}
