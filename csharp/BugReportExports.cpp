// BugReport exports: construction, deletion and recording control.

#include "csharp/Exports.h"

using namespace Tarq::CSharp;

TARQ_CSHARP_EXPORT void* CSharp_new_BugReport() {
  return Guarded<void*>([] { return new Tarq::BugReport(); });
}

TARQ_CSHARP_EXPORT void CSharp_delete_BugReport(void* report) {
  Guarded<void>([&] { delete static_cast<Tarq::BugReport*>(report); });
}

TARQ_CSHARP_EXPORT uint32_t CSharp_BugReport_BeginRecording(void* report) {
  return Guarded<uint32_t>([&] { return ToCSharpBool(Object<Tarq::BugReport>(report).beginRecording()); });
}

TARQ_CSHARP_EXPORT uint32_t CSharp_BugReport_EndRecording(void* report) {
  return Guarded<uint32_t>([&] { return ToCSharpBool(Object<Tarq::BugReport>(report).endRecording()); });
}
