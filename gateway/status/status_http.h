#pragma once
#include <string>

// The status page's HTTP server lives in a module of its own
// (zorv_gateway_status beside the program), loaded by the supervisor only:
// the HTTP library and what it pulls in (TLS, compression) would otherwise
// be loaded by every worker too. std::string crosses between the two: both
// come from the same compiler, and on Windows (each with its own static C++
// runtime) both allocate from the one msvcrt.dll heap.
namespace gw {

class StatusPages {
 public:
  virtual ~StatusPages() = default;
  // remoteAddress as the server saw it (a.b.c.d).
  virtual bool allowed(const std::string& remoteAddress) = 0;
  // The body for a path, with its content type; false: no such page.
  virtual bool page(const std::string& path, std::string& body, std::string& type) = 0;
};

// Why the module's start failed: a buffer of a size both sides know from its
// type, so that writing into it is checked against that size.
struct StatusHttpError {
  char text[200];
  int taken;  // another socket holds the port (it may come free)
};

// The module's one export: binds, then serves on a thread of its own, which
// calls pages for each request. pages must outlive the process. false with
// the reason in error.
using StartStatusHttp = bool (*)(StatusPages* pages, const char* address, int port,
                                 StatusHttpError* error);
constexpr char kStartStatusHttp[] = "zorv_start_status_http";

}  // namespace gw
