// Arbitrary bytes as packed message bytes and as a message file, plain and gzip-compressed: the
// readers must never crash or read outside their input, and whatever the packed reader accepts must
// be written back and read again to the same message.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/EnvelopeCodec.h"
#include "protocol/Tarq.pb.h"
#include "support/MessageFile.h"
#include "support/PackedMessage.h"

namespace {

const std::string& ScratchPath() {
  static const std::string path = "/tmp/fuzz_message_file_" + std::to_string(getpid());
  return path;
}

void ReadAll(bool gzip) {
  MessageFileReader reader(ScratchPath(), gzip);
  ::Tarq::Message::Frame frame;
  for (int i = 0; i < 64 && reader.ReadMessage(frame); ++i) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnvelopeCodec::SilenceRuntimeLog();  // rejected input is expected; keep the output readable
  ::Tarq::Message::Frame frame;
  const int n = ReadMessageFromArray(data, static_cast<int>(size), frame);
  if (n >= 0) {
    std::vector<unsigned char> out(frame.ByteSizeLong() + 6);
    const int written = WriteMessageToArray(out.data(), static_cast<int>(out.size()), frame);
    ::Tarq::Message::Frame again;
    if (written <= 0 || ReadMessageFromArray(out.data(), written, again) < 0 ||
        again.SerializeAsString() != frame.SerializeAsString()) {
      __builtin_trap();
    }
  }

  if (std::FILE* f = std::fopen(ScratchPath().c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ReadAll(false);
    ReadAll(true);
  }
  return 0;
}
