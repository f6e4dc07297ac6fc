#pragma once

#include "context/asset_table.h"

namespace quorvanta::context {

// The page packed into the program at build time (an empty table when it does not parse).
const AssetTable& embedded_assets();

}  // namespace quorvanta::context
