#pragma once
#include <utility>

#include "injectory/CoreObject.h"

// Lets a context hold an object whose class does not derive from CoreObject.
class TypeUnifier : public CoreObject {
public:
  ~TypeUnifier() override = default;
};

template <class T>
class TypeUnifierComplex : public T, public TypeUnifier {
public:
  template <class... Args>
  explicit TypeUnifierComplex(Args&&... args) : T(std::forward<Args>(args)...) {}
};

// The class a context constructs and stores for a declared type T.
template <class T>
using StoredClass = std::conditional_t<std::is_base_of_v<CoreObject, T>, T, TypeUnifierComplex<T>>;
