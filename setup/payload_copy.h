#pragma once
#include <string>

#include "setup/payload_layout.h"

namespace setup {

// Whether the setup file can be opened and is long enough for the whole
// payload; on failure error names the file and why.
bool checkPayload(const char* setupFile, const PayloadLayout& layout, std::string& error);

// Whether the folder of every target exists; error names each missing one.
bool checkTargetFolders(std::string& error);

// Copies payload file `file` (0 to 2) to its target in chunks of 1,000 bytes
// and a tail. On failure error names the file and the system's reason, and no
// partly written target is left behind.
bool copyPayloadFile(const char* setupFile, const PayloadLayout& layout, int file,
                     std::string& error);

// Deletes the three targets; those that exist but cannot be deleted (a driver
// in use) are named in error.
bool deletePayloadTargets(std::string& error);

}  // namespace setup
