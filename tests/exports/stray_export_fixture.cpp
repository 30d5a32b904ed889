// A library with one export too many: the export check must reject it.
#include "platform/export.h"

PLAT_EXPORT int PLAT_CALL SCP_close(int handle) {
  return handle;
}
PLAT_EXPORT int PLAT_CALL StrayEntry(int value) {
  return value;
}
