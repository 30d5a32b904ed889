#pragma once
#include <cstdint>

// The driver's entry points behind the exported functions. All of them run on
// the caller's one thread; the waits inside dispatch its window messages.
namespace zorv {

// Handle 0..8, or -1 when all nine are taken.
std::int32_t scpOpen();
// Releases the handle's channels; handles outside 0..8 touch nothing.
std::int32_t scpClose(std::int32_t handle);
// Stores the low 32 bits of window and the message for the handle's later
// requests; handles outside 0..8 are ignored.
std::int32_t setSinecHWndMsg(std::int32_t handle, std::uintptr_t window, std::uint32_t message);
std::int32_t setSinecHWnd();
std::int32_t scpGetErrno();
std::int32_t dllRegisterServer();
std::int32_t dllUnregisterServer();
// Writes v little-endian to "d:\AOUT.DAT" and returns v.
std::int32_t testDll(std::int32_t v);

// Hands one request block to the driver; block is only read.
std::int32_t scpSend(std::int32_t handle, std::uint16_t length, const std::uint8_t* block);
// Builds the answer of the oldest queued result into buffer, writing at most
// bufferLength bytes and their count through lengthOut.
std::int32_t scpReceive(std::int32_t handle, std::uint16_t timeout, std::uint16_t* lengthOut,
                        std::uint16_t bufferLength, std::uint8_t* buffer);

}  // namespace zorv
