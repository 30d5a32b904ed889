#include "gateway/supervisor/spare_pool.h"

#include <algorithm>
#include <cstdio>

#include "gateway/supervisor/worker_end.h"
#include "gateway/system/notify.h"
#include "gateway/system/process.h"
#include "platform/clock.h"

namespace gw {

SparePool::SparePool(sys::WorkerTable& table, std::vector<std::string> args, int wanted,
                     bool verbose)
    : table_(table), args_(std::move(args)), wanted_(wanted), verbose_(verbose) {}

void SparePool::say(const std::string& line) const {
  if (line.empty()) return;
  std::fprintf(stderr, "%s%s\n", sys::logTag().c_str(), line.c_str());
  std::fflush(stderr);
}

void SparePool::look() {
  for (Spare& s : spares_) {
    if (s.gone || s.ready) continue;
    bool gone = false;
    if (sys::spareReady(table_, s.control, gone)) {
      s.ready = true;
      say(failures_.ready());
    }
    if (gone) s.gone = true;
  }
}

void SparePool::failed(const std::string& ownLine) {
  std::string line;
  const std::uint32_t pause = failures_.failed(ownLine, line);
  say(line);
  waiting_ = true;
  retryAt_ = plat::tickCount() + pause;
}

void SparePool::fill() {
  look();
  if (waiting_ && static_cast<std::int32_t>(plat::tickCount() - retryAt_) < 0) return;
  waiting_ = false;
  // A spare whose line closed keeps its place until its end is reported:
  // whether it failed decides the pause before the next.
  for (auto live = spares_.size(); live < static_cast<std::size_t>(wanted_); ++live) {
    sys::Socket control = sys::kNoSocket;
    std::string error;
    std::vector<std::string> args = args_;
    if (failures_.quiet()) args.push_back("--quiet-start");
    const int id = sys::spawnSpare(table_, args, control, error);
    if (id == 0) return failed("no spare worker: " + error);
    spares_.push_back({id, control, false, false});
    if (verbose_) say("spare worker " + std::to_string(id) + " started");
  }
}

bool SparePool::processEnded(int id, const sys::WorkerEnd& end) {
  auto it =
      std::find_if(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.id == id; });
  if (it == spares_.end()) return false;
  sys::dropSpare(table_, it->control);
  spares_.erase(it);
  // Exit 1 is the spare's own failure, logged by itself (unless quiet).
  const std::string reason = workerEndReason(end);
  failed(reason.empty() ? reason : "spare worker " + std::to_string(id) + " failed: " + reason);
  return true;
}

int SparePool::ready() const {
  return static_cast<int>(
      std::count_if(spares_.begin(), spares_.end(), [](const Spare& s) { return s.ready; }));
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
