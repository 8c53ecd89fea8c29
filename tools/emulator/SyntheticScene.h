#pragma once

#include <cstdint>
#include <vector>

#include "protocol/Tarq.pb.h"
#include "tools/emulator/FlatBuffersEvents.h"

// A made-up but plausible tracking scene: one or two hands moving smoothly above the device,
// each with a palm, five fingers with their bones and an arm, and a circle gesture now and
// then. Used by the emulator's frame stream and by tests that want realistic frames.
namespace tarq_emulator {

struct SceneOptions {
  int hands = 2;                // 0, 1 or 2
  double circle_every_s = 3.0;  // a circle gesture of about half a second starts this often (0: never)
  int image_width = 640;        // camera images, two of them, one byte per pixel
  int image_height = 240;
};

// Not synchronised: one thread advances a scene.
class SyntheticScene {
public:
  explicit SyntheticScene(SceneOptions options = {});

  // Fills `frame` (cleared first) with the next frame: ids and sequence ids count up by one from
  // 1, `timestampUs` is the frame's time in microseconds and drives the motion.
  void NextFrame(int64_t timestampUs, ::Tarq::Message::Frame& frame);

  // The two camera images of the frame last made (left camera 0, right camera 1), with the
  // sample calibration record and out-of-band pixels.
  std::vector<CameraImage> Images() const;

  int64_t LastSequenceId() const { return sequenceId_; }

private:
  SceneOptions options_;
  int64_t frameId_ = 0;
  int64_t sequenceId_ = 0;
  int64_t firstTimestampUs_ = -1;
  int64_t lastTimestampUs_ = 0;
  int32_t gestureId_ = 0;
  int64_t gestureStartUs_ = -1;
  std::vector<double> handPhase_;
};

// A valid 156-byte calibration record of a plausible stereo device.
std::vector<unsigned char> SampleCalibrationRecord();

// The device the emulator lists by default: streaming, listed, with a serial number.
::Tarq::Message::Device DefaultDevice();

}  // namespace tarq_emulator
