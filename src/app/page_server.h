#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/dispatcher.h"
#include "context/asset_table.h"

namespace quorvanta::app {

// One request of the page to its own origin, as either shell received it.
struct PageRequest {
    std::string method;
    std::string path;  // with query and fragment, e.g. "/chat/1?x"
    std::string content_type;
    std::string args_header;  // X-Qv-Args (percent-encoded JSON), binary calls only
    std::string bytes_key;    // X-Qv-Bytes-Key, binary calls only
    bridge::Bytes body;
};

struct PageResponse {
    int status = 200;
    std::string mime = "text/plain";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers the page's requests the same way in both shells: "/__ipc/<command>" calls, the shell
// marker "/__shell.js", and every other path from the embedded asset table. Thread-safe.
class PageServer {
  public:
    PageServer(const context::AssetTable& assets, bridge::Dispatcher& dispatcher,
               std::string transport, std::string origin)
        : assets_(assets),
          dispatcher_(dispatcher),
          transport_(std::move(transport)),
          origin_(std::move(origin)) {}

    // Calls `done` exactly once, possibly on a worker thread.
    void handle(PageRequest request, std::function<void(PageResponse)> done) const;

    const std::string& origin() const { return origin_; }

  private:
    PageResponse serve_asset(const std::string& path) const;

    const context::AssetTable& assets_;
    bridge::Dispatcher& dispatcher_;
    std::string transport_;
    std::string origin_;
};

// Maps a command reply to its HTTP form: 200 value, 400 bridge refusal, 500 command error. The
// body is moved, not copied (a list answer runs to megabytes).
PageResponse reply_to_response(bridge::CommandReply reply);

}  // namespace quorvanta::app
