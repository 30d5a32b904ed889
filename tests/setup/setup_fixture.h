#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "setup/payload_layout.h"
#include "setup/setup_view.h"

namespace setuptest {

// Records what an action shows and does, in order.
class RecordingView : public setup::SetupView {
 public:
  void setProgress(int position) override {
    events.push_back("progress " + std::to_string(position));
  }
  void processMessages() override {
    events.push_back("messages");
    if (onMessages) onMessages();
  }
  void pause(std::uint32_t ms) override { events.push_back("pause " + std::to_string(ms)); }
  void showMessage(const char* text) override { messages.push_back(text); }
  void showError(const char* text) override { errors.push_back(text); }
  void closeForm() override { ++closed; }

  std::vector<std::string> events;
  std::vector<std::string> messages;
  std::vector<std::string> errors;
  int closed = 0;
  std::function<void()> onMessages;
};

// The drive folder of this test process (a Windows path "c:\X" is
// <root>/c/X), holding a setup file with a small payload and, unless a case
// says otherwise, the three target folders.
class SetupFiles {
 public:
  static constexpr const char* kSetupFile = "c:\\setup\\ZORV_MPI_SETUP.exe";

  SetupFiles();
  // Sizes with full chunks and tails, one an exact multiple of the chunk.
  setup::PayloadLayout layout;
  std::vector<unsigned char> image;
  std::vector<unsigned char> payload[setup::kPayloadFiles];

  std::string local(const std::string& windowsPath) const;  // path in the drive folder
  void writeSetupFile(std::size_t cutAtEnd = 0) const;
  void makeTargetFolders() const;
  bool targetExists(int file) const;
  std::vector<unsigned char> target(int file) const;

 private:
  std::string root_;
};

}  // namespace setuptest
