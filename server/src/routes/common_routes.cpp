/*
 * Installs the handlers that every route shares: cross-origin headers before routing, JSON bodies
 * for bare error statuses, and exception mapping through send_failure. It also sets optional
 * request logging to stderr, the preflight answer for any path, and a health check.
 */
#include <iostream>

#include "http/http_server.hpp"
#include "routes/routes.hpp"

namespace orvantide::server {

void register_common_routes(HttpServer& svr, bool log_requests) {
  // Every answer carries the cross-origin headers. Bodies over their limit
  // are refused by the connection layer (http/request_reader.cpp) as they are read.
  svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    std::string origin = req.get_header_value("Origin");
    // The caller's Origin is echoed back, or * when none is sent. Vary: Origin tells caches that
    // this header differs per origin.
    res.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
    res.set_header("Vary", "Origin");
    res.set_header("Access-Control-Expose-Headers", "Location");
    // Unhandled lets routing go on to the matching handler once the headers are set.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A body that is already set, such as a route's own JSON error, is kept. Only bare statuses
    // get a generic body.
    if (!res.body.empty()) return;
    switch (res.status) {
      case 404:
        send_error(res, 404, "not_found", "Not found.");
        break;
      case 405:
        send_error(res, 405, "method_not_allowed", "Method not allowed.");
        break;
      case 413:
        send_error(res, 413, "payload_too_large", "The request body is too large.");
        break;
      case 416:
        send_error(res, 416, "bad_range", "The requested range is not available.");
        break;
      default:
        send_error(res, res.status, res.status >= 500 ? "server_error" : "bad_request",
                   res.status >= 500 ? "Something went wrong on our side." : "Bad request.");
    }
  });
  svr.set_exception_handler([](const httplib::Request& req, httplib::Response& res,
                               std::exception_ptr ep) { send_failure(req, res, ep); });
  if (log_requests)
    svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::cerr << req.method << " " << req.path << " " << res.status << "\n";
    });

  svr.Options(".*", [](const httplib::Request&, httplib::Response& res) {
    // A preflight for any path gets 204 with the allowed methods and headers, and the browser may
    // reuse it for 600 seconds.
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers",
                   "Content-Type, Authorization, Orvantide-Webapp-Version");
    res.set_header("Access-Control-Max-Age", "600");
  });

  svr.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, json{{"status", "ok"}});
  });
}

}  // namespace orvantide::server
