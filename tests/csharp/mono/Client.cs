// A C# application on libTarqCSharp, walking the road an application takes: registers its
// callbacks, creates a controller with a listener, hears the service, a streaming device and
// frames (on a library thread), then reads a frame's hands, arms, fingers and bones, a circle
// gesture, the interaction box, the service's settings (read, changed, saved), the devices, the
// camera images with their distortion maps, and a frame serialised and read back; each checked
// against what the service emulator sends (its synthetic scene, its device and its settings).
// Finally it removes and deletes its listener, deletes its controller and returns from Main: 0
// when every check held, 1 otherwise. The images are read only when the client is given --images.

using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

static class Client {
  static readonly string[] CallbackNames = {
    "onInit", "onConnect", "onDisconnect", "onExit", "onFrame", "onFocusGained", "onFocusLost",
    "onServiceConnect", "onServiceDisconnect", "onDeviceChange", "onImages"
  };
  const int OnInit = 0, OnConnect = 1, OnExit = 3, OnFrame = 4, OnServiceConnect = 7;
  static readonly TimeSpan Watchdog = TimeSpan.FromSeconds(20);

  // The library keeps only the native entry points: the delegates must stay reachable for as long
  // as it may call them.
  static Native.ExceptionDelegate[] exceptionDelegates;
  static Native.ArgumentExceptionDelegate[] argumentDelegates;
  static Native.StringDelegate stringDelegate;
  static Native.ListenerDelegate[] listenerDelegates;

  static readonly object gate = new object();
  static readonly int[] heard = new int[11];
  static readonly List<string> reports = new List<string>();
  static int mainThread;
  static int frameThread = -1;
  static IntPtr lastController = IntPtr.Zero;

  static void Heard(int callback, IntPtr controller) {
    // A managed exception must never unwind into the library's thread.
    try {
      lock (gate) {
        heard[callback]++;
        lastController = controller;
        if (callback == OnFrame)
          frameThread = Thread.CurrentThread.ManagedThreadId;
        Monitor.PulseAll(gate);
      }
    } catch (Exception error) {
      Console.Error.WriteLine("listener callback failed: " + error);
    }
  }

  static void Report(string what) {
    try {
      lock (gate) {
        reports.Add(what);
      }
    } catch (Exception error) {
      Console.Error.WriteLine("report failed: " + error);
    }
  }

  static void Register() {
    exceptionDelegates = new Native.ExceptionDelegate[11];
    for (int i = 0; i < 11; i++) {
      int entry = i;
      exceptionDelegates[i] = message => Report("exception " + entry + ": " + message);
    }
    argumentDelegates = new Native.ArgumentExceptionDelegate[3];
    for (int i = 0; i < 3; i++) {
      int entry = i;
      argumentDelegates[i] = (message, parameter) => Report("argument " + entry + ": " + message);
    }
    stringDelegate = text => {
      try {
        return TextOf(text);
      } catch (Exception) {
        return null;
      }
    };
    var e = exceptionDelegates;
    Native.SWIGRegisterExceptionCallbacks_Tarq(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10]);
    Native.SWIGRegisterExceptionArgumentCallbacks_Tarq(argumentDelegates[0], argumentDelegates[1], argumentDelegates[2]);
    Native.SWIGRegisterStringCallback_Tarq(stringDelegate);
  }

  // Mono's own conversion of a native string argument takes UTF-8 and fails fatally on any other
  // byte sequence, such as the invalid device's one-byte serial number 0xFF. The text therefore
  // arrives as bytes: UTF-8 when it is valid UTF-8, otherwise one character per byte (ISO-8859-1).
  static readonly Encoding strictUtf8 = new UTF8Encoding(false, true);
  static string TextOf(IntPtr text) {
    if (text == IntPtr.Zero) {
      return null;
    }
    int length = 0;
    while (Marshal.ReadByte(text, length) != 0) {
      length++;
    }
    var bytes = new byte[length];
    Marshal.Copy(text, bytes, 0, length);
    try {
      return strictUtf8.GetString(bytes);
    } catch (ArgumentException) {
      return Encoding.GetEncoding(28591).GetString(bytes);
    }
  }

  static bool WaitFor(int callback, int count) {
    DateTime end = DateTime.UtcNow + Watchdog;
    lock (gate) {
      while (heard[callback] < count) {
        TimeSpan left = end - DateTime.UtcNow;
        if (left <= TimeSpan.Zero || !Monitor.Wait(gate, left) && heard[callback] < count)
          return heard[callback] >= count;
      }
      return true;
    }
  }

  static int failures = 0;
  static void Check(bool condition, string what) {
    Console.WriteLine((condition ? "ok: " : "FAILED: ") + what);
    if (!condition)
      failures++;
  }

  static bool Near(double actual, double expected, double tolerance = 1e-4) {
    return Math.Abs(actual - expected) <= tolerance;
  }

  struct Vec {
    public float X, Y, Z;
    public override string ToString() { return "(" + X + ", " + Y + ", " + Z + ")"; }
  }

  // A vector result: read through the field exports, then freed.
  static Vec Take(IntPtr vector) {
    var v = new Vec();
    if (vector == IntPtr.Zero) {
      v.X = v.Y = v.Z = float.NaN;
      return v;
    }
    v.X = Native.CSharp_Vector_x_get(vector);
    v.Y = Native.CSharp_Vector_y_get(vector);
    v.Z = Native.CSharp_Vector_z_get(vector);
    Native.CSharp_delete_Vector(vector);
    return v;
  }

  static bool Near(Vec a, Vec b, double tolerance = 1e-3) {
    return Near(a.X, b.X, tolerance) && Near(a.Y, b.Y, tolerance) && Near(a.Z, b.Z, tolerance);
  }

  // Re-evaluates `condition` at every new frame until it holds; false at the watchdog.
  static bool UntilFrame(Func<bool> condition) {
    DateTime end = DateTime.UtcNow + Watchdog;
    for (;;) {
      int seen;
      lock (gate) {
        seen = heard[OnFrame];
      }
      if (condition())
        return true;
      lock (gate) {
        while (heard[OnFrame] == seen) {
          TimeSpan left = end - DateTime.UtcNow;
          if (left <= TimeSpan.Zero)
            return false;
          Monitor.Wait(gate, left);
        }
      }
    }
  }

  // What the emulator's synthetic scene puts into every frame.
  static readonly float[] FingerLength = { 50, 70, 78, 72, 58 };
  static readonly float[] FingerWidth = { 20, 18, 17.5f, 16.5f, 15 };

  // Hands, arms, fingers and bones of the newest frame.
  static void ReadHands(IntPtr controller) {
    IntPtr frame = Native.CSharp_Controller_Frame__SWIG_1(controller);
    IntPtr same = Native.CSharp_Controller_Frame__SWIG_0(controller, 0);
    Check(Native.CSharp_Frame_IsValid_get(frame) == 1 && Native.CSharp_Frame_Id_get(frame) > 0, "the newest frame is valid");
    long id = Native.CSharp_Frame_Id_get(frame);
    Check(id != Native.CSharp_Frame_Id_get(same) || Native.CSharp_Frame_Equals(frame, same) == 1,
          "frame(0) and the default frame are the same frame");
    Native.CSharp_delete_Frame(same);

    IntPtr hands = Native.CSharp_Frame_Hands_get(frame);
    int handCount = Native.CSharp_HandList_Count_get(hands);
    Check(handCount == 2, "two hands, as the emulator's scene has");
    for (int h = 0; h < handCount; h++) {
      IntPtr hand = Native.CSharp_HandList__operator_get(hands, h);
      int handId = Native.CSharp_Hand_Id_get(hand);
      string what = "hand " + handId;
      Check(handId == h + 1, what + ": ids 1 and 2 in order");
      Check(Native.CSharp_Hand_IsLeft_get(hand) == (handId == 1 ? 1u : 0u), what + ": the first hand is the left one");
      Check(Near(Native.CSharp_Hand_PalmWidth_get(hand), 85) && Near(Native.CSharp_Hand_Confidence_get(hand), 0.9),
            what + ": palm width 85 and confidence 0.9");
      Vec palm = Take(Native.CSharp_Hand_PalmPosition_get(hand));
      Check(palm.Y >= 159 && palm.Y <= 241 && Math.Abs(palm.Z) <= 31, what + ": palm " + palm + " above the device");
      IntPtr handFrame = Native.CSharp_Hand_Frame_get(hand);
      Check(Native.CSharp_Frame_Id_get(handFrame) == id, what + ": belongs to its frame");
      Native.CSharp_delete_Frame(handFrame);

      IntPtr arm = Native.CSharp_Hand_Arm_get(hand);
      Vec wrist = Take(Native.CSharp_Arm_WristPosition_get(arm));
      Check(Near(Native.CSharp_Arm_Width_get(arm), 60), what + ": arm width 60");
      Check(Near(Math.Sqrt((wrist.X - palm.X) * (wrist.X - palm.X) + (wrist.Y - palm.Y) * (wrist.Y - palm.Y) +
                           (wrist.Z - palm.Z) * (wrist.Z - palm.Z)), 60, 0.01),
            what + ": the wrist lies 60 mm behind the palm");
      Native.CSharp_delete_Arm(arm);

      IntPtr fingers = Native.CSharp_Hand_Fingers_get(hand);
      int fingerCount = Native.CSharp_FingerList_Count_get(fingers);
      Check(fingerCount == 5, what + ": five fingers");
      for (int f = 0; f < fingerCount; f++) {
        IntPtr finger = Native.CSharp_FingerList__operator_get(fingers, f);
        IntPtr pointable = Native.CSharp_Finger_SWIGUpcast(finger);
        int type = Native.CSharp_Finger_Type_get(finger);
        string fingerWhat = what + " finger " + f;
        Check(type == f && Native.CSharp_Pointable_Id_get(pointable) == handId * 10 + f, fingerWhat + ": type and id");
        Check(Near(Native.CSharp_Pointable_Width_get(pointable), FingerWidth[f]) &&
              Near(Native.CSharp_Pointable_Length_get(pointable), FingerLength[f]),
              fingerWhat + ": width and length of the scene");
        Vec tip = Take(Native.CSharp_Pointable_TipPosition_get(pointable));
        double boneLengths = 0;
        Vec previousEnd = new Vec();
        bool chained = true;
        for (int b = 0; b < 4; b++) {
          IntPtr bone = Native.CSharp_Finger_Bone(finger, b);
          chained &= Native.CSharp_Bone_Type_get(bone) == b;
          Vec start = Take(Native.CSharp_Bone_PrevJoint_get(bone));
          Vec end = Take(Native.CSharp_Bone_NextJoint_get(bone));
          chained &= b == 0 || Near(start, previousEnd);
          previousEnd = end;
          boneLengths += Native.CSharp_Bone_Length_get(bone);
          Native.CSharp_delete_Bone(bone);
        }
        Check(chained, fingerWhat + ": four bones in order, each starting where the last ended");
        Check(Near(previousEnd, tip) && Near(Take(Native.CSharp_Finger_JointPosition(finger, 3)), tip),
              fingerWhat + ": the last bone and the tip joint end at the tip");
        // Knuckle to tip is the finger's length in the scene (the thumb's knuckle sits on the palm).
        Check(boneLengths > FingerLength[f], fingerWhat + ": the bones are longer together than knuckle to tip");
        Native.CSharp_delete_Finger(finger);
      }
      Native.CSharp_delete_FingerList(fingers);
      Native.CSharp_delete_Hand(hand);
    }
    Native.CSharp_delete_HandList(hands);
    Native.CSharp_delete_Frame(frame);
  }

  // The scene draws a circle with the first hand's index finger now and then: radius 25.
  static void ReadGesture(IntPtr controller) {
    Native.CSharp_Controller_EnableGesture__SWIG_1(controller, Native.CSharp_CircleGesture_ClassType());
    Check(Native.CSharp_Controller_IsGestureEnabled(controller, 4) == 1, "circle gestures enabled");
    bool seen = UntilFrame(() => {
      IntPtr frame = Native.CSharp_Controller_Frame__SWIG_1(controller);
      IntPtr gestures = Native.CSharp_Frame_Gestures__SWIG_0(frame);
      bool found = false;
      for (int i = 0; i < Native.CSharp_GestureList_Count_get(gestures) && !found; i++) {
        IntPtr gesture = Native.CSharp_GestureList__operator_get(gestures, i);
        if (Native.CSharp_Gesture_Type_get(gesture) == 4) {
          found = true;
          IntPtr circle = Native.CSharp_new_CircleGesture__SWIG_1(gesture);
          IntPtr pointable = Native.CSharp_CircleGesture_Pointable_get(circle);
          Check(Near(Native.CSharp_CircleGesture_Radius_get(circle), 25), "the circle's radius is the scene's");
          Check(Native.CSharp_Pointable_Id_get(pointable) == 11, "the circle is drawn by the left index finger");
          Native.CSharp_delete_Pointable(pointable);
          Native.CSharp_delete_CircleGesture(circle);
        }
        Native.CSharp_delete_Gesture(gesture);
      }
      Native.CSharp_delete_GestureList(gestures);
      Native.CSharp_delete_Frame(frame);
      return found;
    });
    Check(seen, "a circle gesture arrived");
  }

  static void ReadInteractionBox(IntPtr controller) {
    IntPtr frame = Native.CSharp_Controller_Frame__SWIG_1(controller);
    IntPtr box = Native.CSharp_Frame_InteractionBox_get(frame);
    Vec center = Take(Native.CSharp_InteractionBox_Center_get(box));
    Check(Near(center, new Vec { X = 0, Y = 200, Z = 0 }), "the box is centred at (0, 200, 0)");
    Check(Near(Native.CSharp_InteractionBox_Width_get(box), 235) && Near(Native.CSharp_InteractionBox_Height_get(box), 235) &&
          Near(Native.CSharp_InteractionBox_Depth_get(box), 147), "the box measures 235 x 235 x 147");
    IntPtr corner = Native.CSharp_new_Vector__SWIG_1(117.5f, 317.5f, 73.5f);
    Vec normalized = Take(Native.CSharp_InteractionBox_NormalizePoint__SWIG_1(box, corner));
    Check(Near(normalized, new Vec { X = 1, Y = 1, Z = 1 }), "the far corner normalises to (1, 1, 1)");
    IntPtr middle = Native.CSharp_new_Vector__SWIG_1(0.5f, 0.5f, 0.5f);
    Check(Near(Take(Native.CSharp_InteractionBox_DenormalizePoint(box, middle)), center), "(0.5, 0.5, 0.5) is the centre");
    Native.CSharp_delete_Vector(corner);
    Native.CSharp_delete_Vector(middle);
    Native.CSharp_delete_InteractionBox(box);
    Native.CSharp_delete_Frame(frame);
  }

  // The emulator's settings hold the gesture defaults as doubles.
  static void ReadAndSaveConfig(IntPtr controller) {
    const string key = "Gesture.KeyTap.MinDistance";
    IntPtr config = Native.CSharp_Controller_Config_get(controller);
    Check(UntilFrame(() => Native.CSharp_Config_Type(config, key) == 6), "the service's settings arrived");
    Check(Near(Native.CSharp_Config_GetFloat(config, key), 5.0), key + " is 5 as the service sent it");
    Check(Native.CSharp_Config_GetString(config, "no such key") == "", "an absent key reads as empty text");
    Check(Native.CSharp_Config_SetFloat(config, key, 7.5f) == 1, key + " changed");
    Check(Native.CSharp_Config_Save(config) == 1, "the change saved to the service");
    Check(Near(Native.CSharp_Config_GetFloat(config, key), 7.5), key + " reads back 7.5");
    lock (gate) {
      reports.Clear();
    }
    Check(Native.CSharp_Config_GetString(config, null) == null, "a null key gives no text");
    lock (gate) {
      Check(reports.Count == 1 && reports[0] == "argument 1: null string", "the null key is reported as a null string");
    }
    Native.CSharp_delete_Config(config);
  }

  static void ReadDevices(IntPtr controller) {
    IntPtr devices = Native.CSharp_Controller_Devices_get(controller);
    Check(Native.CSharp_DeviceList_Count_get(devices) == 1, "one device listed");
    IntPtr device = Native.CSharp_DeviceList__operator_get(devices, 0);
    Check(Native.CSharp_Device_SerialNumber_get(device) == "EM0000000001", "the device's serial number");
    Check(Near(Native.CSharp_Device_HorizontalViewAngle_get(device), 2.6) && Near(Native.CSharp_Device_Range_get(device), 470) &&
          Near(Native.CSharp_Device_Baseline_get(device), 40), "the device's view angle, range and baseline");
    Check(Native.CSharp_Device_IsStreaming_get(device) == 1, "the device streams");
    Check(Native.CSharp_Device_SerialNumber_get(Native.CSharp_Device_Invalid_get()) == "\u00FF",
          "the invalid device's one-byte serial number 0xFF reads as U+00FF");
    Native.CSharp_delete_Device(device);
    Native.CSharp_delete_DeviceList(devices);
  }

  // The emulator sends two 640 x 240 one-byte images with a calibration before each frame, to a
  // client granted the images policy; the background is 16 with brighter blobs where the palms are.
  static void ReadImages(IntPtr controller) {
    Native.CSharp_Controller_SetPolicy(controller, 2);
    Check(UntilFrame(() => Native.CSharp_Controller_IsPolicySet(controller, 2) == 1), "the images policy granted");
    IntPtr frame = IntPtr.Zero;
    Check(UntilFrame(() => {
      if (frame != IntPtr.Zero)
        Native.CSharp_delete_Frame(frame);
      frame = Native.CSharp_Controller_Frame__SWIG_1(controller);
      IntPtr list = Native.CSharp_Frame_Images_get(frame);
      int count = Native.CSharp_ImageList_Count_get(list);
      Native.CSharp_delete_ImageList(list);
      return count == 2;
    }), "a frame with two images");
    IntPtr images = Native.CSharp_Frame_Images_get(frame);
    for (int i = 0; i < Native.CSharp_ImageList_Count_get(images); i++) {
      IntPtr image = Native.CSharp_ImageList__operator_get(images, i);
      string what = "image " + i;
      int width = Native.CSharp_Image_Width_get(image), height = Native.CSharp_Image_Height_get(image);
      int bytesPerPixel = Native.CSharp_Image_BytesPerPixel_get(image);
      Check(Native.CSharp_Image_Id_get(image) == i && width == 640 && height == 240 && bytesPerPixel == 1,
            what + ": camera " + i + ", 640 x 240, one byte per pixel");
      IntPtr data = Native.CSharp_Image_DataPointer(image);
      Check(data != IntPtr.Zero, what + ": pixels");
      if (data != IntPtr.Zero) {
        var pixels = new byte[width * height * bytesPerPixel];
        Marshal.Copy(data, pixels, 0, pixels.Length);
        int background = 0, bright = 0;
        foreach (byte value in pixels) {
          if (value == 16)
            background++;
          else if (value > 100)
            bright++;
        }
        Check(background > pixels.Length / 2 && bright > 0, what + ": a dark background with bright palms");
      }
      IntPtr map = Native.CSharp_Image_DistortionPointer(image);
      int mapWidth = Native.CSharp_Image_DistortionWidth_get(image), mapHeight = Native.CSharp_Image_DistortionHeight_get(image);
      Check(map != IntPtr.Zero && mapWidth == 128 && mapHeight == 64, what + ": a 128 x 64 distortion map");
      if (map != IntPtr.Zero) {
        var grid = new float[mapWidth * mapHeight];
        Marshal.Copy(map, grid, 0, grid.Length);
        // The ray straight ahead lands inside the image.
        float x = grid[(mapHeight / 2) * mapWidth + mapWidth / 2], y = grid[(mapHeight / 2) * mapWidth + mapWidth / 2 + 1];
        Check(x > 0 && x < 1 && y > 0 && y < 1, what + ": the middle ray lands inside the image");
      }
      IntPtr pixel = Native.CSharp_new_Vector__SWIG_1(320, 120, 0);
      IntPtr ray = Native.CSharp_Image_Rectify(image, pixel);
      Vec back = Take(Native.CSharp_Image_Warp(image, ray));
      Check(Near(back, new Vec { X = 320, Y = 120, Z = 0 }, 0.5), what + ": warp undoes rectify, " + back);
      Native.CSharp_delete_Vector(ray);
      Native.CSharp_delete_Vector(pixel);
      Native.CSharp_delete_Image(image);
    }
    Native.CSharp_delete_ImageList(images);
    Native.CSharp_delete_Frame(frame);
  }

  // A frame written out and read back into a new frame holds the same frame.
  static void SerializeFrame(IntPtr controller) {
    IntPtr frame = Native.CSharp_Controller_Frame__SWIG_1(controller);
    uint length = Native.CSharp_Frame_SerializeLength_get(frame);
    var bytes = new byte[length];
    Native.CSharp_Frame_SerializeWithArg(frame, bytes);
    Check(length > 100 && bytes[0] == 0x73 && bytes[1] == 0x01, "the frame serialises (" + length + " bytes)");
    IntPtr copy = Native.CSharp_new_Frame();
    Native.CSharp_Frame_DeserializeWithLength(copy, bytes, length);
    Check(Native.CSharp_Frame_Id_get(copy) == Native.CSharp_Frame_Id_get(frame) &&
          Native.CSharp_Frame_Timestamp_get(copy) == Native.CSharp_Frame_Timestamp_get(frame),
          "the frame read back has the same id and timestamp");
    Check(Native.CSharp_Frame_ToString(copy) == Native.CSharp_Frame_ToString(frame), "and the same text");
    IntPtr hand = Native.CSharp_Frame_Hand(copy, 2);
    IntPtr original = Native.CSharp_Frame_Hand(frame, 2);
    Check(Near(Take(Native.CSharp_Hand_PalmPosition_get(hand)), Take(Native.CSharp_Hand_PalmPosition_get(original)), 0),
          "and the same palms");
    Native.CSharp_delete_Hand(original);
    Native.CSharp_delete_Hand(hand);
    Native.CSharp_delete_Frame(copy);
    Native.CSharp_delete_Frame(frame);
  }

  static int Main(string[] arguments) {
    mainThread = Thread.CurrentThread.ManagedThreadId;
    Register();

    IntPtr listener = Native.CSharp_new_Listener();
    listenerDelegates = new Native.ListenerDelegate[11];
    for (int i = 0; i < 11; i++) {
      int callback = i;
      listenerDelegates[i] = address => Heard(callback, address);
    }
    var d = listenerDelegates;
    Native.CSharp_Listener_director_connect(listener, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10]);

    IntPtr controller = Native.CSharp_new_Controller__SWIG_1(listener);
    Check(controller != IntPtr.Zero, "controller created with the listener");
    lock (gate) {
      Check(heard[OnInit] == 1 && lastController == controller, "onInit heard during construction, for that controller");
    }
    Check(WaitFor(OnServiceConnect, 1), "onServiceConnect heard");
    Check(WaitFor(OnConnect, 1), "onConnect heard");
    Check(WaitFor(OnFrame, 5), "frames heard");
    lock (gate) {
      Check(frameThread != -1 && frameThread != mainThread, "frames heard on a library thread");
    }

    ReadHands(controller);
    ReadGesture(controller);
    ReadInteractionBox(controller);
    ReadAndSaveConfig(controller);
    ReadDevices(controller);
    if (Array.IndexOf(arguments, "--images") >= 0)
      ReadImages(controller);
    else
      Console.WriteLine("skipped: camera images (run with --images against a library that attaches them to frames)");
    SerializeFrame(controller);

    lock (gate) {
      reports.Clear();
    }
    Check(Native.CSharp_Controller_AddListener(controller, IntPtr.Zero) == 0, "a null listener is refused");
    lock (gate) {
      Check(reports.Contains("argument 1: Tarq::Listener & type is null"), "the null listener is reported with its text");
    }
    IntPtr frame = Native.CSharp_new_Frame();
    Check(Native.CSharp_Frame_ToString(frame) == "Invalid Frame", "text comes back through the string callback");
    Native.CSharp_delete_Frame(frame);

    Check(Native.CSharp_Controller_RemoveListener(controller, listener) == 1, "listener removed");
    lock (gate) {
      Check(heard[OnExit] == 1, "onExit heard on removal");
    }
    Native.CSharp_delete_Listener(listener);
    Native.CSharp_delete_Controller(controller);

    lock (gate) {
      for (int i = 0; i < 11; i++)
        Console.WriteLine("  " + CallbackNames[i] + ": " + heard[i]);
      foreach (string report in reports)
        Console.WriteLine("  reported " + report);
    }
    Console.WriteLine(failures == 0 ? "client done" : failures + " check(s) failed");
    // Returns like any program: with the last controller gone, no thread of the library that ran
    // a delegate is left for the runtime's shutdown to wait for.
    return failures == 0 ? 0 : 1;
  }
}
