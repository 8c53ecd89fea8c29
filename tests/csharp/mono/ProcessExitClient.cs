// A C# application that ends with its controller alive, relying on a ProcessExit handler to
// delete its listener and controller: once the library has called its delegates on the library's
// threads, the runtime's shutdown waits for those threads (returning from Main) or tries to
// suspend them (Environment.Exit), and neither ends while they are parked in the library. The
// handler runs before either, and deleting the last controller ends them.
//
// ProcessExitClient return|exit: registers its callbacks and the handler, creates a controller
// with a listener, waits for frames heard on a library thread, then ends while a frame delegate
// is running on the delivery thread (held there until the handler has begun), by returning 0
// from Main or by Environment.Exit(0). Exits 1 when no frame arrived in time on a library thread;
// the handler ends the process through Environment.FailFast when removing the listener failed or
// did not wait for the running delegate.

using System;
using System.Diagnostics;
using System.Runtime.InteropServices;
using System.Threading;

static class ProcessExitClient {
  static readonly TimeSpan Watchdog = TimeSpan.FromSeconds(20);

  // The library keeps only the native entry points: the delegates must stay reachable for as long
  // as it may call them.
  static Native.ListenerDelegate quiet;
  static Native.ListenerDelegate frameDelegate;

  // The library's objects, IntPtr.Zero once deleted.
  static IntPtr controller = IntPtr.Zero;
  static IntPtr listener = IntPtr.Zero;

  static readonly object gate = new object();
  static int frames;
  static int mainThread;
  static int frameThread = -1;
  static bool ending;        // Main is about to end: the next frame delegate waits for the handler
  static bool holding;       // that delegate is running
  static bool handlerBegan;  // the handler has begun

  static bool Until(Func<bool> condition) {
    DateTime end = DateTime.UtcNow + Watchdog;
    while (!condition()) {
      TimeSpan left = end - DateTime.UtcNow;
      if (left <= TimeSpan.Zero)
        return false;
      Monitor.Wait(gate, left);
    }
    return true;
  }

  static void Frame(IntPtr address) {
    // A managed exception must never unwind into the library's thread.
    try {
      bool hold;
      lock (gate) {
        frames++;
        frameThread = Thread.CurrentThread.ManagedThreadId;
        hold = ending && !holding;
        holding |= hold;
        Monitor.PulseAll(gate);
        if (hold)
          Until(() => handlerBegan);
      }
      if (hold) {
        // Still running while the handler removes the listener: widens the window in which the
        // removal meets this delegate.
        Thread.Sleep(100);
        lock (gate) {
          holding = false;
        }
      }
    } catch (Exception error) {
      Console.Error.WriteLine("listener callback failed: " + error);
    }
  }

  // What a correct program does before it ends: remove the listener, delete it, delete the
  // controller. Deleting the last controller ends every library thread that ran a delegate.
  static void OnProcessExit(object sender, EventArgs arguments) {
    var clock = Stopwatch.StartNew();
    bool held, delegateRunning;
    lock (gate) {
      handlerBegan = true;
      held = ending;
      delegateRunning = holding;
      Monitor.PulseAll(gate);
    }
    if (controller == IntPtr.Zero)
      return;
    uint removed = Native.CSharp_Controller_RemoveListener(controller, listener);
    bool delegateReturned;
    lock (gate) {
      delegateReturned = !holding;
    }
    Native.CSharp_delete_Listener(listener);
    listener = IntPtr.Zero;
    Native.CSharp_delete_Controller(controller);
    controller = IntPtr.Zero;
    // On standard error: the runner measures the end from the last line of standard output,
    // written before this handler began.
    Console.Error.WriteLine("ProcessExit: the listener removed (" + removed + ") while a frame delegate " +
                            (delegateRunning ? "ran" : "did not run") + ", which had returned: " +
                            delegateReturned + "; listener and controller deleted in " +
                            clock.ElapsedMilliseconds + " ms");
    if (removed != 1 || held && (!delegateRunning || !delegateReturned))
      Environment.FailFast("ProcessExit: the listener was not removed after the running delegate returned");
  }

  static int Main(string[] arguments) {
    bool exit = arguments.Length == 1 && arguments[0] == "exit";
    if (arguments.Length != 1 || !exit && arguments[0] != "return") {
      Console.WriteLine("usage: ProcessExitClient return|exit");
      return 2;
    }
    mainThread = Thread.CurrentThread.ManagedThreadId;
    PlainCallbacks.Register();

    AppDomain.CurrentDomain.ProcessExit += OnProcessExit;
    quiet = address => { };
    frameDelegate = Frame;
    listener = Native.CSharp_new_Listener();
    var q = quiet;
    // Every callback but onFrame is heard and ignored, so that the session's thread runs a
    // delegate too (onServiceConnect).
    Native.CSharp_Listener_director_connect(listener, q, q, q, q, frameDelegate, q, q, q, q, q, q);
    controller = Native.CSharp_new_Controller__SWIG_1(listener);

    lock (gate) {
      if (!Until(() => frames >= 5)) {
        Console.WriteLine("no frames");
        return 1;
      }
      if (frameThread == mainThread) {
        Console.WriteLine("frames heard on the main thread");
        return 1;
      }
      ending = true;
      if (!Until(() => holding)) {
        Console.WriteLine("no frame delegate ran to be held");
        return 1;
      }
      Console.WriteLine("ending by " + (exit ? "Environment.Exit(0)" : "returning from Main") + " after " + frames +
                        " frames, with the controller alive and a frame delegate running");
    }
    if (exit)
      Environment.Exit(0);
    return 0;
  }
}
