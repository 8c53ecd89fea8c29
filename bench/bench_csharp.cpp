// What the flat export layer adds to a call: the exception guard, the text copy through the string
// callback and the serialise-twice path the C# side uses, each against the same member called
// directly from C++.

#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/Tarq.h"
#include "csharp/Exports.h"

namespace {

// The C# side's marshaller copies the text into memory it frees later.
char* CopyText(const char* text) { return strdup(text); }

void BM_FrameText_Direct(benchmark::State& state) {
  const Tarq::Frame frame;
  for (auto _ : state) {
    const char* text = frame.toCString();
    char* copy = strdup(text);
    Tarq::Interface::deleteCString(text);
    benchmark::DoNotOptimize(copy);
    free(copy);
  }
}
BENCHMARK(BM_FrameText_Direct);

void BM_FrameText_Export(benchmark::State& state) {
  SWIGRegisterStringCallback_Tarq(CopyText);
  void* frame = CSharp_new_Frame();
  for (auto _ : state) {
    char* text = CSharp_Frame_ToString(frame);
    benchmark::DoNotOptimize(text);
    free(text);
  }
  CSharp_delete_Frame(frame);
}
BENCHMARK(BM_FrameText_Export);

// Baseline: one serialisation and a copy of its bytes.
void BM_FrameBytes_Direct(benchmark::State& state) {
  const Tarq::Frame frame;
  std::vector<unsigned char> buffer(4096);
  for (auto _ : state) {
    unsigned int length = 0;
    const char* bytes = frame.serializeCString(length);
    std::memcpy(buffer.data(), bytes, length);
    Tarq::Interface::deleteCString(bytes);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_FrameBytes_Direct);

// The C# side asks the length, then the bytes: two serialisations.
void BM_FrameBytes_Export(benchmark::State& state) {
  void* frame = CSharp_new_Frame();
  std::vector<unsigned char> buffer(4096);
  for (auto _ : state) {
    const unsigned int length = CSharp_Frame_SerializeLength_get(frame);
    benchmark::DoNotOptimize(length);
    CSharp_Frame_SerializeWithArg(frame, buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  CSharp_delete_Frame(frame);
}
BENCHMARK(BM_FrameBytes_Export);

}  // namespace
