#include "gateway/scan/station_scan.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gateway/worker/driver_channel.h"
#include "platform/clock.h"
#include "platform/timer.h"
#include "s7/requests.h"
#include "s7/szl_identity.h"

namespace gw {

namespace {

std::string identify(DriverChannel& channel, int station, std::string& why) {
  if (channel.connect(station, why) != ChannelResult::ok) return {};
  Bytes answer;
  std::string text;
  if (channel.exchange(s7::setupCommunication(1, 240), answer, why) == ChannelResult::ok) {
    if (channel.exchange(s7::szlReadRequest(2, s7::kSzlModuleIdentification, 0), answer, why) ==
        ChannelResult::ok) {
      if (auto records = s7::parseIdentityAnswer(answer, why)) {
        for (const s7::IdentityRecord& r : *records) {
          if (r.index != 1) continue;
          text = r.orderNumber;
          char version[32];
          std::snprintf(version, sizeof version, " (hardware version %u)", r.version[1]);
          text += version;
        }
        if (text.empty()) why = "no module record in the identification";
      }
    }
  }
  channel.reset();
  return text;
}

const char kCheckAddress[] = "check its address (ZORV_IP, --converter) and that it is on";

// The driver waits for the converter inside its own send call, in pumped
// waits that outlast any limit of ours, and cannot be cut short. A timer of
// ours runs inside those waits; once the limit has passed it ends the scan.
class QueryDeadline {
 public:
  QueryDeadline(std::uint32_t limitMs, const char* what, std::ostream& out, std::ostream& err)
      : start_(plat::tickCount()), limitMs_(limitMs), what_(what), out_(out), err_(err) {
    timer_ = plat::createTimer(kTickMs, true, &QueryDeadline::tick, this);
  }
  ~QueryDeadline() { plat::destroyTimer(timer_); }
  // What the line says when the limit passes from now on.
  void nowWaitingFor(const char* what) { what_ = what; }
  QueryDeadline(const QueryDeadline&) = delete;
  QueryDeadline& operator=(const QueryDeadline&) = delete;

 private:
  static constexpr std::uint32_t kTickMs = 20;

  static void tick(void* context) {
    auto* d = static_cast<QueryDeadline*>(context);
    if (static_cast<std::int32_t>(plat::tickCount() - d->start_) <
        static_cast<std::int32_t>(d->limitMs_))
      return;
    d->out_.flush();
    d->err_ << "zorv_station_scan: " << d->what_ << " (no answer within " << d->limitMs_ << " ms); "
            << kCheckAddress << '\n';
    d->err_.flush();
    // Still inside the driver's call: the process ends here, as it would
    // after the answer, with the driver loaded.
    std::_Exit(1);
  }

  std::uint32_t start_;
  std::uint32_t limitMs_;
  const char* what_;
  std::ostream& out_;
  std::ostream& err_;
  plat::TimerId timer_;
};

// Opens the channel and asks for the station table; false with the line
// written when the converter could not be asked.
bool askForStations(DriverChannel& channel, const ScanOptions& o, Bytes& table, std::ostream& out,
                    std::ostream& err) {
  std::string why;
  ChannelResult asked;
  {
    // Until the converter has answered, the limit bounds the whole scan: the
    // driver's open request already waits for it.
    QueryDeadline deadline(o.limitMs, "the converter does not answer the driver's open request",
                           out, err);
    if (channel.open(why) != ChannelResult::ok) {
      err << "zorv_station_scan: driver: " << why << '\n';
      return false;
    }
    deadline.nowWaitingFor("the converter does not answer its information query");
    asked = channel.information(InformationService::stationTable, table, why);
  }
  if (asked == ChannelResult::ok && !noInformationAnswer(table)) return true;
  // The driver's time-out answer and an empty table say no more than the
  // line itself; anything else has its own reason.
  err << "zorv_station_scan: the converter does not answer its information query";
  if (asked == ChannelResult::noAnswer)
    err << " (no answer within " << o.limitMs << " ms)";
  else if (asked != ChannelResult::ok && asked != ChannelResult::timeout)
    err << " (" << why << ")";
  err << "; " << kCheckAddress << '\n';
  return false;
}

std::string busMode(DriverChannel& channel, const ScanOptions& o, std::ostream& out,
                    std::ostream& err) {
  Bytes parameters;
  std::string why;
  ChannelResult asked;
  {
    QueryDeadline deadline(o.limitMs, "the converter does not answer its parameter query", out,
                           err);
    asked = channel.information(InformationService::parameterBlock, parameters, why);
  }
  if (asked != ChannelResult::ok || parameters.size() <= 6) return "unknown";
  // The driver hands out one of two fixed parameter blocks: the MPI one
  // when the converter reports bus mode 1, the other one otherwise.
  return parameters[6] == 0xFF ? "MPI" : "not MPI (DP or another mode)";
}

void listStations(DriverChannel& channel, const Bytes& table, const std::string& mode,
                  bool identifyEach, std::ostream& out, BusFacts* facts) {
  std::vector<int> live;
  int own = -1;
  for (int s = 0; s < static_cast<int>(table.size()); ++s) {
    if (table[s] == kOwnAddressMark) {
      own = s;
    } else if (table[s] != 0) {
      live.push_back(s);
    }
  }
  if (facts) *facts = {mode, own, live};
  if (own >= 0) out << "this interface: address " << own << '\n';
  out << "live stations: " << live.size() << '\n';
  for (int s : live) {
    out << "station " << s;
    if (identifyEach) {
      std::string why;
      std::string id = identify(channel, s, why);
      if (id.empty()) {
        out << ": no identification (" << why << ")";
      } else {
        out << ": " << id;
      }
    }
    out << '\n';
    out.flush();
  }
}

}  // namespace

int scanStations(const host::DriverApi& api, const ScanOptions& o, std::ostream& out,
                 std::ostream& err, BusFacts* facts) {
  DriverChannel channel(api, o.limitMs);
  Bytes table;
  if (!askForStations(channel, o, table, out, err)) {
    channel.close();
    return 1;
  }
  const std::string mode = busMode(channel, o, out, err);
  out << "bus mode: " << mode << '\n';
  listStations(channel, table, mode, o.identify, out, facts);
  channel.close();
  return 0;
}

}  // namespace gw
