#include "core/file_system.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvanta::core {
namespace {

class SystemFileSystem final : public FileSystem {
  public:
    int write_all(int fd, std::string_view data) override {
        while (!data.empty()) {
            const auto written = ::write(fd, data.data(), data.size());
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) return errno;
            if (written == 0) return ENOSPC;
            data.remove_prefix(static_cast<std::size_t>(written));
        }
        return 0;
    }
    int fsync(int fd) override { return ::fsync(fd) == 0 ? 0 : errno; }
    int rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    int remove(const std::filesystem::path& path) override {
        return ::unlink(path.c_str()) == 0 ? 0 : errno;
    }
    tl::expected<std::string, OpenFailure> read_file(const std::filesystem::path& path) override {
        return read_regular_file(path);
    }
    tl::expected<UniqueFd, int> create_exclusive(const std::filesystem::path& path,
                                                 mode_t mode) override {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd) return tl::unexpected(errno);
        return fd;
    }
    int lock(int fd, bool wait) override {
        while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
            if (errno != EINTR) return errno;
        }
        return 0;
    }
};

}  // namespace

FileSystem& system_file_system() {
    static SystemFileSystem instance;
    return instance;
}

void sync_folder(FileSystem& file_system, const std::filesystem::path& dir) {
    const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) static_cast<void>(file_system.fsync(folder.get()));
}

tl::expected<void, ReplaceFailure> replace_file(FileSystem& file_system,
                                                const std::filesystem::path& path,
                                                std::string_view contents, mode_t mode) {
    const auto dir = path.parent_path();
    std::string temporary = (dir / (path.filename().string() + ".tmp-XXXXXX")).string();
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return tl::unexpected(ReplaceFailure{ReplaceFailure::Step::Create, errno, temporary});
    const auto fail = [&](ReplaceFailure::Step step, int error) {
        static_cast<void>(file_system.remove(temporary));
        return tl::unexpected(ReplaceFailure{step, error, temporary});
    };
    // mkostemp makes it 0600; another mode is set on the descriptor, past the umask.
    if (mode != 0600 && ::fchmod(fd.get(), mode) != 0) {
        return fail(ReplaceFailure::Step::Create, errno);
    }
    if (const int error = file_system.write_all(fd.get(), contents)) {
        return fail(ReplaceFailure::Step::Write, error);
    }
    if (const int error = file_system.fsync(fd.get())) {
        return fail(ReplaceFailure::Step::Flush, error);
    }
    if (fd.close() != 0) return fail(ReplaceFailure::Step::Close, errno);
    if (const int error = file_system.rename(temporary, path)) {
        return fail(ReplaceFailure::Step::Replace, error);
    }
    sync_folder(file_system, dir);
    return {};
}

}  // namespace quorvanta::core
