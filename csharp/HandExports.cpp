// Hand and Arm exports.

#include "csharp/ExportTable.h"
#include "csharp/ExportsA.h"

using namespace Tarq::CSharp;

// ---- Hand

TARQ_CSHARP_NEW(Hand, CSharp_new_Hand)
TARQ_CSHARP_VALUE_HANDLE(TARQ_CSHARP_DEFINE, Hand, Interface)
TARQ_CSHARP_METHOD_WITH(Hand, Pointable, pointable, int, int32_t)
TARQ_CSHARP_METHOD_WITH(Hand, Finger, finger, int, int32_t)
TARQ_CSHARP_METHOD_WITH(Hand, Tool, tool, int, int32_t)
TARQ_CSHARP_PROPERTY(Hand, Id, id)
TARQ_CSHARP_PROPERTY(Hand, Pointables, pointables)
TARQ_CSHARP_PROPERTY(Hand, Fingers, fingers)
TARQ_CSHARP_PROPERTY(Hand, Tools, tools)
TARQ_CSHARP_PROPERTY(Hand, PalmPosition, palmPosition)
TARQ_CSHARP_PROPERTY(Hand, PalmVelocity, palmVelocity)
TARQ_CSHARP_PROPERTY(Hand, PalmNormal, palmNormal)
TARQ_CSHARP_PROPERTY(Hand, Direction, direction)
TARQ_CSHARP_PROPERTY(Hand, SphereCenter, sphereCenter)
TARQ_CSHARP_PROPERTY(Hand, StabilizedPalmPosition, stabilizedPalmPosition)
TARQ_CSHARP_PROPERTY(Hand, WristPosition, wristPosition)
TARQ_CSHARP_PROPERTY(Hand, Basis, basis)
TARQ_CSHARP_PROPERTY(Hand, SphereRadius, sphereRadius)
TARQ_CSHARP_PROPERTY(Hand, GrabStrength, grabStrength)
TARQ_CSHARP_PROPERTY(Hand, PinchStrength, pinchStrength)
TARQ_CSHARP_PROPERTY(Hand, PalmWidth, palmWidth)
TARQ_CSHARP_PROPERTY(Hand, TimeVisible, timeVisible)
TARQ_CSHARP_PROPERTY(Hand, Confidence, confidence)
TARQ_CSHARP_PROPERTY(Hand, IsLeft, isLeft)
TARQ_CSHARP_PROPERTY(Hand, IsRight, isRight)
TARQ_CSHARP_PROPERTY(Hand, Frame, frame)
TARQ_CSHARP_PROPERTY(Hand, Arm, arm)
TARQ_CSHARP_MOTION(TARQ_CSHARP_DEFINE, Hand)

// ---- Arm

TARQ_CSHARP_NEW(Arm, CSharp_new_Arm)
TARQ_CSHARP_VALUE_HANDLE(TARQ_CSHARP_DEFINE, Arm, Interface)
TARQ_CSHARP_PROPERTY(Arm, Width, width)
TARQ_CSHARP_PROPERTY(Arm, Center, center)
TARQ_CSHARP_PROPERTY(Arm, Direction, direction)
TARQ_CSHARP_PROPERTY(Arm, ElbowPosition, elbowPosition)
TARQ_CSHARP_PROPERTY(Arm, WristPosition, wristPosition)
TARQ_CSHARP_PROPERTY(Arm, Basis, basis)
