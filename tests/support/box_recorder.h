#pragma once
#include <string>
#include <vector>

// Message boxes raised in this test process, oldest first. Installed by the
// test main; boxes are never shown in tests.
namespace testsupport {

std::vector<std::string>& recordedBoxes();
void clearBoxes();

}  // namespace testsupport
