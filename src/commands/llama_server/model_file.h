#pragma once

#include <filesystem>

#include "core/result.h"

namespace quorvanta::llama_server {

// Refuses a model path before the server is started for it: a missing entry ("Model file not
// found"), and a file that does not begin with the GGUF magic ("The file is not a GGUF model"),
// which the server would only fail on after its start. Reads at most four bytes.
core::Result<core::Unit> check_model_file(const std::filesystem::path& path);

}  // namespace quorvanta::llama_server
