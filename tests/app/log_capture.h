#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/log.h"
#include "support/temp_env.h"

namespace quorvanta::testing {

// The test program's log goes to a daily file in a temporary folder of its own (installed once
// per process, every level); a capture reads back what was written after it was made.
class LogCapture {
  public:
    LogCapture() : start_(size()) {}

    // Everything logged since construction.
    std::string text() const {
        log::flush();
        std::ifstream in(file());
        in.seekg(static_cast<std::streamoff>(start_));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    static const std::filesystem::path& dir() {
        static const TempDir kDir;
        static const bool kInstalled = [] {
            log::InstallOptions options;
            options.dir = kDir.path();
            options.filter_spec = "debug";
            options.to_stdout = false;
            log::install(options);
            return true;
        }();
        (void)kInstalled;
        return kDir.path();
    }
    static std::filesystem::path file() {
        return dir() / log::daily_file_name(std::chrono::system_clock::now());
    }
    static std::uintmax_t size() {
        log::flush();
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(file(), ec);
        return ec ? 0 : bytes;
    }

    std::uintmax_t start_;
};

}  // namespace quorvanta::testing
