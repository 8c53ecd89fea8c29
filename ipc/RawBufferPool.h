#pragma once
#include "injectory/ContextMember.h"
#include "ipc/ObjectPool.h"
#include "protocol/RawBuffer.h"

namespace MessageBuffers {

// A new record owning an empty array.
template <typename T>
RawBuffer<T>* AllocateRawBuffer() {
  return new RawBuffer<T>(new T[0], 0, 0, true);
}
template <typename T>
void InitializeRawBuffer(RawBuffer<T>*) {}
template <typename T>
void FinalizeRawBuffer(RawBuffer<T>*) {}

// The buffer pool of one connection: large received payloads (camera images) are read into
// buffers from here, and their storage is reused once the reader lets go of them.
template <typename T>
class RawBufferPool : public ContextMember, public ObjectPool<RawBuffer<T>> {
public:
  RawBufferPool() : ObjectPool<RawBuffer<T>>(&AllocateRawBuffer<T>, &InitializeRawBuffer<T>, &FinalizeRawBuffer<T>) {}
};

}  // namespace MessageBuffers
