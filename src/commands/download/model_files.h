#pragma once

#include <string>
#include <vector>

#include "core/paths.h"
#include "core/result.h"

namespace quorvanta::download {

// Names of the entries of <app data dir>/models whose extension is exactly "gguf", in
// directory order; empty when the folder does not exist (it is not created).
core::Result<std::vector<std::string>> list_downloaded_models(const core::AppPaths& paths);

// <app data dir>/models/<cleaned name>, which must exist ("Model not found" otherwise).
core::Result<std::string> get_model_path(const core::AppPaths& paths, const std::string& filename);

}  // namespace quorvanta::download
