#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <tl/expected.hpp>

#include "core/app_error.h"
#include "core/result.h"
#include "database/database.h"
#include "database/sqlite_error.h"

// Statement helpers of the store commands: SQLite, pool and row-decode failures all become
// AppError::from_db_error with the step's context text.
namespace quorvanta::db_commands {

// Runs `work(Connection&)` (answering tl::expected<T, std::string>) on one pooled connection.
template <class Work>
auto with_connection(database::Database& db, std::string_view context, Work&& work)
    -> core::Result<typename decltype(work(std::declval<database::Connection&>()))::value_type> {
    auto connection = db.acquire();
    if (!connection) return core::fail(core::AppError::from_db_error(connection.error(), context));
    try {
        auto answer = work(**connection);
        if (!answer) return core::fail(core::AppError::from_db_error(answer.error(), context));
        return std::move(*answer);
    } catch (const SQLite::Exception& error) {
        return core::fail(
            core::AppError::from_db_error(database::describe_sqlite_error(error), context));
    }
}

// Every row of a bound statement through `read`; the first row that does not read gives up the
// whole list. Throws SQLite::Exception from the steps.
template <class Read>
auto collect_rows(SQLite::Statement& statement, Read read)
    -> tl::expected<std::vector<typename decltype(read(statement))::value_type>, std::string> {
    std::vector<typename decltype(read(statement))::value_type> rows;
    while (statement.executeStep()) {
        auto row = read(statement);
        if (!row) return tl::unexpected(std::move(row.error()));
        rows.push_back(std::move(*row));
    }
    return rows;
}

// The first row of a statement, or none; the statement is stepped to its end (so a write with
// RETURNING completes before the answer).
template <class Read>
auto first_row(SQLite::Statement& statement, Read read)
    -> tl::expected<std::optional<typename decltype(read(statement))::value_type>, std::string> {
    using Row = typename decltype(read(statement))::value_type;
    std::optional<Row> first;
    while (statement.executeStep()) {
        if (first) continue;
        auto row = read(statement);
        if (!row) return tl::unexpected(std::move(row.error()));
        first = std::move(*row);
    }
    return first;
}

// The one row a write with RETURNING answers; no row at all is a failure.
template <class Read>
auto returned_row(SQLite::Statement& statement, Read read)
    -> tl::expected<typename decltype(read(statement))::value_type, std::string> {
    auto row = first_row(statement, read);
    if (!row) return tl::unexpected(std::move(row.error()));
    if (!*row) return tl::unexpected(std::string("no rows returned by a query"));
    return std::move(**row);
}

}  // namespace quorvanta::db_commands
