#include "commands/document/temp_cleanup.h"

#include <chrono>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/document/temp_file_registry.h"
#include "commands/document/upload_names.h"
#include "core/utf8.h"

namespace quorvanta::document {
namespace {

constexpr std::int64_t kMaxAgeSeconds = 86'400;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::uint32_t cleanup_all_temp_files() {
    std::uint32_t deleted = 0;
    TEMP_FILE_REGISTRY.drain([&](const std::string& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
        if (::unlink(path.c_str()) == 0) ++deleted;
    });
    return deleted;
}

std::uint32_t cleanup_old_temp_files(const std::filesystem::path& temp_dir) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return cleanup_old_temp_files(temp_dir, now.count());
}

std::uint32_t cleanup_old_temp_files(const std::filesystem::path& temp_dir,
                                     std::int64_t now_seconds) {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(temp_dir.c_str()));
    if (!dir) return 0;
    const int dir_fd = ::dirfd(dir.get());
    std::uint32_t deleted = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (!is_upload_name(name) || !core::is_valid_utf8(name)) continue;
        // The entry itself, not what a link points at; and the name relative to the listed
        // directory, so a renamed parent cannot redirect the deletion.
        struct stat info {};
        if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_mtim.tv_sec < 0) continue;
        const std::int64_t modified = info.st_mtim.tv_sec;
        const std::int64_t age = modified > now_seconds ? 0 : now_seconds - modified;
        if (age > kMaxAgeSeconds && ::unlinkat(dir_fd, entry->d_name, 0) == 0) ++deleted;
    }
    return deleted;
}

}  // namespace quorvanta::document
