#include "gateway/supervisor/spare_pool.h"

#include <algorithm>
#include <cstdio>

#include "gateway/supervisor/worker_end.h"
#include "gateway/system/process.h"
#include "platform/clock.h"

namespace gw {

SparePool::SparePool(sys::WorkerTable& table, std::vector<std::string> args, int wanted,
                     bool verbose)
    : table_(table), args_(std::move(args)), wanted_(wanted), verbose_(verbose) {}

void SparePool::look() {
  for (Spare& s : spares_) {
    if (s.gone || s.ready) continue;
    bool gone = false;
    if (sys::spareReady(table_, s.control, gone)) s.ready = true;
    if (gone) s.gone = true;
  }
}

void SparePool::fill() {
  look();
  if (waiting_ && static_cast<std::int32_t>(plat::tickCount() - retryAt_) < 0) return;
  waiting_ = false;
  auto live = std::count_if(spares_.begin(), spares_.end(), [](const Spare& s) { return !s.gone; });
  for (; live < wanted_; ++live) {
    sys::Socket control = sys::kNoSocket;
    std::string error;
    const int id = sys::spawnSpare(table_, args_, control, error);
    if (id == 0) {
      std::fprintf(stderr, "zorv_gateway[%d]: no spare worker: %s\n", sys::processId(),
                   error.c_str());
      std::fflush(stderr);
      waiting_ = true;
      retryAt_ = plat::tickCount() + 1000;
      return;
    }
    spares_.push_back({id, control, false, false});
    if (verbose_) {
      std::fprintf(stderr, "zorv_gateway[%d]: spare worker %d started\n", sys::processId(), id);
      std::fflush(stderr);
    }
  }
}

bool SparePool::processEnded(int id, const sys::WorkerEnd& end) {
  auto it =
      std::find_if(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.id == id; });
  if (it == spares_.end()) return false;
  sys::dropSpare(table_, it->control);
  spares_.erase(it);
  // Exit 1 is the spare's own failure, logged by itself.
  const std::string reason = workerEndReason(end);
  if (!reason.empty()) {
    std::fprintf(stderr, "zorv_gateway[%d]: spare worker %d failed: %s\n", sys::processId(), id,
                 reason.c_str());
    std::fflush(stderr);
  }
  waiting_ = true;
  retryAt_ = plat::tickCount() + 1000;
  return true;
}

int SparePool::take(sys::Socket client, const std::string& peer, bool readOnly) {
  look();
  // Ready first; one still opening the driver is nearer than a new process.
  std::stable_partition(spares_.begin(), spares_.end(), [](const Spare& s) { return s.ready; });
  for (auto it = spares_.begin(); it != spares_.end(); ++it) {
    if (it->gone) continue;
    std::string error;
    const int id = it->id;
    const sys::Socket control = it->control;
    // The options a worker started for the client would get, for the same parser.
    const std::string words = "--peer " + peer + (readOnly ? " --read-only" : "");
    if (!sys::handOver(table_, id, control, client, words, error)) {
      it->gone = true;
      continue;
    }
    spares_.erase(it);
    // The spare has its client; its control line tells us nothing more.
    sys::dropSpare(table_, control);
    return id;
  }
  return 0;
}

}  // namespace gw
