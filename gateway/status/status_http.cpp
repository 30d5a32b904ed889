#include "gateway/status/status_http.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "gateway/status/http_loop.h"
#include "gateway/system/stream_socket.h"
#include "platform/export.h"

namespace {

// cpp-httplib reads and answers one request here, from the head the
// connection loop gathered, into memory. Its own socket layer is not used:
// its read time-out is per read (a byte every few seconds never trips it),
// each of its pool's threads is held by one connection for as long as that
// sends, and it reads a line or a header in full before it checks its length.
class HeadStream : public httplib::Stream {
 public:
  HeadStream(const char* head, std::size_t size, const std::string& peer)
      : head_(head), size_(size), peer_(peer) {}
  bool is_readable() const override { return at_ < size_; }
  bool is_writable() const override { return true; }
  ssize_t read(char* to, std::size_t n) override {
    n = std::min(n, size_ - at_);
    std::copy(head_ + at_, head_ + at_ + n, to);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* from, std::size_t n) override {
    answer_.append(from, n);
    return static_cast<ssize_t>(n);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    const auto colon = peer_.rfind(':');
    ip = peer_.substr(0, colon);
    port = std::atoi(peer_.c_str() + colon + 1);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return INVALID_SOCKET; }
  std::string& answer() { return answer_; }

 private:
  const char* head_;
  std::size_t size_;
  std::size_t at_ = 0;
  const std::string& peer_;
  std::string answer_;
};

bool lengthsDisagree(const httplib::Request& req) {
  const std::size_t count = req.get_header_value_count("Content-Length");
  for (std::size_t i = 1; i < count; ++i)
    if (req.get_header_value("Content-Length", i) != req.get_header_value("Content-Length", 0))
      return true;
  return false;
}

class PageServer : public httplib::Server {
 public:
  explicit PageServer(gw::StatusPages* pages);
  std::string answer(const char* head, std::size_t size, const std::string& peer) {
    HeadStream s(head, size, peer);
    bool closed = true;
    process_request(s, true, closed, nullptr);
    return std::move(s.answer());
  }
};

PageServer::PageServer(gw::StatusPages* pages) {
  // The pages take no body, whatever the method: refused before any of it
  // is read (the connection loop drops it).
  set_payload_max_length(0);
  set_pre_routing_handler([pages](const httplib::Request& req, httplib::Response& res) {
    if (!pages->allowed(req.remote_addr)) {
      res.status = 403;
      res.set_content("address not allowed (--allow)\n", "text/plain");
    } else if (lengthsDisagree(req)) {
      // Which one a proxy in front believed is anyone's guess.
      res.status = 400;
      res.set_content("Content-Length given twice with different values\n", "text/plain");
    } else if (req.method != "GET" && req.method != "HEAD") {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
      res.set_content("the status pages answer GET and HEAD alone\n", "text/plain");
    } else if (req.has_header("Transfer-Encoding") ||
               (req.has_header("Content-Length") &&
                req.get_header_value("Content-Length") != "0")) {
      res.status = 413;
      res.set_content("the status pages take no request body\n", "text/plain");
    } else {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  for (const char* path : {"/", "/status.json", "/metrics"}) {
    Get(path, [pages, path](const httplib::Request&, httplib::Response& res) {
      std::string body, type;
      if (pages->page(path, body, type)) res.set_content(body, type.c_str());
    });
  }
}

}  // namespace

PLAT_EXPORT bool zorv_start_status_http(gw::StatusPages* pages, const char* address, int port,
                                        gw::StatusHttpError* error) {
  std::string why;
  gw::sys::ListenFault fault = gw::sys::ListenFault::none;
  const gw::sys::Socket listener = gw::sys::listenOn(address, port, why, &fault);
  if (listener == gw::sys::kNoSocket) {
    std::snprintf(error->text, sizeof error->text, "%s", why.c_str());
    error->taken = fault == gw::sys::ListenFault::taken;
    return false;
  }
  auto* server = new PageServer(pages);  // lives as long as the process
  std::thread([server, listener] {
    gw::serveHttp(listener, gw::HttpLimits{},
                  [server](const char* head, std::size_t size, const std::string& peer) {
                    return server->answer(head, size, peer);
                  });
  }).detach();
  return true;
}
