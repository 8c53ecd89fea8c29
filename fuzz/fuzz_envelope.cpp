// Arbitrary bytes as a received envelope: the checking parse must never crash, and whatever it
// accepts must serialise, read back, and serialise again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/EnvelopeCodec.h"
#include "protocol/Tarq.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ::Tarq::Message::Message envelope;
  if (!EnvelopeCodec::Parse(data, size, envelope)) {
    return 0;
  }
  std::string first;
  if (!EnvelopeCodec::Serialize(envelope, first)) {
    __builtin_trap();  // an accepted envelope is complete, so it must be sendable
  }
  ::Tarq::Message::Message again;
  if (!EnvelopeCodec::Parse(first.data(), first.size(), again)) {
    __builtin_trap();
  }
  std::string second;
  if (!EnvelopeCodec::Serialize(again, second) || second != first) {
    __builtin_trap();
  }
  return 0;
}
