// The library keeps its global context (and the link in it) for the life of the process on
// purpose, through a pointer the compiler may drop; the leak checker would then report that one
// block at exit. Everything else these tests allocate is still checked.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:LinkBootstrap\n";
}
