#include "protocol/EnvelopeCodec.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>

#include <climits>

#include "protocol/Tarq.pb.h"

void EnvelopeCodec::SilenceRuntimeLog() {
  // The handler is process-wide; install it once, whichever thread comes first.
  static const bool silenced = [] {
    google::protobuf::SetLogHandler(nullptr);
    return true;
  }();
  (void)silenced;
}

bool EnvelopeCodec::Parse(google::protobuf::io::ZeroCopyInputStream& input, ::Tarq::Message::Message& envelope) {
  SilenceRuntimeLog();
  bool parsed = false;
  {
    google::protobuf::io::CodedInputStream coded(&input);
    coded.SetTotalBytesLimit(kTotalBytesLimit);
    // ParseFromCodedStream clears first and checks required fields over the whole tree; it also
    // stops successfully at a zero or end-group tag, which ConsumedEntireMessage rejects.
    parsed = envelope.ParseFromCodedStream(&coded) && coded.ConsumedEntireMessage();
    // Leaving the scope hands unread buffered bytes back to `input`.
  }
  if (!parsed) {
    return false;
  }
  // The coded stream also stops quietly at the byte limit; anything left means the envelope was
  // larger than allowed (or followed by stray bytes), so it was not read whole.
  const void* rest = nullptr;
  int rest_size = 0;
  while (input.Next(&rest, &rest_size)) {
    if (rest_size > 0) {
      input.BackUp(rest_size);
      return false;
    }
  }
  return true;
}

bool EnvelopeCodec::Parse(const void* data, std::size_t size, ::Tarq::Message::Message& envelope) {
  if (size > static_cast<std::size_t>(INT_MAX)) {
    envelope.Clear();
    return false;
  }
  google::protobuf::io::ArrayInputStream input(data, static_cast<int>(size));
  return Parse(input, envelope);
}

bool EnvelopeCodec::Serialize(const ::Tarq::Message::Message& envelope,
                              google::protobuf::io::ZeroCopyOutputStream& output) {
  if (!envelope.IsInitialized()) {
    return false;
  }
  return envelope.SerializePartialToZeroCopyStream(&output);
}

bool EnvelopeCodec::Serialize(const ::Tarq::Message::Message& envelope, std::string& out) {
  out.clear();
  google::protobuf::io::StringOutputStream output(&out);
  if (!Serialize(envelope, output)) {
    out.clear();
    return false;
  }
  return true;
}
