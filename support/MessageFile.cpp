#include "support/MessageFile.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/message_lite.h>

#include <cstdint>

#include "support/GzipOutputStream.h"
#include "support/PackedMessage.h"
#include "support/ZlibInputStream.h"

MessageFileReader::MessageFileReader(const std::string& path, bool gzip)
    : MessageFile(path, gzip), file_(path, std::ios::in | std::ios::binary) {
  if (!file_.is_open() || !file_.good()) {
    failed_ = true;
    return;
  }
  raw_ = std::make_unique<google::protobuf::io::IstreamInputStream>(&file_);
  input_ = raw_.get();
  if (gzip_) {
    inflated_ = std::make_unique<ZlibInputStream>(raw_.get());
    input_ = inflated_.get();
  }
}

MessageFileReader::~MessageFileReader() {
  inflated_.reset();
  raw_.reset();
}

bool MessageFileReader::ReadMessage(google::protobuf::MessageLite& message) {
  if (failed_) {
    return false;
  }
  // Unused buffered bytes go back to `input_` when the coded stream ends, so the next call
  // starts at the next record.
  google::protobuf::io::CodedInputStream in(input_);
  in.SetTotalBytesLimit(kMaxPackedMessageBytes + 16);  // the record's length prefix included
  std::uint64_t n = 0;  // 64 bits, so that an over-long length is not cut down to a small one
  if (!in.ReadVarint64(&n) || n > static_cast<std::uint64_t>(kMaxPackedMessageBytes)) {
    failed_ = true;
    return false;
  }
  const auto limit = in.PushLimit(static_cast<int>(n));
  // Merges (no clearing) and checks required fields; the record must end exactly at n: a parse
  // that stopped early, or input that ran out before n, fails.
  const bool ok = message.MergeFromCodedStream(&in) && in.ConsumedEntireMessage() && in.BytesUntilLimit() == 0;
  in.PopLimit(limit);
  failed_ = !ok;
  return ok;
}

MessageFileWriter::MessageFileWriter(const std::string& path, bool gzip)
    : MessageFile(path, gzip), file_(path, std::ios::out | std::ios::binary | std::ios::trunc) {
  failed_ = !file_.is_open();
}

MessageFileWriter::~MessageFileWriter() = default;

bool MessageFileWriter::WriteMessage(const google::protobuf::MessageLite& message) {
  if (failed_ || !message.IsInitialized()) {
    return false;
  }
  const std::size_t n = message.ByteSizeLong();
  if (n > static_cast<std::size_t>(kMaxPackedMessageBytes)) {
    return false;  // no reader would take it back
  }
  bool written = true;
  {
    google::protobuf::io::OstreamOutputStream raw(&file_);
    std::unique_ptr<GzipOutputStream> gzip;
    google::protobuf::io::ZeroCopyOutputStream* sink = &raw;
    if (gzip_) {
      gzip = std::make_unique<GzipOutputStream>(&raw);
      sink = gzip.get();
    }
    {
      google::protobuf::io::CodedOutputStream out(sink);
      out.WriteVarint32(static_cast<std::uint32_t>(n));
      message.SerializeWithCachedSizes(&out);
      written = !out.HadError();
    }
    if (gzip) {
      written = gzip->Close() && written;  // completes the member with its trailer
    }
  }
  // Hand the record to the file now, so that a refused write is reported by this call.
  file_.flush();
  return written && file_.good();
}

bool MessageFileWriter::Flush() {
  file_.flush();
  return file_.good();
}

bool ReadMessageFromFile(const std::string& path, google::protobuf::MessageLite& message, bool gzip) {
  MessageFileReader reader(path, gzip);
  return reader.ReadMessage(message);
}

bool WriteMessageToFile(const std::string& path, const google::protobuf::MessageLite& message, bool gzip) {
  MessageFileWriter writer(path, gzip);
  return writer.WriteMessage(message) && writer.Flush();
}
