#pragma once
#include <array>

#include "tools/converter_sim/engine.h"
#include "tools/converter_sim/frame_reader.h"

// The converter's information service (port 511): answers each F8 with a
// 150-byte F9 carrying the bus mode and the station table.
namespace zorv::sim {

using StationTable = std::array<std::uint8_t, 127>;

class InfoEngine : public Engine {
 public:
  InfoEngine(FrameLog& log, int conn, int port, const Faults& faults, int busMode,
             const StationTable& table);
  void onBytes(const std::uint8_t* bytes, std::size_t count, Actions& out) override;

 private:
  FrameReader reader_;
  const int busMode_;
  const StationTable table_;
};

std::vector<std::uint8_t> makeInfoAnswer(int busMode, const StationTable& table);

}  // namespace zorv::sim
