#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/message_box.h"
#include "tests/support/box_recorder.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace testsupport {

std::vector<std::string>& recordedBoxes() {
  static std::vector<std::string> boxes;
  return boxes;
}

void clearBoxes() {
  recordedBoxes().clear();
}

namespace {

int recordBox(const char*, const char* text, plat::BoxIcon) {
  recordedBoxes().emplace_back(text ? text : "");
  return plat::kBoxOk;
}

#if !defined(_WIN32)
// A private registry store and drive root per test process, so tests that run
// side by side never see each other's settings.
// Returns the folder to remove when the tests are done, or empty text.
std::string isolateMachineState() {
  if (std::getenv("ZORV_KEEP_MACHINE_STATE")) return {};
  char dir[] = "/tmp/zorv-test-XXXXXX";
  if (!mkdtemp(dir)) return {};
  std::string root(dir);
  setenv("ZORV_REGISTRY", (root + "/registry.sqlite").c_str(), 1);
  setenv("ZORV_DRIVE_ROOT", (root + "/drives").c_str(), 1);
  return root;
}
#endif

}  // namespace
}  // namespace testsupport

int main(int argc, char** argv) {
#if !defined(_WIN32)
  const std::string machineState = testsupport::isolateMachineState();
#endif
  plat::setMessageBoxHook(testsupport::recordBox);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
#if !defined(_WIN32)
  if (!machineState.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(machineState, ignored);
  }
#endif
  return result;
}
