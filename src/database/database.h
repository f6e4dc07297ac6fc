#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <tl/expected.hpp>

#include "database/connection.h"

namespace quorvanta::database {

// Limits of the connection pool.
struct PoolOptions {
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::milliseconds idle_timeout{600'000};
    std::chrono::milliseconds max_lifetime{1'800'000};
    std::chrono::milliseconds busy_timeout{5'000};
    std::chrono::milliseconds slow_acquire{2'000};  // slower acquisitions are logged
    std::size_t statement_cache = 100;
};

inline constexpr std::string_view kPoolTimedOut =
    "pool timed out while waiting for an open connection";

class Database;

// A connection borrowed from the pool for one statement or transaction; it goes back when the
// lease ends. Move-only; used by one thread. The Database must outlive its leases.
class PooledConnection {
  public:
    PooledConnection(Database* pool, std::unique_ptr<Connection> connection)
        : pool_(pool), connection_(std::move(connection)) {}
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

  private:
    void give_back();

    Database* pool_;
    std::unique_ptr<Connection> connection_;
};

// The store's handle: a pool of at most five SQLite connections to "local_llm.db". Every
// connection has foreign keys on and a 5 s busy timeout; waiting callers are served in arrival
// order for up to 30 s; idle connections close after 600 s and none lives past 1,800 s (both
// checked when connections are taken or returned). Thread-safe; lives for the whole run.
class Database {
  public:
    // Creates the directory and an empty "local_llm.db" when missing, opens the first connection,
    // runs the migrations and switches foreign keys on. Fails with the failing step's own text
    // (a file-system error, SQLite's error or the migration runner's text).
    static tl::expected<std::shared_ptr<Database>, std::string> open(
        const std::filesystem::path& app_data_dir, const PoolOptions& options = {});

    Database(std::filesystem::path file, const PoolOptions& options);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // A connection, waiting in arrival order up to the acquire time-out. Fails with
    // kPoolTimedOut or SQLite's text when a new connection cannot be opened.
    tl::expected<PooledConnection, std::string> acquire();

    const std::filesystem::path& file() const { return file_; }
    // Connections currently open (idle or lent out).
    std::size_t open_connections() const;

  private:
    friend class PooledConnection;
    using Clock = Connection::Clock;

    void release(std::unique_ptr<Connection> connection);
    bool expired(const Connection& connection, Clock::time_point now) const;
    void close_expired_idle(Clock::time_point now);  // caller holds mutex_

    const std::filesystem::path file_;
    const PoolOptions options_;

    mutable std::mutex mutex_;  // guards idle_, open_, waiters_, next_ticket_
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Connection>> idle_;  // most recently returned at the back
    std::size_t open_ = 0;                          // idle + lent out + being opened
    std::list<std::uint64_t> waiters_;              // tickets in arrival order
    std::uint64_t next_ticket_ = 0;
};

}  // namespace quorvanta::database
