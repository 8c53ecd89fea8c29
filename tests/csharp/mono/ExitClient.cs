// A C# application that ends through Environment.Exit once its listener has heard frames on the
// library's threads: registers its callbacks, creates a controller with a listener, waits for
// frames, deletes its listener and controller and calls Environment.Exit(0), whose shutdown of
// the runtime must then end the process. Exits 1 when no frame arrived in time.

using System;
using System.Runtime.InteropServices;
using System.Threading;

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
  public static extern uint CSharp_Controller_RemoveListener(IntPtr controller, IntPtr listener);
}

static class ExitClient {
  // The library keeps only the native entry points: the delegates must stay reachable for as long
  // as it may call them.
  static Native.ExceptionDelegate exceptionDelegate;
  static Native.ArgumentExceptionDelegate argumentDelegate;
  static Native.StringDelegate stringDelegate;
  static Native.ListenerDelegate quiet;
  static Native.ListenerDelegate frameDelegate;

  static readonly object gate = new object();
  static int frames;

  static void Frame(IntPtr controller) {
    // A managed exception must never unwind into the library's thread.
    try {
      lock (gate) {
        frames++;
        Monitor.PulseAll(gate);
      }
    } catch (Exception error) {
      Console.Error.WriteLine("listener callback failed: " + error);
    }
  }

  static bool WaitForFrames(int count) {
    DateTime end = DateTime.UtcNow + TimeSpan.FromSeconds(20);
    lock (gate) {
      while (frames < count) {
        TimeSpan left = end - DateTime.UtcNow;
        if (left <= TimeSpan.Zero || !Monitor.Wait(gate, left) && frames < count)
          return frames >= count;
      }
      return true;
    }
  }

  static int Main() {
    exceptionDelegate = message => Console.Error.WriteLine("exception: " + message);
    argumentDelegate = (message, parameter) => Console.Error.WriteLine("argument exception: " + message);
    stringDelegate = text => text == IntPtr.Zero ? null : Marshal.PtrToStringAnsi(text);
    var e = exceptionDelegate;
    Native.SWIGRegisterExceptionCallbacks_Tarq(e, e, e, e, e, e, e, e, e, e, e);
    Native.SWIGRegisterExceptionArgumentCallbacks_Tarq(argumentDelegate, argumentDelegate, argumentDelegate);
    Native.SWIGRegisterStringCallback_Tarq(stringDelegate);

    quiet = address => { };
    frameDelegate = Frame;
    IntPtr listener = Native.CSharp_new_Listener();
    var q = quiet;
    // Every callback but onFrame is heard and ignored, so that the session's thread runs a
    // delegate too (onServiceConnect).
    Native.CSharp_Listener_director_connect(listener, q, q, q, q, frameDelegate, q, q, q, q, q, q);
    IntPtr controller = Native.CSharp_new_Controller__SWIG_1(listener);
    if (!WaitForFrames(5)) {
      Console.WriteLine("no frames");
      return 1;
    }
    Native.CSharp_Controller_RemoveListener(controller, listener);
    Native.CSharp_delete_Listener(listener);
    Native.CSharp_delete_Controller(controller);
    Console.WriteLine("exiting after " + frames + " frames");
    Environment.Exit(0);
    return 1;
  }
}
