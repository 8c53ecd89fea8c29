// Frame exports; the serialisation trio has bodies of its own.

#include <climits>
#include <cstring>

#include "csharp/FrameExports.h"

using namespace Tarq::CSharp;

namespace {

// The frame's packed bytes, released with deleteCString whatever happens.
class SerializedFrame {
public:
  explicit SerializedFrame(const Tarq::Frame& frame) : bytes_(frame.serializeCString(length_)) {}
  ~SerializedFrame() { Tarq::Interface::deleteCString(bytes_); }
  SerializedFrame(const SerializedFrame&) = delete;
  SerializedFrame& operator=(const SerializedFrame&) = delete;

  const char* bytes() const { return bytes_; }
  unsigned int length() const { return length_; }

private:
  unsigned int length_ = 0;
  const char* bytes_;
};

}  // namespace

TARQ_CSHARP_FRAME_EXPORTS(TARQ_CSHARP_DEFINE)

TARQ_CSHARP_EXPORT unsigned int CSharp_Frame_SerializeLength_get(void* frame) {
  return Guarded<unsigned int>([&] { return SerializedFrame(Object<Tarq::Frame>(frame)).length(); });
}

// The buffer's size is the caller's contract (it asks for the length first); a null buffer gets
// nothing.
TARQ_CSHARP_EXPORT void CSharp_Frame_SerializeWithArg(void* frame, unsigned char* buffer) {
  Guarded<void>([&] {
    if (buffer == nullptr) {
      return;
    }
    const SerializedFrame serialized(Object<Tarq::Frame>(frame));
    if (serialized.bytes() != nullptr && serialized.length() > 0) {
      std::memcpy(buffer, serialized.bytes(), serialized.length());
    }
  });
}

// The C# side passes a signed length: one above INT_MAX is a negative length, and bytes that are
// not there (null data with a length) would be read out of nowhere; both leave the frame as it
// was.
TARQ_CSHARP_EXPORT void CSharp_Frame_DeserializeWithLength(void* frame, const unsigned char* data,
                                                           unsigned int length) {
  Guarded<void>([&] {
    if ((data == nullptr && length != 0) || length > static_cast<unsigned int>(INT_MAX)) {
      return;
    }
    Object<Tarq::Frame>(frame).deserializeCString(reinterpret_cast<const char*>(data), length);
  });
}
