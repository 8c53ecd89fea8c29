#include "ipc/RawBufferPool.h"

// The connection's pool compiled whole once, so that every member of the pool, not only those the
// library calls, is built and checked where the pool is defined.
template class ObjectPool<MessageBuffers::RawBuffer<unsigned char>>;
