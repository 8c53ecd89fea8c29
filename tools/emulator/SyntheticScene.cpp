#include "tools/emulator/SyntheticScene.h"

namespace tarq_emulator {

SyntheticScene::SyntheticScene(SceneOptions options) : options_(options) {}
void SyntheticScene::NextFrame(int64_t, ::Tarq::Message::Frame& frame) { frame.Clear(); }
std::vector<CameraImage> SyntheticScene::Images() const { return {}; }
std::vector<unsigned char> SampleCalibrationRecord() { return {}; }
::Tarq::Message::Device DefaultDevice() { return {}; }

}  // namespace tarq_emulator
