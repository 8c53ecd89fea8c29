// A C# application on libTarqCSharp: registers its callbacks, creates a controller with a
// listener, waits for the listener to hear the service, a streaming device and frames (on a
// library thread), checks a null argument and a text result, then removes and deletes its
// listener. Exits 0 when all of that happened, 1 otherwise.

using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;

static class Native {
  const string Library = "TarqCSharp";

  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  public delegate void ExceptionDelegate(string message);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  public delegate void ArgumentExceptionDelegate(string message, string parameter);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  public delegate string StringDelegate(string text);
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
}

static class LibC {
  [DllImport("libc", CallingConvention = CallingConvention.Cdecl)]
  public static extern void exit(int status);
}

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
        return text;
      } catch (Exception) {
        return null;
      }
    };
    var e = exceptionDelegates;
    Native.SWIGRegisterExceptionCallbacks_Tarq(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10]);
    Native.SWIGRegisterExceptionArgumentCallbacks_Tarq(argumentDelegates[0], argumentDelegates[1], argumentDelegates[2]);
    Native.SWIGRegisterStringCallback_Tarq(stringDelegate);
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
    Console.Out.Flush();
    // Mono's own shutdown waits forever to suspend the library's threads that once ran a
    // delegate and still live (the process-wide dispatch threads outlive the last controller),
    // so the client ends the process through the C library, which runs the native exit handlers.
    LibC.exit(failures == 0 ? 0 : 1);
    return 1;
  }
}
