// The library's exception and string callbacks, registered the plain way the small programs need:
// errors are written to standard error, and text is read as the library's bytes in the ANSI
// conversion. The delegates stay in static fields, since the library keeps only their entry points.

using System;
using System.Runtime.InteropServices;

static class PlainCallbacks {
  static Native.ExceptionDelegate exceptionDelegate;
  static Native.ArgumentExceptionDelegate argumentDelegate;
  static Native.StringDelegate stringDelegate;

  public static void Register() {
    exceptionDelegate = message => Console.Error.WriteLine("exception: " + message);
    argumentDelegate = (message, parameter) => Console.Error.WriteLine("argument exception: " + message);
    stringDelegate = text => text == IntPtr.Zero ? null : Marshal.PtrToStringAnsi(text);
    var e = exceptionDelegate;
    Native.SWIGRegisterExceptionCallbacks_Tarq(e, e, e, e, e, e, e, e, e, e, e);
    Native.SWIGRegisterExceptionArgumentCallbacks_Tarq(argumentDelegate, argumentDelegate, argumentDelegate);
    Native.SWIGRegisterStringCallback_Tarq(stringDelegate);
  }
}
