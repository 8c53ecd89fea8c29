#pragma once
#include <typeinfo>

class CoreObject;

// Identifies a class T: its type, and whether an object is (dynamically) a T.
class TypeIdentifierBase {
public:
  virtual const std::type_info& GetType() const = 0;
  virtual bool IsSameAs(const CoreObject* p) const = 0;

protected:
  virtual ~TypeIdentifierBase() = default;
};
