#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/llama_server/llama_server_manager.h"
#include "core/result.h"

namespace quorvanta::llama_server {

// The page's arguments of a start.
struct StartRequest {
    std::string model_path;
    std::optional<std::uint16_t> port;  // 18081 when none
    std::optional<std::uint32_t> ctx_size;
    std::optional<std::int32_t> n_gpu_layers;  // 999 when none
    std::optional<std::string> mmproj_path;
    std::optional<std::string> slot_save_path;
    std::optional<std::int32_t> required_ram_mb;  // no memory check when none
};

// Starts a server for the model and answers its port once it is healthy and warmed up. Holds
// the manager's lock throughout. A busy port is taken over only from the server recorded in our
// PID file; any other owner fails the start naming the port. On failure no child is left.
core::Result<std::uint16_t> llama_server_start(LlamaServerManager& manager,
                                               const StartRequest& request);

// True when nothing listens on 127.0.0.1:<port> (a bind test).
bool port_is_free(std::uint16_t port);

}  // namespace quorvanta::llama_server
