// The entry points of libTarqCSharp that the C# test programs call, declared once for all of them
// (each program is compiled together with this file).

using System;
using System.Runtime.InteropServices;

static class Native {
  const string Library = "TarqCSharp";

  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  public delegate void ExceptionDelegate(string message);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  public delegate void ArgumentExceptionDelegate(string message, string parameter);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  public delegate string StringDelegate(IntPtr text);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  public delegate void ListenerDelegate(IntPtr controller);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void SWIGRegisterExceptionCallbacks_Tarq(
      ExceptionDelegate application, ExceptionDelegate arithmetic, ExceptionDelegate divideByZero,
      ExceptionDelegate indexOutOfRange, ExceptionDelegate invalidCast, ExceptionDelegate invalidOperation,
      ExceptionDelegate io, ExceptionDelegate nullReference, ExceptionDelegate outOfMemory,
      ExceptionDelegate overflow, ExceptionDelegate system);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void SWIGRegisterExceptionArgumentCallbacks_Tarq(
      ArgumentExceptionDelegate argument, ArgumentExceptionDelegate argumentNull,
      ArgumentExceptionDelegate argumentOutOfRange);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void SWIGRegisterStringCallback_Tarq(StringDelegate callback);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_new_Listener();
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_Listener(IntPtr listener);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_Listener_director_connect(
      IntPtr listener, ListenerDelegate onInit, ListenerDelegate onConnect, ListenerDelegate onDisconnect,
      ListenerDelegate onExit, ListenerDelegate onFrame, ListenerDelegate onFocusGained,
      ListenerDelegate onFocusLost, ListenerDelegate onServiceConnect, ListenerDelegate onServiceDisconnect,
      ListenerDelegate onDeviceChange, ListenerDelegate onImages);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_new_Controller__SWIG_1(IntPtr listener);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_Controller(IntPtr controller);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern uint CSharp_Controller_AddListener(IntPtr controller, IntPtr listener);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern uint CSharp_Controller_RemoveListener(IntPtr controller, IntPtr listener);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_new_Frame();
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_Frame(IntPtr frame);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern string CSharp_Frame_ToString(IntPtr frame);

  // Controller beyond construction and listeners.
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Controller_Frame__SWIG_0(IntPtr controller, int history);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Controller_Frame__SWIG_1(IntPtr controller);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_Controller_SetPolicy(IntPtr controller, int flag);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern uint CSharp_Controller_IsPolicySet(IntPtr controller, int flag);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_Controller_EnableGesture__SWIG_1(IntPtr controller, int type);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern uint CSharp_Controller_IsGestureEnabled(IntPtr controller, int type);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern uint CSharp_Controller_IsConnected_get(IntPtr controller);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Controller_Config_get(IntPtr controller);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Controller_Devices_get(IntPtr controller);

  // Frame.
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern uint CSharp_Frame_IsValid_get(IntPtr frame);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern long CSharp_Frame_Id_get(IntPtr frame);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern long CSharp_Frame_Timestamp_get(IntPtr frame);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern uint CSharp_Frame_Equals(IntPtr frame, IntPtr other);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Frame_Hands_get(IntPtr frame);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Frame_Hand(IntPtr frame, int id);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Frame_Fingers_get(IntPtr frame);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Frame_Gestures__SWIG_0(IntPtr frame);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Frame_InteractionBox_get(IntPtr frame);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Frame_Images_get(IntPtr frame);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern uint CSharp_Frame_SerializeLength_get(IntPtr frame);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_Frame_SerializeWithArg(IntPtr frame, byte[] buffer);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_Frame_DeserializeWithLength(IntPtr frame, byte[] data, uint length);

  // Hands, arms, fingers, bones.
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_HandList_Count_get(IntPtr list);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_HandList__operator_get(IntPtr list, int index);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_HandList(IntPtr list);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_Hand_Id_get(IntPtr hand);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern uint CSharp_Hand_IsLeft_get(IntPtr hand);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_Hand_PalmWidth_get(IntPtr hand);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_Hand_Confidence_get(IntPtr hand);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Hand_PalmPosition_get(IntPtr hand);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Hand_Arm_get(IntPtr hand);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Hand_Fingers_get(IntPtr hand);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Hand_Frame_get(IntPtr hand);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_Hand(IntPtr hand);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_Arm_Width_get(IntPtr arm);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Arm_WristPosition_get(IntPtr arm);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_Arm(IntPtr arm);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_FingerList_Count_get(IntPtr list);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_FingerList__operator_get(IntPtr list, int index);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_FingerList(IntPtr list);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Finger_SWIGUpcast(IntPtr finger);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_Finger_Type_get(IntPtr finger);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Finger_Bone(IntPtr finger, int type);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Finger_JointPosition(IntPtr finger, int joint);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_Finger(IntPtr finger);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_Pointable_Id_get(IntPtr pointable);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_Pointable_Width_get(IntPtr pointable);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_Pointable_Length_get(IntPtr pointable);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Pointable_TipPosition_get(IntPtr pointable);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_Pointable(IntPtr pointable);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_Bone_Type_get(IntPtr bone);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_Bone_Length_get(IntPtr bone);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Bone_PrevJoint_get(IntPtr bone);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Bone_NextJoint_get(IntPtr bone);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_Bone(IntPtr bone);

  // Vectors.
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_new_Vector__SWIG_1(float x, float y, float z);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_Vector_x_get(IntPtr vector);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_Vector_y_get(IntPtr vector);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_Vector_z_get(IntPtr vector);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_Vector(IntPtr vector);

  // Gestures.
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_GestureList_Count_get(IntPtr list);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_GestureList__operator_get(IntPtr list, int index);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_GestureList(IntPtr list);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_Gesture_Type_get(IntPtr gesture);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_Gesture(IntPtr gesture);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_CircleGesture_ClassType();
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_new_CircleGesture__SWIG_1(IntPtr gesture);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_CircleGesture_Radius_get(IntPtr circle);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_CircleGesture_Pointable_get(IntPtr circle);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_CircleGesture(IntPtr circle);

  // Interaction box.
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_InteractionBox_Center_get(IntPtr box);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_InteractionBox_Width_get(IntPtr box);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_InteractionBox_Height_get(IntPtr box);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_InteractionBox_Depth_get(IntPtr box);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_InteractionBox_NormalizePoint__SWIG_1(IntPtr box, IntPtr position);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_InteractionBox_DenormalizePoint(IntPtr box, IntPtr position);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_InteractionBox(IntPtr box);

  // Configuration.
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_Config_Type(IntPtr config, string key);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_Config_GetFloat(IntPtr config, string key);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern uint CSharp_Config_SetFloat(IntPtr config, string key, float value);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern string CSharp_Config_GetString(IntPtr config, string key);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern uint CSharp_Config_Save(IntPtr config);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_Config(IntPtr config);

  // Devices.
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_DeviceList_Count_get(IntPtr list);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_DeviceList__operator_get(IntPtr list, int index);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_DeviceList(IntPtr list);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern string CSharp_Device_SerialNumber_get(IntPtr device);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Device_Invalid_get();
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_Device_HorizontalViewAngle_get(IntPtr device);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_Device_Range_get(IntPtr device);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern float CSharp_Device_Baseline_get(IntPtr device);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern uint CSharp_Device_IsStreaming_get(IntPtr device);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_Device(IntPtr device);

  // Images.
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_ImageList_Count_get(IntPtr list);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_ImageList__operator_get(IntPtr list, int index);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_ImageList(IntPtr list);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_Image_Id_get(IntPtr image);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_Image_Width_get(IntPtr image);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_Image_Height_get(IntPtr image);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_Image_BytesPerPixel_get(IntPtr image);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Image_DataPointer(IntPtr image);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Image_DistortionPointer(IntPtr image);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_Image_DistortionWidth_get(IntPtr image);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern int CSharp_Image_DistortionHeight_get(IntPtr image);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Image_Rectify(IntPtr image, IntPtr position);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr CSharp_Image_Warp(IntPtr image, IntPtr ray);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_Image(IntPtr image);
}
