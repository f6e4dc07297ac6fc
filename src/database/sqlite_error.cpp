/*
 * Turns a SQLite exception into one line of text, using the extended code because it separates
 * causes that share a primary code.
 */
#include "database/sqlite_error.h"

#include <fmt/format.h>

namespace quorvanta::database {

std::string describe_sqlite_error(const SQLite::Exception& error) {
    return fmt::format("error returned from database: (code: {}) {}", error.getExtendedErrorCode(),
                       error.what());
}

}  // namespace quorvanta::database
