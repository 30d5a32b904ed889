#pragma once
#include <cstdint>

namespace setup {

// The setup file: its executable image, then the three payload files back to
// back, ending the file.
constexpr int kPayloadFiles = 3;

constexpr const char* kPayloadTargets[kPayloadFiles] = {
    "c:\\Windows\\SysWOW64\\ZORV_MPI32.DLL",
    "c:\\Program Files\\Common Files\\Siemens\\Automation\\Simatic OAM\\bin\\ZORV_MPI64.DLL",
    "c:\\ProgramData\\Siemens\\Automation\\Simatic OAM\\data\\LogDevices\\ZORV_MPI.xml",
};

constexpr int kChunkBytes = 1000;
constexpr int kScratchBytes = 1967;

struct PayloadLayout {
  std::uint64_t imageSize = 0;
  std::uint64_t fileSize[kPayloadFiles] = {};

  std::uint64_t offset(int file) const {
    std::uint64_t at = imageSize;
    for (int i = 0; i < file; ++i) at += fileSize[i];
    return at;
  }
  std::uint64_t end() const { return offset(kPayloadFiles); }
};

}  // namespace setup
