/*
 * Declares the exports of the value types, frames, hands, arms, bones, pointables and their lists,
 * with every signature spelled out, for callers that name them directly. csharp/Exports.h is
 * included first. So where a class group's table already declares one of these names, the two
 * declarations must agree exactly, or the compile stops on conflicting C functions. Many heads
 * here equal those that the shapes of csharp/ExportFamilies.h and csharp/ExportForms.h produce,
 * and the behaviour of such a shape is what a caller gets when the export is built from it.
 */
#pragma once

// Declarations of the flat exports of the value types, frames, hands, arms, bones, pointables,
// fingers, tools and their lists. Every object argument and result is an untyped pointer to the
// library object; bools are 32-bit unsigned; enumerations are ints.

#include <cstdint>

#include "csharp/Exports.h"

// Vector: the value type, its fields, operators and constants.
TARQ_CSHARP_EXPORT void* CSharp_new_Vector__SWIG_0();
// C linkage allows one function per name, so each overload gets its own __SWIG_n suffix; the
// number only tells overloads apart, and the parameter list decides which one a caller needs.
TARQ_CSHARP_EXPORT void* CSharp_new_Vector__SWIG_1(float x, float y, float z);
// This is the head TARQ_CSHARP_NEW_FROM gives a Vector built from a Vector: under that shape a
// null `vector` is reported with the Vector null message and the result is null instead of a new
// object.
TARQ_CSHARP_EXPORT void* CSharp_new_Vector__SWIG_2(void* vector);
// Under the DELETE shape a null handle does nothing; a handle from an Invalid_get export must
// never be passed to a delete export, as the INVALID shape lends its instance.
TARQ_CSHARP_EXPORT void CSharp_delete_Vector(void* object);
// DistanceTo, AngleTo and Dot return the number directly, while Cross hands back a handle.
TARQ_CSHARP_EXPORT float CSharp_Vector_DistanceTo(void* object, void* other);
TARQ_CSHARP_EXPORT float CSharp_Vector_AngleTo(void* object, void* other);
TARQ_CSHARP_EXPORT float CSharp_Vector_Dot(void* object, void* other);
TARQ_CSHARP_EXPORT void* CSharp_Vector_Cross(void* object, void* other);
TARQ_CSHARP_EXPORT void* CSharp_Vector__operator_add(void* object, void* other);
// The two sub overloads differ by arity: __SWIG_1 takes a second vector, __SWIG_0 only the vector
// itself.
TARQ_CSHARP_EXPORT void* CSharp_Vector__operator_sub__SWIG_1(void* object, void* other);
TARQ_CSHARP_EXPORT void* CSharp_Vector__operator_sub__SWIG_0(void* object);
// The scale and divisor cross as plain floats, so no null check applies to them.
TARQ_CSHARP_EXPORT void* CSharp_Vector__operator_mul(void* object, float scale);
TARQ_CSHARP_EXPORT void* CSharp_Vector__operator_div(void* object, float divisor);
// The index is unsigned here, while the list indexers below take a signed int.
TARQ_CSHARP_EXPORT float CSharp_Vector__operator_get(void* object, unsigned int index);
// Under the EQUALS shape, which has this head, a null `other` is reported with the Vector null
// message and the answer is 0 without any comparison.
TARQ_CSHARP_EXPORT uint32_t CSharp_Vector_Equals(void* object, void* other);
// Unlike IsValid_get of the handle classes below, this name has no _get suffix, so a caller
// following the property convention will not find it.
TARQ_CSHARP_EXPORT uint32_t CSharp_Vector_IsValid(void* object);
// Each coordinate has a setter that takes the float and returns nothing, and a getter that returns
// the float.
TARQ_CSHARP_EXPORT void CSharp_Vector_x_set(void* object, float value);
TARQ_CSHARP_EXPORT float CSharp_Vector_x_get(void* object);
TARQ_CSHARP_EXPORT void CSharp_Vector_y_set(void* object, float value);
TARQ_CSHARP_EXPORT float CSharp_Vector_y_get(void* object);
TARQ_CSHARP_EXPORT void CSharp_Vector_z_set(void* object, float value);
TARQ_CSHARP_EXPORT float CSharp_Vector_z_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Vector_Magnitude_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Vector_MagnitudeSquared_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Vector_Pitch_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Vector_Roll_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Vector_Yaw_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Vector_Normalized_get(void* object);
TARQ_CSHARP_EXPORT char* CSharp_Vector_ToString(void* object);
// The constants take no handle and are reached by name alone, as is ePSILON_get at the end of this
// group.
TARQ_CSHARP_EXPORT void* CSharp_Vector_Zero_get();
TARQ_CSHARP_EXPORT void* CSharp_Vector_XAxis_get();
TARQ_CSHARP_EXPORT void* CSharp_Vector_YAxis_get();
TARQ_CSHARP_EXPORT void* CSharp_Vector_ZAxis_get();
TARQ_CSHARP_EXPORT void* CSharp_Vector_Forward_get();
TARQ_CSHARP_EXPORT void* CSharp_Vector_Backward_get();
TARQ_CSHARP_EXPORT void* CSharp_Vector_Left_get();
TARQ_CSHARP_EXPORT void* CSharp_Vector_Right_get();
TARQ_CSHARP_EXPORT void* CSharp_Vector_Up_get();
TARQ_CSHARP_EXPORT void* CSharp_Vector_Down_get();
TARQ_CSHARP_EXPORT float CSharp_ePSILON_get();

// Matrix.
TARQ_CSHARP_EXPORT void* CSharp_new_Matrix__SWIG_0();
TARQ_CSHARP_EXPORT void* CSharp_new_Matrix__SWIG_1(void* matrix);
// With several handle arguments, checks chained with && in parameter order report only the first
// null one, as csharp/Export.h asks.
TARQ_CSHARP_EXPORT void* CSharp_new_Matrix__SWIG_2(void* xBasis, void* yBasis, void* zBasis);
TARQ_CSHARP_EXPORT void* CSharp_new_Matrix__SWIG_3(void* xBasis, void* yBasis, void* zBasis, void* origin);
TARQ_CSHARP_EXPORT void* CSharp_new_Matrix__SWIG_4(void* axis, float angle);
TARQ_CSHARP_EXPORT void* CSharp_new_Matrix__SWIG_5(void* axis, float angle, void* translation);
TARQ_CSHARP_EXPORT void CSharp_delete_Matrix(void* object);
TARQ_CSHARP_EXPORT void CSharp_Matrix_SetRotation(void* object, void* axis, float angle);
TARQ_CSHARP_EXPORT void* CSharp_Matrix_TransformPoint(void* object, void* point);
TARQ_CSHARP_EXPORT void* CSharp_Matrix_TransformDirection(void* object, void* direction);
TARQ_CSHARP_EXPORT void* CSharp_Matrix_RigidInverse(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Matrix__operator_mul(void* object, void* other);
TARQ_CSHARP_EXPORT uint32_t CSharp_Matrix_Equals(void* object, void* other);
TARQ_CSHARP_EXPORT char* CSharp_Matrix_ToString(void* object);
// Each basis vector and the origin has a setter taking a Vector handle and a getter returning one.
TARQ_CSHARP_EXPORT void CSharp_Matrix_xBasis_set(void* object, void* value);
TARQ_CSHARP_EXPORT void* CSharp_Matrix_xBasis_get(void* object);
TARQ_CSHARP_EXPORT void CSharp_Matrix_yBasis_set(void* object, void* value);
TARQ_CSHARP_EXPORT void* CSharp_Matrix_yBasis_get(void* object);
TARQ_CSHARP_EXPORT void CSharp_Matrix_zBasis_set(void* object, void* value);
TARQ_CSHARP_EXPORT void* CSharp_Matrix_zBasis_get(void* object);
TARQ_CSHARP_EXPORT void CSharp_Matrix_origin_set(void* object, void* value);
TARQ_CSHARP_EXPORT void* CSharp_Matrix_origin_get(void* object);
// Identity_get takes no handle.
TARQ_CSHARP_EXPORT void* CSharp_Matrix_Identity_get();

// Pointable.
TARQ_CSHARP_EXPORT void* CSharp_new_Pointable();
// Pointable's delete, upcast, Equals, ToString, Invalid_get and IsValid_get are the six heads
// TARQ_CSHARP_VALUE_HANDLE gives every handle class with an invalid instance.
TARQ_CSHARP_EXPORT void CSharp_delete_Pointable(void* object);
// The UPCAST shape returns the pointer as its direct base; because each handle class derives from
// one base, the address is the one passed in.
TARQ_CSHARP_EXPORT void* CSharp_Pointable_SWIGUpcast(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_Pointable_Equals(void* object, void* other);
TARQ_CSHARP_EXPORT char* CSharp_Pointable_ToString(void* object);
// The INVALID shape lends the class's own invalid instance, so this result must never reach
// CSharp_delete_Pointable.
TARQ_CSHARP_EXPORT void* CSharp_Pointable_Invalid_get();
TARQ_CSHARP_EXPORT int CSharp_Pointable_Id_get(void* object);
// Under the OBJECT shape, object properties such as Hand_get and TipPosition_get return a new heap
// copy of the member's declared result class, which the caller releases.
TARQ_CSHARP_EXPORT void* CSharp_Pointable_Hand_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Pointable_TipPosition_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Pointable_TipVelocity_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Pointable_Direction_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Pointable_StabilizedTipPosition_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Pointable_Width_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Pointable_Length_get(void* object);
// Under the BOOL shape these come back as 0 or 1 through ToCSharpBool.
TARQ_CSHARP_EXPORT uint32_t CSharp_Pointable_IsTool_get(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_Pointable_IsFinger_get(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_Pointable_IsExtended_get(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_Pointable_IsValid_get(void* object);
// The VALUE shape casts the member's result to the declared type, so an enumeration arrives as its
// int value.
TARQ_CSHARP_EXPORT int CSharp_Pointable_TouchZone_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Pointable_TouchDistance_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Pointable_TimeVisible_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Pointable_Frame_get(void* object);

// Finger.
TARQ_CSHARP_EXPORT void* CSharp_new_Finger__SWIG_0();
// This is the head TARQ_CSHARP_NEW_FROM gives a Finger built from a Pointable: a null `pointable`
// is reported with the Pointable null message, not a Finger one, and the result is null.
TARQ_CSHARP_EXPORT void* CSharp_new_Finger__SWIG_1(void* pointable);
TARQ_CSHARP_EXPORT void CSharp_delete_Finger(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Finger_SWIGUpcast(void* object);
TARQ_CSHARP_EXPORT char* CSharp_Finger_ToString(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Finger_Invalid_get();
TARQ_CSHARP_EXPORT int CSharp_Finger_Type_get(void* object);
// Both take one int; under TARQ_CSHARP_METHOD_WITH that int is cast unchanged to the member's
// parameter type, so values outside an enumeration's range reach the member, whose own rules
// apply.
TARQ_CSHARP_EXPORT void* CSharp_Finger_JointPosition(void* object, int joint);
TARQ_CSHARP_EXPORT void* CSharp_Finger_Bone(void* object, int type);

// Tool.
TARQ_CSHARP_EXPORT void* CSharp_new_Tool__SWIG_0();
// Tool has the same construction pair as Finger: __SWIG_1 takes a Pointable handle, null-checked
// as a Pointable.
TARQ_CSHARP_EXPORT void* CSharp_new_Tool__SWIG_1(void* pointable);
TARQ_CSHARP_EXPORT void CSharp_delete_Tool(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Tool_SWIGUpcast(void* object);
TARQ_CSHARP_EXPORT char* CSharp_Tool_ToString(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Tool_Invalid_get();

// Bone.
TARQ_CSHARP_EXPORT void* CSharp_new_Bone();
// Bone, Hand and Arm each carry the six VALUE_HANDLE heads alongside their own properties.
TARQ_CSHARP_EXPORT void CSharp_delete_Bone(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Bone_SWIGUpcast(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_Bone_Equals(void* object, void* other);
TARQ_CSHARP_EXPORT char* CSharp_Bone_ToString(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Bone_Invalid_get();
TARQ_CSHARP_EXPORT void* CSharp_Bone_PrevJoint_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Bone_NextJoint_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Bone_Center_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Bone_Direction_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Bone_Length_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Bone_Width_get(void* object);
// The bone type arrives as an int.
TARQ_CSHARP_EXPORT int CSharp_Bone_Type_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Bone_Basis_get(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_Bone_IsValid_get(void* object);

// Hand.
TARQ_CSHARP_EXPORT void* CSharp_new_Hand();
TARQ_CSHARP_EXPORT void CSharp_delete_Hand(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Hand_SWIGUpcast(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_Hand_Equals(void* object, void* other);
TARQ_CSHARP_EXPORT char* CSharp_Hand_ToString(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Hand_Invalid_get();
TARQ_CSHARP_EXPORT void* CSharp_Hand_Pointable(void* object, int id);
TARQ_CSHARP_EXPORT void* CSharp_Hand_Finger(void* object, int id);
TARQ_CSHARP_EXPORT void* CSharp_Hand_Tool(void* object, int id);
TARQ_CSHARP_EXPORT int CSharp_Hand_Id_get(void* object);
// Under the OBJECT shape the lists returned here are new heap copies, one per call, each needing
// its own delete.
TARQ_CSHARP_EXPORT void* CSharp_Hand_Pointables_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Hand_Fingers_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Hand_Tools_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Hand_PalmPosition_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Hand_PalmVelocity_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Hand_PalmNormal_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Hand_Direction_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Hand_SphereCenter_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Hand_StabilizedPalmPosition_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Hand_WristPosition_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Hand_Basis_get(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_Hand_IsValid_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Hand_SphereRadius_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Hand_GrabStrength_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Hand_PinchStrength_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Hand_PalmWidth_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Hand_TimeVisible_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Hand_Confidence_get(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_Hand_IsLeft_get(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_Hand_IsRight_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Hand_Frame_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Hand_Arm_get(void* object);
// Translation through ScaleProbability and RotationAngle__SWIG_1 are the heads TARQ_CSHARP_MOTION
// gives a class; under the SINCE shape a null `since` is reported with the Frame null message, and
// the result is null or 0 instead of a motion value.
TARQ_CSHARP_EXPORT void* CSharp_Hand_Translation(void* object, void* since);
TARQ_CSHARP_EXPORT void* CSharp_Hand_RotationAxis(void* object, void* since);
TARQ_CSHARP_EXPORT void* CSharp_Hand_RotationMatrix(void* object, void* since);
TARQ_CSHARP_EXPORT float CSharp_Hand_RotationAngle__SWIG_0(void* object, void* since);
TARQ_CSHARP_EXPORT float CSharp_Hand_ScaleFactor(void* object, void* since);
TARQ_CSHARP_EXPORT float CSharp_Hand_TranslationProbability(void* object, void* since);
TARQ_CSHARP_EXPORT float CSharp_Hand_RotationProbability(void* object, void* since);
TARQ_CSHARP_EXPORT float CSharp_Hand_ScaleProbability(void* object, void* since);
// Under ROTATION_ANGLE_ABOUT `since` is checked before `axis`, so when both are null only the
// Frame is reported; either null gives 0.0f.
TARQ_CSHARP_EXPORT float CSharp_Hand_RotationAngle__SWIG_1(void* object, void* since, void* axis);

// Arm.
TARQ_CSHARP_EXPORT void* CSharp_new_Arm();
// Arm's ElbowPosition_get, WristPosition_get and Basis_get are object properties, each returning a
// new heap copy under the OBJECT shape.
TARQ_CSHARP_EXPORT void CSharp_delete_Arm(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Arm_SWIGUpcast(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_Arm_Equals(void* object, void* other);
TARQ_CSHARP_EXPORT char* CSharp_Arm_ToString(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Arm_Invalid_get();
TARQ_CSHARP_EXPORT float CSharp_Arm_Width_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Arm_Center_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Arm_Direction_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Arm_ElbowPosition_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Arm_WristPosition_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Arm_Basis_get(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_Arm_IsValid_get(void* object);

// Frame: its parts (construction, text and serialisation are declared in csharp/Exports.h).
TARQ_CSHARP_EXPORT void* CSharp_Frame_SWIGUpcast(void* object);
// Under the EQUALS shape a null `other` is reported as a null Frame and the answer is 0.
TARQ_CSHARP_EXPORT uint32_t CSharp_Frame_Equals(void* object, void* other);
TARQ_CSHARP_EXPORT void* CSharp_Frame_Invalid_get();
TARQ_CSHARP_EXPORT void* CSharp_Frame_Hand(void* object, int id);
TARQ_CSHARP_EXPORT void* CSharp_Frame_Pointable(void* object, int id);
TARQ_CSHARP_EXPORT void* CSharp_Frame_Finger(void* object, int id);
TARQ_CSHARP_EXPORT void* CSharp_Frame_Tool(void* object, int id);
TARQ_CSHARP_EXPORT void* CSharp_Frame_Gesture(void* object, int id);
// The two Gestures overloads differ by the `since` handle: __SWIG_1 takes an earlier frame,
// __SWIG_0 none.
TARQ_CSHARP_EXPORT void* CSharp_Frame_Gestures__SWIG_0(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Frame_Gestures__SWIG_1(void* object, void* since);
// Id and Timestamp cross as 64-bit signed integers, wider than the int ids of hands and
// pointables.
TARQ_CSHARP_EXPORT int64_t CSharp_Frame_Id_get(void* object);
TARQ_CSHARP_EXPORT int64_t CSharp_Frame_Timestamp_get(void* object);
TARQ_CSHARP_EXPORT float CSharp_Frame_CurrentFramesPerSecond_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Frame_Pointables_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Frame_Fingers_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Frame_Tools_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Frame_Hands_get(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_Frame_IsValid_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Frame_InteractionBox_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Frame_Images_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_Frame_TrackedQuad_get(void* object);
// These are the same motion heads as Hand's, with the Frame itself as `object`.
TARQ_CSHARP_EXPORT void* CSharp_Frame_Translation(void* object, void* since);
TARQ_CSHARP_EXPORT void* CSharp_Frame_RotationAxis(void* object, void* since);
TARQ_CSHARP_EXPORT void* CSharp_Frame_RotationMatrix(void* object, void* since);
TARQ_CSHARP_EXPORT float CSharp_Frame_RotationAngle__SWIG_0(void* object, void* since);
TARQ_CSHARP_EXPORT float CSharp_Frame_ScaleFactor(void* object, void* since);
TARQ_CSHARP_EXPORT float CSharp_Frame_TranslationProbability(void* object, void* since);
TARQ_CSHARP_EXPORT float CSharp_Frame_RotationProbability(void* object, void* since);
TARQ_CSHARP_EXPORT float CSharp_Frame_ScaleProbability(void* object, void* since);
TARQ_CSHARP_EXPORT float CSharp_Frame_RotationAngle__SWIG_1(void* object, void* since, void* axis);

// PointableList.
TARQ_CSHARP_EXPORT void* CSharp_new_PointableList();
// PointableList's new, delete, upcast, indexer, Count_get and IsEmpty_get are the six lines
// TARQ_CSHARP_LIST gives every list; that shape's upcast goes to Interface.
TARQ_CSHARP_EXPORT void CSharp_delete_PointableList(void* object);
TARQ_CSHARP_EXPORT void* CSharp_PointableList_SWIGUpcast(void* object);
// The LIST_GET shape returns a new heap copy of the element at `index` on every call, so reading
// the same index twice gives two objects to delete.
TARQ_CSHARP_EXPORT void* CSharp_PointableList__operator_get(void* object, int index);
TARQ_CSHARP_EXPORT int CSharp_PointableList_Count_get(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_PointableList_IsEmpty_get(void* object);
// Leftmost, Rightmost and Frontmost are the TARQ_CSHARP_LIST_SELECTION lines; each returns a new
// heap copy of the chosen element.
TARQ_CSHARP_EXPORT void* CSharp_PointableList_Leftmost_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_PointableList_Rightmost_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_PointableList_Frontmost_get(void* object);
// The three Append overloads share one head. Under LIST_APPEND a null `other` is reported with the
// null message of the appended class and gives null; otherwise the result is the list itself,
// which must not be deleted separately.
TARQ_CSHARP_EXPORT void* CSharp_PointableList_Append__SWIG_0(void* object, void* other);
TARQ_CSHARP_EXPORT void* CSharp_PointableList_Append__SWIG_1(void* object, void* other);
TARQ_CSHARP_EXPORT void* CSharp_PointableList_Append__SWIG_2(void* object, void* other);
TARQ_CSHARP_EXPORT void* CSharp_PointableList_Extended(void* object);

// FingerList.
TARQ_CSHARP_EXPORT void* CSharp_new_FingerList();
TARQ_CSHARP_EXPORT void CSharp_delete_FingerList(void* object);
TARQ_CSHARP_EXPORT void* CSharp_FingerList_SWIGUpcast(void* object);
TARQ_CSHARP_EXPORT void* CSharp_FingerList__operator_get(void* object, int index);
TARQ_CSHARP_EXPORT int CSharp_FingerList_Count_get(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_FingerList_IsEmpty_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_FingerList_Leftmost_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_FingerList_Rightmost_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_FingerList_Frontmost_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_FingerList_Append(void* object, void* other);
TARQ_CSHARP_EXPORT void* CSharp_FingerList_Extended(void* object);
// FingerType takes one int, which reaches the member unchanged under the METHOD_WITH shape, as
// with the Finger lookups above.
TARQ_CSHARP_EXPORT void* CSharp_FingerList_FingerType(void* object, int type);

// ToolList.
TARQ_CSHARP_EXPORT void* CSharp_new_ToolList();
// ToolList has the list set, the selections and one Append, but no Extended.
TARQ_CSHARP_EXPORT void CSharp_delete_ToolList(void* object);
TARQ_CSHARP_EXPORT void* CSharp_ToolList_SWIGUpcast(void* object);
TARQ_CSHARP_EXPORT void* CSharp_ToolList__operator_get(void* object, int index);
TARQ_CSHARP_EXPORT int CSharp_ToolList_Count_get(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_ToolList_IsEmpty_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_ToolList_Leftmost_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_ToolList_Rightmost_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_ToolList_Frontmost_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_ToolList_Append(void* object, void* other);

// HandList.
TARQ_CSHARP_EXPORT void* CSharp_new_HandList();
// HandList has the same set as ToolList; its Append result is the list itself, like every
// LIST_APPEND head here.
TARQ_CSHARP_EXPORT void CSharp_delete_HandList(void* object);
TARQ_CSHARP_EXPORT void* CSharp_HandList_SWIGUpcast(void* object);
TARQ_CSHARP_EXPORT void* CSharp_HandList__operator_get(void* object, int index);
TARQ_CSHARP_EXPORT int CSharp_HandList_Count_get(void* object);
TARQ_CSHARP_EXPORT uint32_t CSharp_HandList_IsEmpty_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_HandList_Leftmost_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_HandList_Rightmost_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_HandList_Frontmost_get(void* object);
TARQ_CSHARP_EXPORT void* CSharp_HandList_Append(void* object, void* other);
