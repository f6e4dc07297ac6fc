#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/clock.h"

namespace quorvanta::database {

class Database;

// One forward-only schema migration: its SQL text exactly as embedded and the SHA-384 digest of
// those bytes. Once released, a migration's text never changes.
struct Migration {
    std::int64_t version;
    std::string_view description;
    std::string_view sql;
    std::array<unsigned char, 48> checksum;
};

// MIGRATIONS: the embedded migrations in ascending version order (built once, then read-only).
std::span<const Migration> migrations();

// The SHA-384 digest of `bytes`.
std::array<unsigned char, 48> sha384(std::string_view bytes);

// Brings the database to the newest version of `list` on one pooled connection, with foreign
// keys off for the run (back on before the connection returns). Each migration commits on its
// own and is recorded in `_schema_migrations`. Refuses a partially applied, unknown or modified
// migration. Fails with the runner's text ("while executing migration N: ...", ...). Each
// migration's running time, read on `clock`, is recorded in nanoseconds.
tl::expected<void, std::string> run_migrations(
    Database& pool, std::span<const Migration> list = migrations(),
    const core::MonotonicClock& clock = core::steady_clock_source());

}  // namespace quorvanta::database
