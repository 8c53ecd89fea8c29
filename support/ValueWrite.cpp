// The plain text form and the JSON text form of Value.

#include <cmath>
#include <locale>
#include <ostream>
#include <sstream>
#include <string_view>

#include "support/SaturatingCast.h"
#include "support/Value.h"

namespace {

// Numbers keep the stream's format settings but always use the classic locale, so that no
// decimal comma or digit grouping of the application's locale gets into the text.
template <class T>
void PutNumber(std::ostream& os, T v) {
  if (os.getloc() == std::locale::classic()) {
    os << v;
    return;
  }
  thread_local std::ostringstream scratch = [] {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    return s;
  }();
  scratch.str(std::string());
  scratch.clear();
  scratch.flags(os.flags());
  scratch.precision(os.precision());
  scratch.fill(os.fill());
  scratch.width(os.width());
  os.width(0);
  scratch << v;
  const std::string text = scratch.str();
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void PutText(std::ostream& os, std::string_view text) {
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A JSON string: quotes, the short escapes, and \u00XX for every other control byte so that no
// byte (a zero byte included) cuts the string or reaches the text raw. Bytes of 0x80 and above
// pass unchanged.
void PutJSONString(std::ostream& os, std::string_view s, bool escapeSlash) {
  static constexpr char kHex[] = "0123456789abcdef";
  os.put('"');
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char* escape = nullptr;
    switch (c) {
      case '\b':
        escape = "\\b";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '/':
        if (escapeSlash) {
          escape = "\\/";
        }
        break;
      default:
        break;
    }
    if (escape == nullptr && c >= 0x20) {
      continue;
    }
    PutText(os, s.substr(run, i - run));
    run = i + 1;
    if (escape != nullptr) {
      PutText(os, escape);
    } else {
      const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      os.write(u, sizeof u);
    }
  }
  PutText(os, s.substr(run));
  os.put('"');
}

void PutLineBreak(std::ostream& os, int blanks) {
  os << std::endl;
  for (int i = 0; i < blanks; ++i) {
    os.put(' ');
  }
}

}  // namespace

bool Value::Write(std::ostream& os, bool json, bool escapeSlash, int indent) const {
  return json ? WriteJSON(os, escapeSlash, indent) : WritePlain(os);
}

bool Value::WritePlain(std::ostream& os) const {
  return std::visit(
      [&os](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          PutText(os, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          PutText(os, v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, void*>) {
          if (v != nullptr) {
            return false;
          }
          PutText(os, "null");
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(v)) {
            PutText(os, "null");
          } else {
            PutNumber(os, v);
          }
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, std::monostate>) {
          return false;  // no plain text form
        } else if constexpr (std::is_arithmetic_v<T>) {
          PutNumber(os, v);  // integers and long double (a NaN spelled as the stream spells it)
        } else if constexpr (std::is_same_v<T, List>) {
          os.put('[');
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i != 0) {
              os.put(',');
            }
            v[i].WritePlain(os);
          }
          os.put(']');
        } else {
          static_assert(std::is_same_v<T, Map>);
          os.put('{');
          bool first = true;
          for (const auto& [key, member] : v) {
            if (!first) {
              os.put(',');
            }
            first = false;
            PutText(os, key);
            os.put(':');
            member.WritePlain(os);
          }
          os.put('}');
        }
        return true;
      },
      content_);
}

// indent even: laid out in lines, two blanks per level; odd: compact. A negative even indent
// means "no line break before this value" (a member's value after its key).
bool Value::WriteJSON(std::ostream& os, bool escapeSlash, int indent) const {
  if (indent % 2 == 0) {
    if (indent > 0) {
      PutLineBreak(os, indent);
    } else {
      indent = -indent;
    }
  }
  const bool layout = indent % 2 == 0;
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          PutJSONString(os, v, escapeSlash);
        } else if constexpr (std::is_same_v<T, bool>) {
          PutText(os, v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, void*> || std::is_same_v<T, std::monostate>) {
          // Content without a JSON form still writes null, so that the text stays valid JSON.
          PutText(os, "null");
          if constexpr (std::is_same_v<T, void*>) {
            return v == nullptr;
          } else {
            return false;
          }
        } else if constexpr (std::is_floating_point_v<T>) {
          // JSON has no NaN or infinity. A float writes as the double it widens to.
          if (!std::isfinite(v)) {
            PutText(os, "null");
          } else if constexpr (std::is_same_v<T, float>) {
            PutNumber(os, static_cast<double>(v));
          } else {
            PutNumber(os, v);
          }
        } else if constexpr (std::is_arithmetic_v<T>) {
          PutNumber(os, v);
        } else if constexpr (std::is_same_v<T, List>) {
          os.put('[');
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i != 0) {
              os.put(',');
            }
            v[i].WriteJSON(os, escapeSlash, indent + 2);
          }
          if (layout) {
            PutLineBreak(os, indent);
          }
          os.put(']');
        } else {
          static_assert(std::is_same_v<T, Map>);
          os.put('{');
          bool first = true;
          for (const auto& [key, member] : v) {
            if (!first) {
              os.put(',');
            }
            first = false;
            // The key gets the same prefix and escapes as a string element.
            if (layout) {
              PutLineBreak(os, indent + 2);
            }
            PutJSONString(os, key, escapeSlash);
            os.put(':');
            if (layout) {
              os.put(' ');
            }
            member.WriteJSON(os, escapeSlash, -(indent + 2));
          }
          if (layout) {
            PutLineBreak(os, indent);
          }
          os.put('}');
        }
        return true;
      },
      content_);
}

std::string Value::ToString() const {
  if (const auto* s = Get<std::string>()) {
    return *s;
  }
  std::ostringstream os;
  os.imbue(std::locale::classic());
  if (!WritePlain(os)) {
    return std::string();
  }
  return std::move(os).str();
}

std::string Value::ToJSON(bool escapeSlash, bool pretty) const {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  WriteJSON(os, escapeSlash, pretty ? 0 : 1);
  return std::move(os).str();
}

std::ostream& operator<<(std::ostream& os, const Value& value) {
  value.Write(os, true, true, 1);
  return os;
}
