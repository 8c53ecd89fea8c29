/*
 * Declares the C# exports of Vector and Matrix from one X-macro table, which this header expands
 * with TARQ_CSHARP_DECLARE and csharp/VectorExports.cpp expands with TARQ_CSHARP_DEFINE. Besides
 * the shapes of csharp/ExportTable.h, five shapes belong to this group only: vector constant,
 * vector field set and get, and matrix field set and get. Each of them has a SIGNATURE macro here
 * that fixes the exported name and parameters. The .cpp puts that signature in front of the body
 * it writes, so a declaration and its definition cannot drift apart. FUNCTION rows spell out the
 * return type, name and parameter list, matching the functions written out in the .cpp.
 */
#pragma once

// The exports of the value types Vector and Matrix, one line each in the form of
// csharp/ExportTable.h: shape, then the shape's arguments (class, export name, member).

#include "csharp/ExportTable.h"

// Shapes of this group only (their bodies are in csharp/VectorExports.cpp): a Vector constant,
// lent by the library; a float field of Vector; a Vector field of Matrix, whose getter lends the
// field's address.
#define TARQ_CSHARP_SIGNATURE_VECTOR_CONSTANT(Name, member) TARQ_CSHARP_EXPORT void* CSharp_Vector_##Name##_get()
// Token pasting builds the name: X(VECTOR_FIELD_SET, x) yields CSharp_Vector_x_set(void* vector,
// float value), with the float passed by value.
#define TARQ_CSHARP_SIGNATURE_VECTOR_FIELD_SET(field) \
  TARQ_CSHARP_EXPORT void CSharp_Vector_##field##_set(void* vector, float value)
// X(VECTOR_FIELD_GET, y) yields CSharp_Vector_y_get(void* vector), which returns the float by
// value.
#define TARQ_CSHARP_SIGNATURE_VECTOR_FIELD_GET(field) TARQ_CSHARP_EXPORT float CSharp_Vector_##field##_get(void* vector)
// The value is a void* because a Matrix field holds a whole Vector. X(MATRIX_FIELD_SET, origin)
// yields CSharp_Matrix_origin_set(void* matrix, void* value).
#define TARQ_CSHARP_SIGNATURE_MATRIX_FIELD_SET(field) \
  TARQ_CSHARP_EXPORT void CSharp_Matrix_##field##_set(void* matrix, void* value)
// This returns void* rather than a copy, because the body hands back the field's address inside
// the matrix.
#define TARQ_CSHARP_SIGNATURE_MATRIX_FIELD_GET(field) TARQ_CSHARP_EXPORT void* CSharp_Matrix_##field##_get(void* matrix)

#define TARQ_CSHARP_VECTOR_EXPORTS(X)                                                                     \
  X(FUNCTION, void*, CSharp_new_Vector__SWIG_0, ())                                                       \
  X(FUNCTION, void*, CSharp_new_Vector__SWIG_1, (float x, float y, float z))                              \
  X(FUNCTION, void*, CSharp_new_Vector__SWIG_2, (void* vector))                                           \
  X(DELETE, Vector)                                                                                       \
  X(FUNCTION, float, CSharp_Vector_DistanceTo, (void* vector, void* other))                               \
  X(FUNCTION, float, CSharp_Vector_AngleTo, (void* vector, void* other))                                  \
  X(FUNCTION, float, CSharp_Vector_Dot, (void* vector, void* other))                                      \
  X(FUNCTION, void*, CSharp_Vector_Cross, (void* vector, void* other))                                    \
  X(FUNCTION, void*, CSharp_Vector__operator_add, (void* vector, void* other))                            \
  X(FUNCTION, void*, CSharp_Vector__operator_sub__SWIG_0, (void* vector))                                 \
  X(FUNCTION, void*, CSharp_Vector__operator_sub__SWIG_1, (void* vector, void* other))                    \
  X(FUNCTION, void*, CSharp_Vector__operator_mul, (void* vector, float scale))                            \
  X(FUNCTION, void*, CSharp_Vector__operator_div, (void* vector, float divisor))                          \
  X(FUNCTION, float, CSharp_Vector__operator_get, (void* vector, unsigned int index))                     \
  X(EQUALS, Vector)                                                                                       \
  X(METHOD, Vector, IsValid, isValid)                                                                     \
  X(VECTOR_FIELD_SET, x)                                                                                  \
  X(VECTOR_FIELD_GET, x)                                                                                  \
  X(VECTOR_FIELD_SET, y)                                                                                  \
  X(VECTOR_FIELD_GET, y)                                                                                  \
  X(VECTOR_FIELD_SET, z)                                                                                  \
  X(VECTOR_FIELD_GET, z)                                                                                  \
  X(PROPERTY, Vector, Magnitude, magnitude)                                                               \
  X(PROPERTY, Vector, MagnitudeSquared, magnitudeSquared)                                                 \
  X(PROPERTY, Vector, Pitch, pitch)                                                                       \
  X(PROPERTY, Vector, Roll, roll)                                                                         \
  X(PROPERTY, Vector, Yaw, yaw)                                                                           \
  X(PROPERTY, Vector, Normalized, normalized)                                                             \
  X(FUNCTION, char*, CSharp_Vector_ToString, (void* vector))                                              \
  X(VECTOR_CONSTANT, Zero, zero)                                                                          \
  X(VECTOR_CONSTANT, XAxis, xAxis)                                                                        \
  X(VECTOR_CONSTANT, YAxis, yAxis)                                                                        \
  X(VECTOR_CONSTANT, ZAxis, zAxis)                                                                        \
  X(VECTOR_CONSTANT, Forward, forward)                                                                    \
  X(VECTOR_CONSTANT, Backward, backward)                                                                  \
  X(VECTOR_CONSTANT, Left, left)                                                                          \
  X(VECTOR_CONSTANT, Right, right)                                                                        \
  X(VECTOR_CONSTANT, Up, up)                                                                              \
  X(VECTOR_CONSTANT, Down, down)                                                                          \
  X(FUNCTION, float, CSharp_ePSILON_get, ())                                                              \
  /* Matrix */                                                                                            \
  X(FUNCTION, void*, CSharp_new_Matrix__SWIG_0, ())                                                       \
  X(FUNCTION, void*, CSharp_new_Matrix__SWIG_1, (void* matrix))                                           \
  X(FUNCTION, void*, CSharp_new_Matrix__SWIG_2, (void* xBasis, void* yBasis, void* zBasis))               \
  X(FUNCTION, void*, CSharp_new_Matrix__SWIG_3, (void* xBasis, void* yBasis, void* zBasis, void* origin)) \
  X(FUNCTION, void*, CSharp_new_Matrix__SWIG_4, (void* axis, float angle))                                \
  X(FUNCTION, void*, CSharp_new_Matrix__SWIG_5, (void* axis, float angle, void* translation))             \
  X(DELETE, Matrix)                                                                                       \
  X(FUNCTION, void, CSharp_Matrix_SetRotation, (void* matrix, void* axis, float angle))                   \
  X(FUNCTION, void*, CSharp_Matrix_TransformPoint, (void* matrix, void* point))                           \
  X(FUNCTION, void*, CSharp_Matrix_TransformDirection, (void* matrix, void* direction))                   \
  X(METHOD, Matrix, RigidInverse, rigidInverse)                                                           \
  X(FUNCTION, void*, CSharp_Matrix__operator_mul, (void* matrix, void* other))                            \
  X(EQUALS, Matrix)                                                                                       \
  X(FUNCTION, char*, CSharp_Matrix_ToString, (void* matrix))                                              \
  X(MATRIX_FIELD_SET, xBasis)                                                                             \
  X(MATRIX_FIELD_GET, xBasis)                                                                             \
  X(MATRIX_FIELD_SET, yBasis)                                                                             \
  X(MATRIX_FIELD_GET, yBasis)                                                                             \
  X(MATRIX_FIELD_SET, zBasis)                                                                             \
  X(MATRIX_FIELD_GET, zBasis)                                                                             \
  X(MATRIX_FIELD_SET, origin)                                                                             \
  X(MATRIX_FIELD_GET, origin)                                                                             \
  X(FUNCTION, void*, CSharp_Matrix_Identity_get, ())

// Expands each row through the declaring form.
TARQ_CSHARP_VECTOR_EXPORTS(TARQ_CSHARP_DECLARE)
