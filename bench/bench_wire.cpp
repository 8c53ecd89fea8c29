// Costs on the image path of the FlatBuffers channel: verifying a received image message
// and reducing a four-byte camera image to one byte per pixel, with a plain memcpy of the
// same bytes as the memory-bandwidth baseline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "protocol/ByteReduction.h"
#include "protocol/FlatBuffersMessage.h"
#include "protocol/ImageConversions.h"
#include "protocol/Tarq.pb.h"
#include "protocol/Tarq_generated.h"

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 240;

std::shared_ptr<FlatBuffersMessage::Buffer> OwnedBuffer(const uint8_t* bytes, size_t size) {
  auto* data = new unsigned char[size];
  std::memcpy(data, bytes, size);
  return std::make_shared<FlatBuffersMessage::Buffer>(data, uint32_t(size), uint32_t(size), true);
}

// An image frame as the service sends it: two 640 x 240 one-byte images whose pixels
// travel out of band, each entry with its 156-byte calibration record.
FlatBuffersMessage::BufferList ImageMessageBuffers() {
  FlatBuffersMessage::BufferList buffers;
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight);
  std::mt19937 gen(1);
  for (auto& p : pixels)
    p = uint8_t(gen());
  buffers.push_back(OwnedBuffer(pixels.data(), pixels.size()));
  buffers.push_back(OwnedBuffer(pixels.data(), pixels.size()));

  flatbuffers::FlatBufferBuilder fbb(1024);
  std::vector<uint8_t> record(156, 0x43);
  std::vector<flatbuffers::Offset<RawImageTable>> images;
  for (int camera = 0; camera < 2; ++camera) {
    auto calibration = CreateCalibrationTable(fbb, 0, 0, fbb.CreateVector(record));
    auto image = CreateImageTable(fbb, 0, kWidth, kHeight, 1);
    images.push_back(CreateRawImageTable(fbb, calibration, camera, image, 0, 0.0f, 0.0f, 1.0f, 1.0f));
  }
  auto frame = CreateImageFrameTable(fbb, 1234, fbb.CreateVector(images));
  auto event = CreateEventTable(fbb, 416, 0, false, 0, frame);
  fbb.Finish(CreateMessageTable(fbb, 102, 0, 0, event));
  buffers.push_back(OwnedBuffer(fbb.GetBufferPointer(), fbb.GetSize()));
  return buffers;
}

void BM_VerifyImageMessage(benchmark::State& state) {
  const FlatBuffersMessage::BufferList received = ImageMessageBuffers();
  for (auto _ : state) {
    FlatBuffersMessage::BufferList list = received;
    FlatBuffersMessage message(std::move(list));
    const MessageTable* root = message.GetRoot();
    if (root == nullptr) {
      state.SkipWithError("message did not verify");
      break;
    }
    const auto* entries = root->event()->image_frame()->images();
    for (const RawImageTable* entry : *entries) {
      benchmark::DoNotOptimize(message.GetPixels(entry->image(), entry->camera_index()));
    }
  }
}
BENCHMARK(BM_VerifyImageMessage);

std::vector<uint32_t> FourBytePixels() {
  std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
  std::mt19937 gen(2);
  for (auto& p : pixels)
    p = uint32_t(gen());
  return pixels;
}

void BM_ReduceFourByteImage(benchmark::State& state) {
  std::vector<uint32_t> pixels = FourBytePixels();
  FastImage<uint32_t> source;
  source.data = pixels.data();
  source.width = kWidth;
  source.height = kHeight;
  source.borrowed = true;
  ByteReduction reduction;
  for (auto _ : state) {
    if (!reduction.Reduce(source)) {
      state.SkipWithError("reduction failed");
      break;
    }
    benchmark::DoNotOptimize(reduction.Result().data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size() * 4));
}
BENCHMARK(BM_ReduceFourByteImage);

// The whole RawImage of one camera: parameters, calibration record, reduction and the
// copy of the reduced pixels into the message.
void BM_RawImageFromSource(benchmark::State& state) {
  std::vector<uint32_t> pixels = FourBytePixels();
  ImageSourceRecord source;
  source.images32[0].data = pixels.data();
  source.images32[0].width = kWidth;
  source.images32[0].height = kHeight;
  source.images32[0].borrowed = true;
  const DeviceCalibration calibration(100.0f, 40.0f);
  Tarq::Message::RawImage message;
  for (auto _ : state) {
    RawImageFromSource(calibration, source, &message, 0);
    benchmark::DoNotOptimize(message.image().data().data());
  }
  if (message.image().width() != kWidth)
    state.SkipWithError("reduction failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size() * 4));
}
BENCHMARK(BM_RawImageFromSource);

// Baseline: copying the same source bytes once.
void BM_MemcpyFourByteImage(benchmark::State& state) {
  std::vector<uint32_t> pixels = FourBytePixels();
  std::vector<uint32_t> copy(pixels.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), pixels.data(), pixels.size() * 4);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size() * 4));
}
BENCHMARK(BM_MemcpyFourByteImage);

}  // namespace
