/*
 * Opens SQLite connections and lends out their prepared statements from a least-recently-used
 * cache. The list holds the order and the statements, and the map finds list nodes by SQL text, so
 * both must change together. A handle's end resets its statement for the next user.
 */
#include "database/connection.h"

#include <sqlite3.h>

#include "database/sqlite_error.h"

namespace quorvanta::database {

StatementHandle::~StatementHandle() {
    // A moved-from handle holds no statement.
    if (!statement_) return;
    // A reset only reports the last step's failure, which the caller has already seen.
    statement_->tryReset();
    try {
        statement_->clearBindings();
    } catch (const SQLite::Exception&) {  // cannot fail on a reset statement; never escapes
    }
}

Connection::Connection(SQLite::Database db, std::size_t statement_cache)
    : db_(std::move(db)), cache_capacity_(statement_cache) {}

tl::expected<std::unique_ptr<Connection>, std::string> Connection::open(
    const std::filesystem::path& file, std::chrono::milliseconds busy_timeout,
    std::size_t statement_cache) {
    try {
        SQLite::Database db(file,
                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                            static_cast<int>(busy_timeout.count()));
        // SQLite keeps this setting per connection, so each one opened must switch it on.
        db.exec("PRAGMA foreign_keys = ON");
        // Reading the schema makes SQLite look at the file header.
        db.exec("SELECT count(*) FROM sqlite_master");
        return std::make_unique<Connection>(std::move(db), statement_cache);
    } catch (const SQLite::Exception& error) {
        return tl::unexpected(describe_sqlite_error(error));
    }
}

// Two live handles for the same cached text share one statement, and the first to end resets it
// for both.
StatementHandle Connection::prepare(const std::string& sql) {
    if (auto found = cache_.find(sql); found != cache_.end()) {
        // splice moves the node without invalidating its iterator, so the map entry stays right.
        lru_.splice(lru_.begin(), lru_, found->second);
        return StatementHandle(found->second->second);
    }
    auto statement = std::make_shared<SQLite::Statement>(db_, sql);
    if (cache_capacity_ == 0) return StatementHandle(std::move(statement));
    if (lru_.size() >= cache_capacity_) {
        // The map entry goes first because its key is read from the node. A dropped statement
        // still lent out lives on through its handle's shared_ptr.
        cache_.erase(lru_.back().first);
        lru_.pop_back();
    }
    lru_.emplace_front(sql, statement);
    cache_.emplace(sql, lru_.begin());
    return StatementHandle(std::move(statement));
}

bool Connection::healthy() const { return sqlite3_get_autocommit(db_.getHandle()) != 0; }

}  // namespace quorvanta::database
