#include "core/private_dir.h"

#include <cerrno>

#include <sys/stat.h>

namespace quorvanta::core {

std::error_code make_private_dir(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return error;
    if (::chmod(dir.c_str(), 0700) != 0) return {errno, std::generic_category()};
    return {};
}

}  // namespace quorvanta::core
