#pragma once
#include <string>
#include <typeindex>
#include <typeinfo>

// Readable text for a type, for error messages and dumps. An unreadable name gives "".
std::string DemangleTypeName(const char* mangled);
std::string DemangleTypeName(const std::type_info& ti);
std::string DemangleTypeName(const std::type_info* ti);
std::string DemangleTypeName(std::type_index ti);
