// Vector and Matrix exports: the value types, their fields, operators and constants.

#include <type_traits>

#include "csharp/VectorExports.h"

using namespace Tarq::CSharp;
using Tarq::Matrix;
using Tarq::Vector;

namespace {

// Runs `body` with the vector arguments when every one of them is there, checked in order;
// otherwise reports the first null one and returns the failure result.
template <typename Result, typename Body, typename... Pointers>
Result WithVectors(Body&& body, Pointers... pointers) {
  // The lambda captures body and pointers by reference and runs inside Guarded<Result>, so the
  // presence test and the body both run under the same guard.
  return Guarded<Result>([&]() -> Result {
    // The && fold stops at the first absent pointer. For example, Matrix(x, y, z) with a null y
    // tests x, then y, and never tests z.
    if (!(Present<Vector>(pointers) && ...)) {
      // if constexpr is needed because Result{} is ill-formed for void, and
      // CSharp_Matrix_SetRotation uses WithVectors<void>.
      if constexpr (std::is_void_v<Result>) {
        return;
      } else {
        // Value-initialised, this is 0.0f for a float result and nullptr for a void* result.
        return Result{};
      }
    }
    // Each pointer reaches body as a const Vector&, in the order the pointers were given.
    return body(Object<const Vector>(pointers)...);
  });
}

// A field setter copies the value in; a null object or a null value changes nothing.
template <typename Target, typename Field>
void SetField(void* object, Field Target::*field, const Field* value) {
  // Both pointers are tested before either one is dereferenced.
  if (object != nullptr && value != nullptr) {
    // The assignment goes through the member pointer, such as &Vector::x or &Matrix::origin. For
    // Matrix this copies a whole Vector into the field.
    Object<Target>(object).*field = *value;
  }
}

}  // namespace

// The bodies of this group's own shapes (csharp/VectorExports.h). The constants are the single
// objects Vector hands out; borrowed, never freed. The Matrix field getters lend the address of
// the field inside the matrix.
#define TARQ_CSHARP_VECTOR_CONSTANT(Name, member)                                                     \
  TARQ_CSHARP_SIGNATURE_VECTOR_CONSTANT(Name, member) {                                               \
    return Guarded<void*>([] { return static_cast<void*>(const_cast<Vector*>(&Vector::member())); }); \
  }
// The float arrives by value, so its address is never null and only a null vector makes the set a
// no-op.
#define TARQ_CSHARP_VECTOR_FIELD_SET(field) \
  TARQ_CSHARP_SIGNATURE_VECTOR_FIELD_SET(field) { SetField(vector, &Vector::field, &value); }
#define TARQ_CSHARP_VECTOR_FIELD_GET(field) \
  TARQ_CSHARP_SIGNATURE_VECTOR_FIELD_GET(field) { return Object<const Vector>(vector).field; }
// The C# side passes the new field value as void*, which is cast to const Vector*. A null value
// leaves the field unchanged.
#define TARQ_CSHARP_MATRIX_FIELD_SET(field) \
  TARQ_CSHARP_SIGNATURE_MATRIX_FIELD_SET(field) { SetField(matrix, &Matrix::field, static_cast<const Vector*>(value)); }
// The returned pointer points into the matrix, so it is valid only while that matrix exists and
// must not be freed on its own.
#define TARQ_CSHARP_MATRIX_FIELD_GET(field) \
  TARQ_CSHARP_SIGNATURE_MATRIX_FIELD_GET(field) { return &Object<Matrix>(matrix).field; }

// Expands each row of csharp/VectorExports.h through TARQ_CSHARP_DEFINE, which reaches the five
// shape macros just above for this group's own rows. The functions written out below carry the
// names of the table's FUNCTION rows.
TARQ_CSHARP_VECTOR_EXPORTS(TARQ_CSHARP_DEFINE)

// ---- Vector

TARQ_CSHARP_EXPORT void* CSharp_new_Vector__SWIG_0() {
  // Each call makes a new default Vector, converted by ToCSharp into the pointer returned to C#.
  return Guarded<void*>([] { return ToCSharp(Vector()); });
}

TARQ_CSHARP_EXPORT void* CSharp_new_Vector__SWIG_1(float x, float y, float z) {
  return Guarded<void*>([&] { return ToCSharp(Vector(x, y, z)); });
}

// This is the copy constructor. A null source yields nullptr from WithVectors.
TARQ_CSHARP_EXPORT void* CSharp_new_Vector__SWIG_2(void* vector) {
  return WithVectors<void*>([](const Vector& v) { return ToCSharp(v); }, vector);
}

// Only other goes through WithVectors, while vector is read directly. A null other returns 0.0f,
// which is also a real distance, so the result alone cannot tell the two cases apart.
TARQ_CSHARP_EXPORT float CSharp_Vector_DistanceTo(void* vector, void* other) {
  return WithVectors<float>([&](const Vector& o) { return Object<const Vector>(vector).distanceTo(o); }, other);
}

TARQ_CSHARP_EXPORT float CSharp_Vector_AngleTo(void* vector, void* other) {
  return WithVectors<float>([&](const Vector& o) { return Object<const Vector>(vector).angleTo(o); }, other);
}

// For a null other this returns 0.0f, the same value as the dot product of two perpendicular
// vectors.
TARQ_CSHARP_EXPORT float CSharp_Vector_Dot(void* vector, void* other) {
  return WithVectors<float>([&](const Vector& o) { return Object<const Vector>(vector).dot(o); }, other);
}

TARQ_CSHARP_EXPORT void* CSharp_Vector_Cross(void* vector, void* other) {
  return WithVectors<void*>([&](const Vector& o) { return ToCSharp(Object<const Vector>(vector).cross(o)); }, other);
}

TARQ_CSHARP_EXPORT void* CSharp_Vector__operator_add(void* vector, void* other) {
  return WithVectors<void*>([&](const Vector& o) { return ToCSharp(Object<const Vector>(vector) + o); }, other);
}

// The one-argument overload is unary minus, and __SWIG_1 is binary subtraction. There is no other
// vector to test, so Guarded is called directly.
TARQ_CSHARP_EXPORT void* CSharp_Vector__operator_sub__SWIG_0(void* vector) {
  return Guarded<void*>([&] { return ToCSharp(-Object<const Vector>(vector)); });
}

TARQ_CSHARP_EXPORT void* CSharp_Vector__operator_sub__SWIG_1(void* vector, void* other) {
  return WithVectors<void*>([&](const Vector& o) { return ToCSharp(Object<const Vector>(vector) - o); }, other);
}

TARQ_CSHARP_EXPORT void* CSharp_Vector__operator_mul(void* vector, float scale) {
  return Guarded<void*>([&] { return ToCSharp(Object<const Vector>(vector) * scale); });
}

// The divisor is a float and is not tested, so a zero divisor goes straight to Vector's operator/.
TARQ_CSHARP_EXPORT void* CSharp_Vector__operator_div(void* vector, float divisor) {
  return Guarded<void*>([&] { return ToCSharp(Object<const Vector>(vector) / divisor); });
}

TARQ_CSHARP_EXPORT float CSharp_Vector__operator_get(void* vector, unsigned int index) {
  return Guarded<float>([&] { return Object<const Vector>(vector)[index]; });
}

// The std::string from toString is turned into a char* for C# by ToCSharpString.
TARQ_CSHARP_EXPORT char* CSharp_Vector_ToString(void* vector) {
  return Guarded<char*>([&] { return ToCSharpString(Object<const Vector>(vector).toString()); });
}

// This is not wrapped in Guarded, since it only returns a constant.
TARQ_CSHARP_EXPORT float CSharp_ePSILON_get() { return Tarq::EPSILON; }

// ---- Matrix

TARQ_CSHARP_EXPORT void* CSharp_new_Matrix__SWIG_0() {
  return Guarded<void*>([] { return ToCSharp(Matrix()); });
}

// WithVectors only tests Vector pointers, so a Matrix source is tested with Present<Matrix> here.
// A null source gives nullptr.
TARQ_CSHARP_EXPORT void* CSharp_new_Matrix__SWIG_1(void* matrix) {
  return Guarded<void*>([&]() -> void* {
    if (!Present<Matrix>(matrix)) {
      return nullptr;
    }
    return ToCSharp(Object<const Matrix>(matrix));
  });
}

// The three bases are tested in order, and any null basis gives nullptr without building a matrix.
TARQ_CSHARP_EXPORT void* CSharp_new_Matrix__SWIG_2(void* xBasis, void* yBasis, void* zBasis) {
  return WithVectors<void*>([](const Vector& x, const Vector& y, const Vector& z) { return ToCSharp(Matrix(x, y, z)); },
                            xBasis, yBasis, zBasis);
}

TARQ_CSHARP_EXPORT void* CSharp_new_Matrix__SWIG_3(void* xBasis, void* yBasis, void* zBasis, void* origin) {
  return WithVectors<void*>(
      [](const Vector& x, const Vector& y, const Vector& z, const Vector& o) { return ToCSharp(Matrix(x, y, z, o)); },
      xBasis, yBasis, zBasis, origin);
}

TARQ_CSHARP_EXPORT void* CSharp_new_Matrix__SWIG_4(void* axis, float angle) {
  return WithVectors<void*>([&](const Vector& a) { return ToCSharp(Matrix(a, angle)); }, axis);
}

// Both axis and translation are tested, while the angle between them is passed on as given.
TARQ_CSHARP_EXPORT void* CSharp_new_Matrix__SWIG_5(void* axis, float angle, void* translation) {
  return WithVectors<void*>([&](const Vector& a, const Vector& t) { return ToCSharp(Matrix(a, angle, t)); }, axis,
                            translation);
}

// With a void result, a null axis simply leaves the matrix as it was.
TARQ_CSHARP_EXPORT void CSharp_Matrix_SetRotation(void* matrix, void* axis, float angle) {
  WithVectors<void>([&](const Vector& a) { Object<Matrix>(matrix).setRotation(a, angle); }, axis);
}

TARQ_CSHARP_EXPORT void* CSharp_Matrix_TransformPoint(void* matrix, void* point) {
  return WithVectors<void*>([&](const Vector& p) { return ToCSharp(Object<const Matrix>(matrix).transformPoint(p)); },
                            point);
}

TARQ_CSHARP_EXPORT void* CSharp_Matrix_TransformDirection(void* matrix, void* direction) {
  return WithVectors<void*>(
      [&](const Vector& d) { return ToCSharp(Object<const Matrix>(matrix).transformDirection(d)); }, direction);
}

// As with the Matrix copy, only other is tested, and a null other gives nullptr.
TARQ_CSHARP_EXPORT void* CSharp_Matrix__operator_mul(void* matrix, void* other) {
  return Guarded<void*>([&]() -> void* {
    if (!Present<Matrix>(other)) {
      return nullptr;
    }
    return ToCSharp(Object<const Matrix>(matrix) * Object<const Matrix>(other));
  });
}

TARQ_CSHARP_EXPORT char* CSharp_Matrix_ToString(void* matrix) {
  return Guarded<char*>([&] { return ToCSharpString(Object<const Matrix>(matrix).toString()); });
}

// Like the Vector constants, the identity is lent: this is a const_cast pointer to the object
// Matrix::identity returns, never to be freed.
TARQ_CSHARP_EXPORT void* CSharp_Matrix_Identity_get() {
  return Guarded<void*>([] { return static_cast<void*>(const_cast<Matrix*>(&Matrix::identity())); });
}
