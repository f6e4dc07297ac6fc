#pragma once

#include <tl/expected.hpp>

#include "core/app_error.h"

namespace quorvanta::core {

// Every fallible operation at a module border answers a Result: the value or an AppError.
template <class T>
using Result = tl::expected<T, AppError>;

// An empty success value for commands that answer JSON null.
struct Unit {};

inline tl::unexpected<AppError> fail(AppError error) {
    return tl::unexpected<AppError>(std::move(error));
}

}  // namespace quorvanta::core
