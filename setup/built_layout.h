#pragma once
#include "setup/payload_layout.h"

namespace setup {

// The layout compiled into the setup program. The build writes the real
// sizes of the image and of the payload files into it after linking, when
// it appends the payload; an image that was never packed reads all zero.
PayloadLayout builtLayout();

}  // namespace setup
