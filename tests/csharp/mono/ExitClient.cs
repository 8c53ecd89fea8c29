// A C# application that ends through Environment.Exit once its listener has heard frames on the
// library's threads: registers its callbacks, creates a controller with a listener, waits for
// frames, deletes its listener and controller and calls Environment.Exit(0), whose shutdown of
// the runtime must then end the process. Exits 1 when no frame arrived in time.

using System;
using System.Runtime.InteropServices;
using System.Threading;

static class ExitClient {
  // The library keeps only the native entry points: the delegates must stay reachable for as long
  // as it may call them.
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
    PlainCallbacks.Register();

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
