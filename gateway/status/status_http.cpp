#include "gateway/status/status_http.h"

#include <httplib.h>

#include <cstdio>
#include <thread>

#include "platform/export.h"

PLAT_EXPORT bool zorv_start_status_http(gw::StatusPages* pages, const char* address, int port,
                                        char* error, unsigned size) {
  auto* server = new httplib::Server;  // lives as long as the process
  server->set_pre_routing_handler([pages](const httplib::Request& req, httplib::Response& res) {
    if (pages->allowed(req.remote_addr)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("address not allowed (--allow)\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  for (const char* path : {"/", "/status.json", "/metrics"}) {
    server->Get(path, [pages, path](const httplib::Request&, httplib::Response& res) {
      std::string body, type;
      if (pages->page(path, body, type)) res.set_content(body, type.c_str());
    });
  }
  if (!server->bind_to_port(address, port)) {
    std::snprintf(error, size, "cannot listen on %s:%d", address, port);
    delete server;
    return false;
  }
  std::thread([server] { server->listen_after_bind(); }).detach();
  return true;
}
