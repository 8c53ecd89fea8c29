/*
 * Demangles a type name through the C++ ABI demangler, taking it directly or from type_info or
 * type_index; any failure gives an empty string.
 */
#include "injectory/DemangleTypeName.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>

std::string DemangleTypeName(const char* mangled) {
  if (!mangled)
    return {};
  // Names of local types carry a leading '*'.
  if (*mangled == '*')
    ++mangled;
  int status = 0;
  // The demangler's buffer is malloc-allocated, so std::free releases it on every return path.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  if (status != 0 || !out)
    return {};
  return out.get();
}

std::string DemangleTypeName(const std::type_info& ti) { return DemangleTypeName(ti.name()); }
std::string DemangleTypeName(const std::type_info* ti) { return ti ? DemangleTypeName(ti->name()) : std::string(); }
std::string DemangleTypeName(std::type_index ti) { return DemangleTypeName(ti.name()); }
