/*
 * Turns the system's file calls into results that carry an errno value, and builds an atomic file
 * replacement on top of them. The class holds no state, so one shared instance serves all callers.
 * replace_file makes its changes through the FileSystem it is given, so a substitute can make each
 * step fail. Its order matters: write, flush and close the temporary file, rename it, then flush
 * the folder.
 */
#include "core/file_system.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvanta::core {
namespace {

// Sockets, FIFOs and devices keep the default kind, Other. Link can come only from a status call
// that did not follow the link.
FileStatus from_stat(const struct stat& info) {
    FileStatus status;
    if (S_ISREG(info.st_mode)) {
        status.kind = FileStatus::Kind::Regular;
    } else if (S_ISDIR(info.st_mode)) {
        status.kind = FileStatus::Kind::Folder;
    } else if (S_ISLNK(info.st_mode)) {
        status.kind = FileStatus::Kind::Link;
    }
    // Drops the file type bits: 0100644 becomes 0644.
    status.permissions = info.st_mode & 07777;
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.modified = info.st_mtim.tv_sec;
    status.device = info.st_dev;
    status.inode = info.st_ino;
    return status;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

class SystemFileSystem final : public FileSystem {
  public:
    int write_all(int fd, std::string_view data) override {
        // If 4 of 10 bytes are taken, the next pass offers the other 6. On an error, the part
        // already written stays in the file.
        while (!data.empty()) {
            const auto written = ::write(fd, data.data(), data.size());
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) return errno;
            // Trying again after a write of nothing could loop forever.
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
        if (::unlink(path.c_str()) == 0) return 0;
        // Linux answers EISDIR when unlink meets a folder; only then is rmdir tried, and it
        // refuses a folder that is not empty.
        if (errno != EISDIR) return errno;
        return ::rmdir(path.c_str()) == 0 ? 0 : errno;
    }
    tl::expected<std::string, OpenFailure> read_file(const std::filesystem::path& path) override {
        return read_regular_file(path);
    }
    tl::expected<UniqueFd, int> create_exclusive(const std::filesystem::path& path,
                                                 mode_t mode) override {
        // The umask still cuts this mode, unlike one set through chmod.
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd) return tl::unexpected(errno);
        return fd;
    }
    int lock(int fd, bool wait) override {
        // A signal can interrupt the wait, so it starts over. The lock belongs to the open file,
        // so it lasts until it is released or the last descriptor sharing it is closed.
        while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
            if (errno != EINTR) return errno;
        }
        return 0;
    }
    tl::expected<UniqueFd, OpenFailure> open(const std::filesystem::path& path, int flags,
                                             mode_t mode) override {
        return open_regular_file(path, flags, mode);
    }
    tl::expected<TemporaryFile, int> create_temporary(
        const std::filesystem::path& prefix) override {
        // mkostemp overwrites the six X characters in place, so it needs a writable string, which
        // then holds the real name.
        std::string name = prefix.string() + "XXXXXX";
        UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
        if (!fd) return tl::unexpected(errno);
        return TemporaryFile{std::move(fd), std::move(name)};
    }
    int chmod(int fd, mode_t mode) override { return ::fchmod(fd, mode) == 0 ? 0 : errno; }
    int truncate(int fd, off_t size) override { return ::ftruncate(fd, size) == 0 ? 0 : errno; }
    tl::expected<FileStatus, int> status(const std::filesystem::path& path, bool follow) override {
        struct stat info {};
        const int rc = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
        if (rc != 0) return tl::unexpected(errno);
        return from_stat(info);
    }
    tl::expected<FileStatus, int> status_of(int fd) override {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return tl::unexpected(errno);
        return from_stat(info);
    }
    tl::expected<std::vector<std::string>, int> list(const std::filesystem::path& dir) override {
        const std::unique_ptr<DIR, DirCloser> folder(::opendir(dir.c_str()));
        if (!folder) return tl::unexpected(errno);
        std::vector<std::string> names;
        // readdir returns null both at the end and on failure. Only errno tells them apart, so it
        // must be zero beforehand; on failure the names read so far are dropped.
        errno = 0;
        while (const dirent* entry = ::readdir(folder.get())) {
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") names.emplace_back(name);
        }
        if (errno != 0) return tl::unexpected(errno);
        return names;
    }
    int create_folders(const std::filesystem::path& path) override {
        std::error_code error;
        std::filesystem::create_directories(path, error);
        return error.value();
    }
    int copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        std::error_code error;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                   error);
        return error.value();
    }
    int remove_all(const std::filesystem::path& path) override {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        return error.value();
    }
    tl::expected<std::filesystem::path, int> resolve(const std::filesystem::path& path) override {
        std::error_code error;
        auto resolved = std::filesystem::canonical(path, error);
        if (error) return tl::unexpected(error.value());
        return resolved;
    }
    int create_link(const std::filesystem::path& target,
                    const std::filesystem::path& path) override {
        return ::symlink(target.c_str(), path.c_str()) == 0 ? 0 : errno;
    }
};

}  // namespace

FileSystem& system_file_system() {
    static SystemFileSystem instance;
    return instance;
}

void sync_folder(FileSystem& file_system, const std::filesystem::path& dir) {
    const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A rename changes the folder's own entries, so it is the folder that gets flushed. The result
    // is dropped because the rename has already taken effect.
    if (folder) static_cast<void>(file_system.fsync(folder.get()));
}

void flush_file_system(const std::filesystem::path& dir) {
    const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Writes out everything pending on that file system, other programs' files included, so it can
    // take far longer than flushing one folder.
    if (folder) static_cast<void>(::syncfs(folder.get()));
}

tl::expected<void, ReplaceFailure> replace_file(FileSystem& file_system,
                                                const std::filesystem::path& path,
                                                std::string_view contents, mode_t mode) {
    const auto dir = path.parent_path();
    // The temporary file sits in the same folder because rename cannot cross file systems. For
    // /data/a.json it is /data/a.json.tmp- plus six random characters.
    const auto prefix = dir / (path.filename().string() + ".tmp-");
    auto created = file_system.create_temporary(prefix);
    if (!created) {
        // No file was made, so there is nothing to remove, and the reported name keeps its literal
        // X characters.
        return tl::unexpected(ReplaceFailure{ReplaceFailure::Step::Create, created.error(),
                                             prefix.string() + "XXXXXX"});
    }
    UniqueFd fd = std::move(created->fd);
    const std::filesystem::path temporary = std::move(created->path);
    // Reports the step's own error; a failure to remove the temporary file is not reported. It
    // must not be called once the rename has succeeded, when that name is gone.
    const auto fail = [&](ReplaceFailure::Step step, int error) {
        static_cast<void>(file_system.remove(temporary));
        return tl::unexpected(ReplaceFailure{step, error, temporary});
    };
    // The temporary file is made 0600; another mode is set on the descriptor, past the umask.
    if (mode != 0600) {
        if (const int error = file_system.chmod(fd.get(), mode)) {
            return fail(ReplaceFailure::Step::Create, error);
        }
    }
    if (const int error = file_system.write_all(fd.get(), contents)) {
        return fail(ReplaceFailure::Step::Write, error);
    }
    // Flushed before the rename: otherwise a crash could leave the new name on disk without its
    // contents.
    if (const int error = file_system.fsync(fd.get())) {
        return fail(ReplaceFailure::Step::Flush, error);
    }
    // Some file systems report a failed write only at close, so this too comes before the old file
    // is given up.
    if (fd.close() != 0) return fail(ReplaceFailure::Step::Close, errno);
    // If path is a symbolic link, the link itself is replaced and its target stays as it was.
    if (const int error = file_system.rename(temporary, path)) {
        return fail(ReplaceFailure::Step::Replace, error);
    }
    sync_folder(file_system, dir);
    return {};
}

}  // namespace quorvanta::core
