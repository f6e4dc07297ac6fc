/*
 * Prepares the database file and runs the connection pool over it. acquire() queues callers by
 * ticket, then hands over an idle connection or the right to open one; the lease's end leads to
 * release(), which cleans the connection and keeps or closes it. The mutex guards the counts and
 * queues, while opening a connection and rolling back happen outside it. open_ counts slots, not
 * finished connections, and so must be corrected on each path that gives a slot up.
 */
#include "database/database.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/log.h"
#include "core/private_dir.h"
#include "database/files.h"
#include "database/migrations.h"
#include "database/sqlite_error.h"

namespace quorvanta::database {
namespace {

constexpr std::string_view kTarget = "database";

tl::expected<void, std::string> create_empty_file(const std::filesystem::path& file) {
    // Without O_TRUNC or O_EXCL, a file that appeared since the caller's check is opened
    // unchanged.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return tl::unexpected(core::describe_errno(errno));
    ::close(fd);
    return {};
}

}  // namespace

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        // The lease held so far must go back to its own pool before pool_ is overwritten.
        give_back();
        pool_ = other.pool_;
        connection_ = std::move(other.connection_);
    }
    return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
    // Moving into release() leaves connection_ null, so a moved-from or already returned lease
    // does nothing.
    if (connection_ && pool_ != nullptr) pool_->release(std::move(connection_));
}

Database::Database(std::filesystem::path file, const PoolOptions& options)
    : file_(std::move(file)), options_(options) {}

tl::expected<std::shared_ptr<Database>, std::string> Database::open(
    const std::filesystem::path& app_data_dir, const PoolOptions& options) {
    std::error_code ec = core::make_private_dir(app_data_dir);
    if (ec) return tl::unexpected(core::describe_error_code(ec));
    auto file = app_data_dir / kDatabaseFileName;
    if (!std::filesystem::exists(file, ec)) {
        if (auto created = create_empty_file(file); !created)
            return tl::unexpected(created.error());
    }
    // The journal and shared-memory files take the database's mode.
    if (::chmod(file.c_str(), 0600) != 0) return tl::unexpected(core::describe_errno(errno));
    log::debug(kTarget, "Initializing database at {}", log::quoted(file.string()));

    auto pool = std::make_shared<Database>(std::move(file), options);
    // This lease ends with the if statement, so its connection is idle again before the migrations
    // ask for one.
    if (auto first = pool->acquire(); !first) return tl::unexpected(first.error());

    log::debug(kTarget, "Running database migrations");
    if (auto migrated = run_migrations(*pool); !migrated) return tl::unexpected(migrated.error());

    // Declared after pool, so on an error return the lease goes back before the pool is destroyed.
    auto connection = pool->acquire();
    if (!connection) return tl::unexpected(connection.error());
    try {
        (*connection)->execute("PRAGMA foreign_keys = ON");
    } catch (const SQLite::Exception& error) {
        return tl::unexpected(describe_sqlite_error(error));
    }
    log::debug(kTarget, "Foreign key constraints enabled");
    log::info(kTarget, "Database migrations completed successfully");
    return pool;
}

bool Database::expired(const Connection& connection, Clock::time_point now) const {
    return now - connection.opened_at() >= options_.max_lifetime ||
           now - connection.idle_since() >= options_.idle_timeout;
}

void Database::close_expired_idle(Clock::time_point now) {
    for (auto it = idle_.begin(); it != idle_.end();) {
        if (expired(**it, now)) {
            it = idle_.erase(it);
            // Closing an idle connection frees its slot, which may let a waiting caller open a new
            // one.
            --open_;
        } else {
            ++it;
        }
    }
}

tl::expected<PooledConnection, std::string> Database::acquire() {
    const auto started = Clock::now();
    const auto deadline = started + options_.acquire_timeout;
    std::unique_lock lock(mutex_);
    // A condition variable wakes threads in no set order, so the ticket at the front decides who
    // is next.
    const auto ticket = next_ticket_++;
    const auto place = waiters_.insert(waiters_.end(), ticket);
    // The predicate also closes expired connections, so none found in idle_ afterwards was stale
    // at that check. With five allowed, five open and none idle, even the front caller waits.
    const bool served = changed_.wait_until(lock, deadline, [&] {
        close_expired_idle(Clock::now());
        return waiters_.front() == ticket && (!idle_.empty() || open_ < options_.max_connections);
    });
    if (!served) {
        waiters_.erase(place);
        // If this ticket was at the front, the next caller must now recheck. notify_one could wake
        // one that is not in front and leave the right one asleep.
        changed_.notify_all();
        return tl::unexpected(std::string(kPoolTimedOut));
    }
    // Served: take an idle connection or the right to open one, then let the next caller in.
    std::unique_ptr<Connection> connection;
    if (!idle_.empty()) {
        // Taking the most recently returned connection lets the others age towards the idle
        // time-out.
        connection = std::move(idle_.back());
        idle_.pop_back();
    } else {
        // Reserves the slot under the lock, so that callers opening connections at the same time
        // cannot exceed the limit.
        ++open_;
    }
    waiters_.erase(place);
    changed_.notify_all();
    lock.unlock();

    if (connection && !connection->healthy()) connection.reset();  // its slot is reused below
    if (!connection) {
        auto opened = Connection::open(file_, options_.busy_timeout, options_.statement_cache);
        if (!opened) {
            lock.lock();
            // The failed open gives its reserved slot back; without this the pool would shrink for
            // good.
            --open_;
            changed_.notify_all();
            return tl::unexpected(opened.error());
        }
        connection = std::move(*opened);
    }
    const auto waited = Clock::now() - started;
    if (waited > options_.slow_acquire) {
        log::warn(kTarget, "acquiring a database connection took {} ms",
                  std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    }
    return PooledConnection(this, std::move(connection));
}

void Database::release(std::unique_ptr<Connection> connection) {
    const auto now = Clock::now();
    if (!connection->healthy()) {
        // A transaction left open by a failed caller: roll it back before reuse.
        if (connection->handle().tryExec("ROLLBACK") != SQLITE_OK || !connection->healthy()) {
            connection.reset();
        }
    }
    // Only the age counts here, because idle_since still dates from before the lease.
    if (connection && now - connection->opened_at() >= options_.max_lifetime) connection.reset();
    std::lock_guard lock(mutex_);
    if (connection) {
        connection->mark_idle();
        idle_.push_back(std::move(connection));
    } else {
        --open_;
    }
    close_expired_idle(now);
    changed_.notify_all();
}

std::size_t Database::open_connections() const {
    std::lock_guard lock(mutex_);
    return open_;
}

}  // namespace quorvanta::database
