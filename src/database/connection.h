#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <tl/expected.hpp>

namespace quorvanta::database {

// A prepared statement lent out of a connection's cache; reset and unbound when the handle ends,
// so a half-read SELECT never keeps its read lock. Move-only.
class StatementHandle {
  public:
    explicit StatementHandle(std::shared_ptr<SQLite::Statement> statement)
        : statement_(std::move(statement)) {}
    StatementHandle(StatementHandle&&) noexcept = default;
    StatementHandle& operator=(StatementHandle&&) noexcept = default;
    StatementHandle(const StatementHandle&) = delete;
    StatementHandle& operator=(const StatementHandle&) = delete;
    ~StatementHandle();

    SQLite::Statement& operator*() const { return *statement_; }
    SQLite::Statement* operator->() const { return statement_.get(); }

  private:
    std::shared_ptr<SQLite::Statement> statement_;
};

// One SQLite connection of the pool: foreign keys on, the busy timeout set, and a cache of
// prepared statements (least recently used dropped first). Opened without SQLite's per-call
// mutex: it is used by one thread at a time, the one the pool lends it to.
class Connection {
  public:
    using Clock = std::chrono::steady_clock;

    // Opens `file` for reading and writing (creating it when missing), switches foreign keys on
    // and reads the schema once, so a file that is no database fails here. Answers SQLite's text.
    static tl::expected<std::unique_ptr<Connection>, std::string> open(
        const std::filesystem::path& file, std::chrono::milliseconds busy_timeout,
        std::size_t statement_cache);

    Connection(SQLite::Database db, std::size_t statement_cache);

    SQLite::Database& handle() { return db_; }
    // The cached statement for `sql`, prepared on first use. Throws SQLite::Exception.
    StatementHandle prepare(const std::string& sql);
    // Runs one or more statements without results. Throws SQLite::Exception.
    void execute(const std::string& sql) { db_.exec(sql); }

    // True when the connection is open and outside any transaction.
    bool healthy() const;

    Clock::time_point opened_at() const { return opened_at_; }
    Clock::time_point idle_since() const { return idle_since_; }
    void mark_idle() { idle_since_ = Clock::now(); }

  private:
    SQLite::Database db_;
    std::size_t cache_capacity_;
    // Most recently used first; statements die before db_ (declared after it).
    std::list<std::pair<std::string, std::shared_ptr<SQLite::Statement>>> lru_;
    std::unordered_map<std::string, decltype(lru_)::iterator> cache_;
    Clock::time_point opened_at_ = Clock::now();
    Clock::time_point idle_since_ = Clock::now();
};

}  // namespace quorvanta::database
