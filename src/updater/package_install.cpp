/*
 * Unpacks a tar package into a new folder and makes it the installed version by switching one
 * symbolic link. install_package drives the work: extract_package fills a staging folder, the
 * program inside is checked, the folder is renamed to its version, and last the link is replaced
 * by another rename. Each entry's name, type and link target are checked before that entry is
 * written. FolderGuard deletes the staging folder on an early return until the first rename has
 * succeeded, so the order of these steps matters.
 */
#include "updater/package_install.h"

#include <memory>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/uuid.h"

namespace quorvanta::updater {
namespace {

namespace fs = std::filesystem;

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// PERM applies the stored modes without the umask, so the extraction loop masks them first. No
// owner flag is set.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME;

std::string archive_text(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive error";
}

// A name inside the package: relative, no "..", "./" prefixes dropped. Empty for the root.
tl::expected<std::string, std::string> inner_name(std::string_view name) {
    while (name.substr(0, 2) == "./") name.remove_prefix(2);
    if (name == ".") name = {};
    // The prefixes go first, so ".//etc" becomes "/etc" and is refused as absolute, while "./"
    // becomes empty and counts as the root.
    if (!name.empty() && name.front() == '/') {
        return tl::unexpected(fmt::format("the package holds an absolute name: {}", name));
    }
    // Whole path components are compared, so "a/../b" is refused but "a..b" is an ordinary name.
    for (const auto& part : fs::path(name)) {
        if (part == "..")
            return tl::unexpected(fmt::format("the package holds a \"..\" name: {}", name));
    }
    return std::string(name);
}

// A link target that stays inside the folder that holds the link.
bool inside_link_target(std::string_view target) {
    // Stricter than resolving the path: "lib/../x" is refused although it would end inside the
    // folder.
    if (target.empty() || target.front() == '/') return false;
    for (const auto& part : fs::path(target)) {
        if (part == "..") return false;
    }
    return true;
}

// Copies one file's data block by block. The block belongs to the reader and lasts only until the
// next read; the offset is passed on so that gaps in a sparse file keep their place.
tl::expected<void, std::string> copy_data(archive* in, archive* out) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int rc = archive_read_data_block(in, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return {};
        if (rc != ARCHIVE_OK) return tl::unexpected(archive_text(in));
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
            return tl::unexpected(archive_text(out));
        }
    }
}

// Removes a folder at scope end unless released.
class FolderGuard {
  public:
    FolderGuard(core::FileSystem& file_system, fs::path path)
        : file_system_(file_system), path_(std::move(path)) {}
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    ~FolderGuard() {
        // An empty path marks a released guard. A failed removal is ignored, since a destructor
        // cannot report it.
        if (!path_.empty()) static_cast<void>(file_system_.remove_all(path_));
    }
    void release() { path_.clear(); }

  private:
    core::FileSystem& file_system_;
    fs::path path_;
};

}  // namespace

tl::expected<void, std::string> extract_package(int fd, const fs::path& destination) {
    std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    if (!in || !out) return tl::unexpected(std::string("libarchive could not start"));
    archive_read_support_format_tar(in.get());
    // The library's own decoders only: "all" would also run outside programs for rarer forms.
    archive_read_support_filter_gzip(in.get());
    archive_read_support_filter_xz(in.get());
    archive_read_support_filter_zstd(in.get());
    archive_read_support_filter_bzip2(in.get());
    archive_write_disk_set_options(out.get(), kExtractFlags);
    // The library reads from the descriptor's current position, and a descriptor just written to
    // stands at its end, so it is rewound first.
    if (::lseek(fd, 0, SEEK_SET) != 0 ||
        archive_read_open_fd(in.get(), fd, std::size_t{64} * 1024) != ARCHIVE_OK) {
        return tl::unexpected(
            fmt::format("the package is not a tar archive: {}", archive_text(in.get())));
    }
    std::error_code error;
    // create_directory answers false with no error when the folder is already there, so that case
    // fails too instead of mixing old files with new ones.
    if (!fs::create_directory(destination, error)) {
        return tl::unexpected(fmt::format("cannot create {}: {}", destination.string(),
                                          error ? error.message() : "it exists"));
    }
    archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) {
            return tl::unexpected(
                fmt::format("the package is damaged: {}", archive_text(in.get())));
        }
        const char* raw_name = archive_entry_pathname(entry);
        auto name = inner_name(raw_name != nullptr ? raw_name : "");
        if (!name) return tl::unexpected(name.error());
        const auto type = archive_entry_filetype(entry);
        // A tar hard link can carry the type of a regular file, so the type test alone would let
        // it through.
        if (archive_entry_hardlink(entry) != nullptr ||
            (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)) {
            return tl::unexpected(
                fmt::format("the package holds an entry that is not a file, "
                            "folder or link: {}",
                            *name));
        }
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !inside_link_target(target)) {
                return tl::unexpected(
                    fmt::format("the package holds a link that leaves its folder: {}", *name));
            }
        }
        if (name->empty()) continue;  // the archive's own root folder
        const auto path = (destination / *name).string();
        archive_entry_set_pathname(entry, path.c_str());
        // Drops set-id and sticky bits and write access for group and others: 04775 becomes 0755
        // and 0666 becomes 0644.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
            return tl::unexpected(
                fmt::format("cannot write {}: {}", *name, archive_text(out.get())));
        }
        if (type == AE_IFREG) {
            if (auto copied = copy_data(in.get(), out.get()); !copied) {
                return tl::unexpected(fmt::format("cannot write {}: {}", *name, copied.error()));
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            return tl::unexpected(
                fmt::format("cannot write {}: {}", *name, archive_text(out.get())));
        }
    }
    // Folder modes and times may be applied only at close, after the contents are in place. The
    // deleter discards results, so a failure has to be caught here.
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return tl::unexpected(
            fmt::format("cannot finish the extraction: {}", archive_text(out.get())));
    }
    return {};
}

tl::expected<fs::path, std::string> install_package(const InstallLayout& layout,
                                                    const std::string& version, int fd,
                                                    core::FileSystem& file_system) {
    const auto target = layout.root / version;
    // Staging sits under the same root as the target, because a rename cannot cross file systems;
    // the UUID keeps attempts apart.
    const auto staging = layout.root / fmt::format(".{}.staging-{}", version, core::new_uuid_v4());
    FolderGuard staged(file_system, staging);
    if (auto extracted = extract_package(fd, staging); !extracted) {
        return tl::unexpected(extracted.error());
    }
    const auto program = file_system.status(staging / kProgramName, false);
    if (!program || program->kind != core::FileStatus::Kind::Regular ||
        (program->permissions & S_IXUSR) == 0) {
        return tl::unexpected(fmt::format("the package holds no {} program", kProgramName));
    }
    // Flushed before the renames, so the new names do not reach the disk ahead of the files they
    // lead to.
    core::flush_file_system(staging);

    // A folder of this version left by an earlier install is replaced, unless it runs.
    if (file_system.status(target, false)) {
        const auto current = file_system.status(layout.current_link(), true);
        const auto old = file_system.status(target, true);
        // Compares the files themselves, not the names. If the link does not resolve, no folder
        // counts as current and the old one may be replaced.
        if (current && old && current->same_file(*old)) {
            return tl::unexpected(fmt::format("version {} is already the current copy", version));
        }
        // A rename cannot replace a folder that still has contents, so the old one has to go
        // first.
        if (const int error = file_system.remove_all(target)) {
            return tl::unexpected(fmt::format("cannot replace {}: {}", target.string(),
                                              std::generic_category().message(error)));
        }
    }
    if (const int failed = file_system.rename(staging, target)) {
        return tl::unexpected(fmt::format("cannot move the new copy to {}: {}", target.string(),
                                          std::generic_category().message(failed)));
    }
    // The staging name is gone by now. A later failure leaves the version folder in place, and
    // another install of the same version replaces it.
    staged.release();

    const auto link = layout.root / fmt::format(".{}.link-{}", kCurrentLink, core::new_uuid_v4());
    // The link holds just the version name, relative to the root. It is made under a temporary
    // name because creating a link fails on an existing name, while a rename replaces the old link
    // in one step.
    int failed = file_system.create_link(version, link);
    if (failed == 0) failed = file_system.rename(link, layout.current_link());
    if (failed != 0) {
        static_cast<void>(file_system.remove(link));
        return tl::unexpected(fmt::format("cannot switch {} to {}: {}",
                                          layout.current_link().string(), version,
                                          std::generic_category().message(failed)));
    }
    core::flush_file_system(layout.root);
    return layout.current_program();
}

}  // namespace quorvanta::updater
