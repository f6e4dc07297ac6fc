#pragma once

#include <string>

#include <SQLiteCpp/Exception.h>

namespace quorvanta::database {

// "error returned from database: (code: <extended code>) <SQLite's message>", the diagnostic
// form of every SQLite failure in logs and start-up errors.
std::string describe_sqlite_error(const SQLite::Exception& error);

}  // namespace quorvanta::database
