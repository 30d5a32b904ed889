#include "setup/built_layout.h"

#include <cstdint>

namespace setup {

// The packer finds this block by its marker, which must occur once in the
// image, and fills in the four sizes. volatile keeps the compiler from
// folding the zeros into the code.
struct PackedSizes {
  char marker[16];
  std::uint64_t size[1 + kPayloadFiles];
};

extern const volatile PackedSizes zorvSetupPayloadSizes;
const volatile PackedSizes zorvSetupPayloadSizes = {
    {'Z', 'O', 'R', 'V', '_', 'P', 'A', 'Y', 'L', 'O', 'A', 'D', '_', 'M', 'A', 'P'}, {}};

PayloadLayout builtLayout() {
  PayloadLayout layout;
  layout.imageSize = zorvSetupPayloadSizes.size[0];
  for (int i = 0; i < kPayloadFiles; ++i) layout.fileSize[i] = zorvSetupPayloadSizes.size[1 + i];
  return layout;
}

}  // namespace setup
