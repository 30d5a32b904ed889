#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// The data blocks of the built-in S7 responder, shared by all connections
// and readable by tests while the simulator runs.
namespace zorv::sim {

class DataBlocks {
 public:
  // Creates (or replaces) block number with size bytes, the fill pattern repeated.
  void define(int number, std::size_t size, const std::vector<std::uint8_t>& fill = {});
  bool has(int number) const;
  std::size_t size(int number) const;  // 0 when missing
  // False when the block is missing or the range does not fit.
  bool read(int number, std::size_t offset, std::size_t count, std::uint8_t* out) const;
  bool write(int number, std::size_t offset, std::size_t count, const std::uint8_t* in);
  std::optional<std::vector<std::uint8_t>> contents(int number) const;

 private:
  mutable std::mutex mutex_;
  std::map<int, std::vector<std::uint8_t>> blocks_;
};

}  // namespace zorv::sim
