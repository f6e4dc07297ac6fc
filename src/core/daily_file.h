#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quorvanta::log {

// Appends lines to "<dir>/<prefix>.YYYY-MM-DD", switching to a new file at each UTC midnight.
// Not thread-safe: owned by the one log writer thread.
class DailyFile {
  public:
    DailyFile(std::filesystem::path dir, std::string prefix);
    // Opens the file of the given day; creates the directory once more when it is missing.
    // Returns false (with the reason in *error) when the file cannot be opened.
    bool open(std::chrono::system_clock::time_point now, std::string* error);
    // Writes one line (already ending in '\n'), rolling over first when the day has changed.
    void write(std::string_view line, std::chrono::system_clock::time_point now);
    void flush();
    std::filesystem::path current_path() const { return path_; }

  private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::filesystem::path dir_;
    std::string prefix_;
    std::filesystem::path path_;
    std::unique_ptr<std::FILE, Closer> file_;
    std::chrono::system_clock::time_point next_midnight_{};
};

}  // namespace quorvanta::log
