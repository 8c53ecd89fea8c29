#pragma once

#include <cstddef>
#include <string>

namespace google::protobuf::io {
class ZeroCopyInputStream;
class ZeroCopyOutputStream;
}  // namespace google::protobuf::io

namespace Tarq::Message {
class Message;
}

// Reads and writes the envelope `::Tarq::Message::Message` of the protocol-buffer channel.
//
// Parsing is the checking parse the channel relies on: at most kTotalBytesLimit bytes, the whole
// input consumed, and every required field of the tree present. Anything else fails as a whole,
// exactly like malformed bytes; the runtime's own log output is switched off so a failure is
// silent.
//
// Serialising refuses an envelope that lacks a required field anywhere in its tree: such a message
// is dropped unsent instead of reaching the runtime's own check.
//
// Fields this schema does not declare, and enumeration values outside their enumeration, are kept
// by the runtime in the message's unknown-field store and written back out when the message is
// serialised again; the declared fields read exactly as if they had been skipped.
class EnvelopeCodec {
public:
  // Largest envelope accepted by one parse.
  static constexpr int kTotalBytesLimit = 64 << 20;

  // Parses one envelope that occupies the whole of `input` (until the stream reports its end).
  // `envelope` is cleared first; on failure it holds whatever was read before the failure.
  static bool Parse(google::protobuf::io::ZeroCopyInputStream& input, ::Tarq::Message::Message& envelope);
  static bool Parse(const void* data, std::size_t size, ::Tarq::Message::Message& envelope);

  // Writes the envelope's encoding to `output`. False, with nothing written, when a required field
  // is missing; false when the output refuses the bytes.
  static bool Serialize(const ::Tarq::Message::Message& envelope, google::protobuf::io::ZeroCopyOutputStream& output);
  // Replaces `out` with the envelope's encoding; false (and `out` empty) when a required field is
  // missing.
  static bool Serialize(const ::Tarq::Message::Message& envelope, std::string& out);

  // Discards the protocol-buffer runtime's log output for the rest of the process. Parse does this
  // itself; the transport may call it earlier.
  static void SilenceRuntimeLog();
};
