// A stand-in for the analytics service on 127.0.0.1: it keeps every batch posted to "/track" and
// "/engage" and answers as the service does, or with a failure a test chooses.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "support/loopback_server.h"

namespace orvix::testing {

class RecordingAnalyticsServer {
 public:
  struct Request {
    std::string endpoint;  // "track" or "engage"
    std::string query;     // "ip=1&verbose=1"
    std::string content_type;
    base::Json record;  // the one element of the posted batch
  };

  RecordingAnalyticsServer()
      : server_([this](httplib::Server& server) {
          for (const char* endpoint : {"track", "engage"}) {
            server.Post(std::string("/") + endpoint, [this, endpoint](const httplib::Request& request,
                                                                     httplib::Response& response) {
              std::string query;
              for (const auto& [key, value] : request.params) query += (query.empty() ? "" : "&") + key + "=" + value;
              auto batch = base::parse_json_strict(request.body);
              std::lock_guard hold(mutex_);
              if (batch && batch->is_array() && batch->size() == 1) {
                requests_.push_back({endpoint, query, request.get_header_value("Content-Type"), (*batch)[0]});
              } else {
                requests_.push_back({endpoint, query, request.get_header_value("Content-Type"), nullptr});
              }
              if (failure_status_) {
                response.status = *failure_status_;
                response.set_content(R"({"error": "project not found", "status": 0})", "application/json");
              } else {
                response.set_content(R"({"error": null, "status": 1})", "application/json");
              }
            });
          }
        }) {}

  std::string base_url() const { return server_.origin(); }

  // Every later request is answered with this status.
  void fail_with(int status) {
    std::lock_guard hold(mutex_);
    failure_status_ = status;
  }

  std::vector<Request> requests() const {
    std::lock_guard hold(mutex_);
    return requests_;
  }
  // The properties of every tracked event of that name.
  std::vector<base::Json> events(const std::string& name) const {
    std::vector<base::Json> out;
    for (const auto& request : requests()) {
      if (request.endpoint == "track" && request.record.is_object() && request.record.value("event", "") == name) {
        out.push_back(request.record["properties"]);
      }
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::optional<int> failure_status_;
  LoopbackServer server_;  // last: stops before the records go
};

}  // namespace orvix::testing
