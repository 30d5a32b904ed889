#pragma once
#include <cstdint>
#include <string>

#include "driver_host/library_loader.h"
#include "platform/export.h"

namespace host {

// The driver's exports as the S7-online layer calls them. The pointers belong
// to the LoadedLibrary they came from. All calls go to the thread that made
// the first open: the driver posts its notifications to that thread's window
// and runs its waits, and the nested calls they cause, on it.
struct DriverApi {
  using OpenFn = std::int32_t(PLAT_CALL*)(const wchar_t* name);
  using CloseFn = std::int32_t(PLAT_CALL*)(std::int32_t handle);
  using SetWndMsgFn = std::int32_t(PLAT_CALL*)(std::int32_t handle, void* window,
                                               std::uint32_t message);
  using SendFn = std::int32_t(PLAT_CALL*)(std::int32_t handle, std::uint16_t length,
                                          const std::uint8_t* block);
  using ReceiveFn = std::int32_t(PLAT_CALL*)(std::int32_t handle, std::uint16_t timeout,
                                             std::uint16_t* lengthOut, std::uint16_t bufferLength,
                                             std::uint8_t* buffer);
  using ErrnoFn = std::int32_t(PLAT_CALL*)();

  OpenFn open = nullptr;
  CloseFn close = nullptr;
  SetWndMsgFn setWndMsg = nullptr;
  SendFn send = nullptr;
  ReceiveFn receive = nullptr;
  ErrnoFn getErrno = nullptr;
  const char* openName = nullptr;  // SCP_openW or SCP_open, whichever was found
};

// Loads the driver file into library and resolves its exports into api. The open entry is looked up
// as SCP_openW (64-bit build) and then as SCP_open (32-bit build). Returns
// false with a reason when the file or an export is missing.
bool loadDriver(LoadedLibrary& library, const std::string& path, DriverApi& api,
                std::string& error);

}  // namespace host
