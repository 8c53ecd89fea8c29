// Declarations that do not match the library's exports, one fault each; only the declaration
// check reads this file (it is never compiled), and must refuse every one of them.

using System;
using System.Runtime.InteropServices;

static class Mismatched {
  const string Library = "TarqCSharp";

  // A 32-bit unsigned length declared signed.
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_Frame_DeserializeWithLength(IntPtr frame, byte[] data, int length);
  // A bool result (32-bit unsigned) declared as a 64-bit integer.
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern long CSharp_Frame_IsValid_get(IntPtr frame);
  // An argument too many.
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_delete_Frame(IntPtr frame, int extra);
  // A name the library does not export.
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  public static extern void CSharp_Frame_NoSuchMember(IntPtr frame);
}
