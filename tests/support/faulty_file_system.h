/*
 * Wraps the system file operations for tests that need an error on demand. fail() arms one fault
 * per kind of call; each override first asks take() whether its fault is due and returns that
 * error, otherwise it forwards its arguments unchanged to the real implementation. A fault is used
 * up once it fires, so later calls of that kind go through again. The mutex is released before the
 * real operation runs, so a blocking lock does not hold up other threads.
 */
#pragma once

#include <map>
#include <mutex>

#include "core/file_system.h"

// The system's file operations, with chosen calls failing: fail(Call::Fsync, EIO) makes the
// next fsync answer EIO without flushing. A failed call does nothing. Thread-safe.
namespace quorvanta::testing {

class FaultyFileSystem final : public core::FileSystem {
  public:
    // Each override has a kind of its own, counted separately: Status covers paths and StatusOf
    // open descriptors, and a fault on Remove leaves remove_all alone.
    enum class Call {
        WriteAll,
        Fsync,
        Rename,
        Remove,
        Read,
        CreateExclusive,
        Lock,
        Open,
        CreateTemporary,
        Chmod,
        Truncate,
        Status,
        StatusOf,
        List,
        CreateFolders,
        CopyFile,
        RemoveAll,
        Resolve,
        CreateLink,
    };

    // The `nth` call of the kind from now (1 the next one) fails with `error`.
    void fail(Call call, int error, int nth = 1) {
        std::lock_guard lock(mutex_);
        // Arming a kind again replaces its pending fault and restarts the count. An error of 0
        // would be used up without effect, because the overrides read 0 from take() as no fault.
        faults_[call] = Fault{nth, error};
    }

    int write_all(int fd, std::string_view data) override {
        // The fault hits the whole call before any byte is written, so a partial write cannot be
        // produced this way.
        if (const int error = take(Call::WriteAll)) return error;
        return real_.write_all(fd, data);
    }
    int fsync(int fd) override {
        if (const int error = take(Call::Fsync)) return error;
        return real_.fsync(fd);
    }
    int rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (const int error = take(Call::Rename)) return error;
        return real_.rename(from, to);
    }
    int remove(const std::filesystem::path& path) override {
        if (const int error = take(Call::Remove)) return error;
        return real_.remove(path);
    }
    tl::expected<std::string, core::OpenFailure> read_file(
        const std::filesystem::path& path) override {
        // Wrapped in OpenFailure, as in open(), because the result type asks for it; the other
        // calls that return an expected carry the bare error number.
        if (const int error = take(Call::Read)) return tl::unexpected(core::OpenFailure{error});
        return real_.read_file(path);
    }
    tl::expected<core::UniqueFd, int> create_exclusive(const std::filesystem::path& path,
                                                       mode_t mode) override {
        if (const int error = take(Call::CreateExclusive)) return tl::unexpected(error);
        return real_.create_exclusive(path, mode);
    }
    int lock(int fd, bool wait) override {
        if (const int error = take(Call::Lock)) return error;
        return real_.lock(fd, wait);
    }
    tl::expected<core::UniqueFd, core::OpenFailure> open(const std::filesystem::path& path,
                                                         int flags, mode_t mode) override {
        if (const int error = take(Call::Open)) return tl::unexpected(core::OpenFailure{error});
        return real_.open(path, flags, mode);
    }
    tl::expected<core::TemporaryFile, int> create_temporary(
        const std::filesystem::path& prefix) override {
        if (const int error = take(Call::CreateTemporary)) return tl::unexpected(error);
        return real_.create_temporary(prefix);
    }
    int chmod(int fd, mode_t mode) override {
        if (const int error = take(Call::Chmod)) return error;
        return real_.chmod(fd, mode);
    }
    int truncate(int fd, off_t size) override {
        if (const int error = take(Call::Truncate)) return error;
        return real_.truncate(fd, size);
    }
    tl::expected<core::FileStatus, int> status(const std::filesystem::path& path,
                                               bool follow) override {
        if (const int error = take(Call::Status)) return tl::unexpected(error);
        return real_.status(path, follow);
    }
    tl::expected<core::FileStatus, int> status_of(int fd) override {
        if (const int error = take(Call::StatusOf)) return tl::unexpected(error);
        return real_.status_of(fd);
    }
    tl::expected<std::vector<std::string>, int> list(const std::filesystem::path& dir) override {
        if (const int error = take(Call::List)) return tl::unexpected(error);
        return real_.list(dir);
    }
    int create_folders(const std::filesystem::path& path) override {
        if (const int error = take(Call::CreateFolders)) return error;
        return real_.create_folders(path);
    }
    int copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // Steps that the real copy takes inside do not pass through this object, so faults armed
        // for Open or WriteAll are not spent by it.
        if (const int error = take(Call::CopyFile)) return error;
        return real_.copy_file(from, to);
    }
    int remove_all(const std::filesystem::path& path) override {
        if (const int error = take(Call::RemoveAll)) return error;
        return real_.remove_all(path);
    }
    tl::expected<std::filesystem::path, int> resolve(const std::filesystem::path& path) override {
        if (const int error = take(Call::Resolve)) return tl::unexpected(error);
        return real_.resolve(path);
    }
    int create_link(const std::filesystem::path& target,
                    const std::filesystem::path& path) override {
        if (const int error = take(Call::CreateLink)) return error;
        return real_.create_link(target, path);
    }

  private:
    struct Fault {
        int countdown;
        int error;
    };

    int take(Call call) {
        std::lock_guard lock(mutex_);
        const auto found = faults_.find(call);
        // The countdown moves only while a fault is armed for the kind. With nth = 3 the first two
        // calls bring it to 2 and 1 and go through; the third reaches 0, fires and is erased. An
        // nth of 0 or less fires on the next call, just as 1 does.
        if (found == faults_.end() || --found->second.countdown > 0) return 0;
        const int error = found->second.error;
        faults_.erase(found);
        return error;
    }

    core::FileSystem& real_ = core::system_file_system();
    std::mutex mutex_;  // guards faults_
    std::map<Call, Fault> faults_;
};

}  // namespace quorvanta::testing
