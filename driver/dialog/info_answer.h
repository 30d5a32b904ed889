#pragma once
#include <cstddef>
#include <cstdint>

// How the settings dialog judges the bytes of one read event on its test
// connection: only the service code at 7..10 and the mode byte 11 count.
namespace zorv::dialog {

enum class InfoVerdict { none, mpiMode, dpMode };

// none when fewer than 12 bytes arrived or the code does not match; any
// non-zero mode byte is MPI mode.
InfoVerdict judgeInfoRead(const std::uint8_t* bytes, std::size_t count);

// "communication is ok (MPI mode)" / "(DP mode)"; nullptr for none.
const char* verdictText(InfoVerdict verdict);

}  // namespace zorv::dialog
