#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/supervisor/start_failures.h"
#include "gateway/system/spare_line.h"
#include "gateway/system/worker_process.h"

// Workers started before their clients, the driver already open in each,
// so that a client's path holds neither a process start nor the driver's
// open. Each still serves one client and exits after it; a used spare is
// replaced at once.
namespace gw {

class SparePool {
 public:
  // args: the workers' arguments; wanted: how many to keep. The spares are
  // recorded in table, the supervisor's, which outlives the pool.
  SparePool(sys::WorkerTable& table, std::vector<std::string> args, int wanted, bool verbose);
  SparePool(const SparePool&) = delete;
  SparePool& operator=(const SparePool&) = delete;

  // Starts spares up to the wanted number; after spares that failed, not
  // before a pause that grows with each failure in a row (a broken driver
  // must neither make the supervisor spin nor fill its log).
  void fill();
  // The process of a spare ended: true when id was one (its line written).
  bool processEnded(int id, const sys::WorkerEnd& end);
  // Hands the client to a spare, ready ones first: the spare's id, or 0
  // with the client still ours.
  int take(sys::Socket client, const std::string& peer, bool readOnly);
  // Spares with the driver open, waiting for a client.
  int ready() const;

 private:
  struct Spare {
    int id;
    sys::Socket control;
    bool ready;
    bool gone;  // its control socket closed: it is ending
  };
  void look();
  void failed(const std::string& ownLine);
  void say(const std::string& line) const;

  sys::WorkerTable& table_;
  std::vector<std::string> args_;
  int wanted_;
  bool verbose_;
  std::vector<Spare> spares_;
  StartFailures failures_;
  std::uint32_t retryAt_ = 0;
  bool waiting_ = false;
};

}  // namespace gw
