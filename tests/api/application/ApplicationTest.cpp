// Built as an application is: only the public header is reachable and only libTarq is linked,
// so anything the header uses but the library does not export fails to build or to link here.
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
#include <typeinfo>

#include "Tarq.h"

namespace {

int failures = 0;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  // The value types are the header's own.
  const Tarq::Vector v = Tarq::Vector(3, 0, 4).normalized();
  check(v == Tarq::Vector(0.6f, 0, 0.8f), "Vector::normalized");
  check(Tarq::Vector::right().cross(Tarq::Vector::up()) == Tarq::Vector::backward(), "Vector::cross");
  check(Tarq::Matrix::identity().toString() == "xBasis:(1, 0, 0) yBasis:(0, 1, 0) zBasis:(0, 0, 1) origin:(0, 0, 0)",
        "Matrix::toString");

  // A handle class: invalid instance, default construction, equality, text and stream output.
  const Tarq::InteractionBox& invalid = Tarq::InteractionBox::invalid();
  const Tarq::InteractionBox box;
  check(!box.isValid(), "InteractionBox() is invalid");
  check(box != invalid && !(invalid == invalid), "invalid boxes equal nothing");
  check(box.reference() == invalid.reference(), "InteractionBox() shares the invalid implementation");
  check(box.normalizePoint(Tarq::Vector(1, 2, 3)) == Tarq::Vector(), "invalid box maps to zero");
  const char* text = box.toCString();
  check(std::strcmp(text, "Invalid Interaction Box") == 0, "InteractionBox::toCString");
  Tarq::Interface::deleteCString(text);
  Tarq::Interface::deleteCString(nullptr);
  std::ostringstream out;
  out << box;
  check(out.str() == "Invalid Interaction Box", "operator<<(InteractionBox)");

  // Type information crosses the library boundary: copies made through the base class and
  // casts back to the public class work, and deletion through the base is sound.
  Tarq::Interface* base = new Tarq::InteractionBox(box);
  check(dynamic_cast<Tarq::InteractionBox*>(base) != nullptr, "dynamic_cast to InteractionBox");
  check(typeid(*base) == typeid(Tarq::InteractionBox), "typeid of a handle");
  delete base;

  // Each class the library builds is reachable through the exports: settings, devices, screens
  // and bug reports, with their type information.
  Tarq::Config config;
  check(config.setInt32CString("a", 5) && config.getInt32CString("a") == 5, "Config set and get");
  check(config.typeCString("a") == Tarq::Config::TYPE_INT32 && config.save(), "Config type and save");
  const char* device = Tarq::Device::invalid().toCString();
  check(std::strcmp(device, "Invalid Device") == 0 && Tarq::Device().type() == 0, "Device::invalid");
  Tarq::Interface::deleteCString(device);
  const Tarq::Vector hit = Tarq::Screen().intersect(Tarq::Vector(0, 0, 1), Tarq::Vector(0, 0, -1), true);
  check(hit.x != hit.x && Tarq::Screen::invalid().id() == -1, "Screen::invalid");
  check(!Tarq::BugReport().isActive(), "BugReport()");
  const Tarq::Frame frame;
  check(frame.images().isEmpty() && !frame.trackedQuad().isValid(), "Frame images and tracked quad");
  check(frame.scaleFactor(frame) == 1.0f && frame.translationProbability(frame) == 0.0f, "Frame motion");
  check(Tarq::Hand().rotationAngle(frame) == 0.0f, "Hand motion");
  std::ostringstream quad;
  quad << Tarq::TrackedQuad() << " " << Tarq::Image() << " " << Tarq::Mask();
  check(quad.str() == "Invalid Tracked Quad Invalid Image Invalid Mask", "TrackedQuad, Image and Mask text");
  try {
    (void)Tarq::Image::invalid().distortion();
    check(false, "Image::distortion throws");
  } catch (const std::exception& e) {
    check(std::strcmp(e.what(), "Calibration data not found for image") == 0, "Image::distortion message");
  }
  check(Tarq::Image::invalid().id() == -1 && Tarq::TrackedQuad().masks().count() == 0, "Image, Mask lists");
  Tarq::Interface* settings = new Tarq::Config(config);
  check(dynamic_cast<Tarq::Config*>(settings) != nullptr, "dynamic_cast to Config");
  delete settings;

  // A controller on a null implementation makes its own.
  {
    const Tarq::Controller controller(static_cast<Tarq::ControllerImplementation*>(0));
    check(controller.reference() != 0, "Controller(ControllerImplementation*)");
  }
  // Written the plain way, which must compile: nullptr is no implementation.
  {
    const Tarq::Controller controller(nullptr);
    check(controller.reference() != 0, "Controller(nullptr)");
  }

  if (failures == 0) {
    std::puts("application view of libTarq: all checks passed");
  }
  return failures == 0 ? 0 : 1;
}
