#pragma once
// The tables live on the driver's ground floor; includes outside the
// driver still name them here.
#include "driver/state/channel_table.h"
