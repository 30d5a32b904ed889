#pragma once
#include <cstddef>
#include <string>

// The two settings the dialog and the settings command edit, in the ZORV-MPI
// key the driver reads them from.
namespace zorv::dialog {

constexpr std::size_t kTimeoutTextCapacity = 64;

struct StoredSettings {
  std::string address;  // UTF-8, whole: OK and Defaults write it back
  char timeout[kTimeoutTextCapacity];
};

// ZORV_IP and L4_TIMEOUT as stored (absent values read as empty text). When
// the key cannot be opened, or a value is not text, both defaults:
// "192.168.1.10" and "545".
StoredSettings loadSettings();

// Writes ZORV_IP = address, then L4_TIMEOUT = timeoutText, unchanged. Returns
// false, storing nothing, when the key can be neither opened nor created;
// throws plat::RegistryError when a value cannot be written.
bool storeSettings(const char* address, const char* timeoutText);

}  // namespace zorv::dialog
