#pragma once
// The settings live on the driver's ground floor; includes outside the
// driver still name them here.
#include "driver/state/registry_settings.h"
