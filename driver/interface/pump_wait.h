#pragma once
// The pump wait belongs to the link; includes outside the driver still
// name it here.
#include "driver/link/pump_wait.h"
