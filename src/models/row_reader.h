#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

// NOLINTNEXTLINE(readability-identifier-naming): the database library's namespace
namespace SQLite {
class Statement;
}

// Typed reads of one column of the current row, by exact column name, with SQLite's run-time
// storage class checked: NULL reads as the empty text / false / absent; any other mismatch
// fails with a text naming the column.
namespace quorvanta::models::rows {

tl::expected<std::string, std::string> text(const SQLite::Statement& row, const char* column);
tl::expected<std::optional<std::string>, std::string> optional_text(const SQLite::Statement& row,
                                                                    const char* column);
tl::expected<bool, std::string> boolean(const SQLite::Statement& row, const char* column);
tl::expected<std::optional<std::int32_t>, std::string> optional_i32(const SQLite::Statement& row,
                                                                    const char* column);

}  // namespace quorvanta::models::rows

namespace quorvanta::models::rows {

// Collects the first failure of a sequence of column reads; later reads are ignored once one
// has failed. Used by the record readers to read fields in declaration order.
class FieldReads {
  public:
    template <class T>
    void take(tl::expected<T, std::string> read, T& field) {
        if (!failure_.empty()) return;
        if (read) {
            field = std::move(*read);
        } else {
            failure_ = std::move(read.error());
        }
    }
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }

  private:
    std::string failure_;
};

}  // namespace quorvanta::models::rows
