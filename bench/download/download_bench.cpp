// Download throughput of download_gguf_model against the curl command line tool, both fetching
// the same file from one in-process loopback server, plus the peak memory of this process (which
// stays flat as the file grows, since the body is streamed).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/download/download_model.h"

namespace {

namespace fs = std::filesystem;
using quorvanta::download::download_gguf_model;

// 1 << 20 is 1,048,576 bytes, the most that one call of the content provider hands to the sink.
constexpr std::size_t kSlice = 1 << 20;

// Serves /<anything>?size=N: N bytes with a Content-Length, from one 1 MiB buffer. It runs in a
// child process of its own, so both clients compete with it alike.
class ByteServer {
  public:
    // The child binds its port and sends the number back through the pipe. The parent blocks on
    // that read, so port_ is set and url() is usable as soon as the constructor returns.
    ByteServer() {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pipe_fds[0]);
            serve(pipe_fds[1]);
            // _Exit skips the exit handlers and static destructors inherited from the parent,
            // which must run only there.
            std::_Exit(0);
        }
        ::close(pipe_fds[1]);
        // The parent has closed its own write end, so a child that dies before writing makes this
        // read return 0 and abort instead of blocking forever.
        if (::read(pipe_fds[0], &port_, sizeof(port_)) != sizeof(port_)) std::abort();
        ::close(pipe_fds[0]);
    }
    ~ByteServer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string url(const std::string& name, std::int64_t size) const {
        return fmt::format("http://127.0.0.1:{}/{}?size={}", port_, name, size);
    }

  private:
    static void serve(int port_pipe) {
        const std::string slice(kSlice, 'q');
        httplib::Server server;
        server.Get(R"(/.+)", [&slice](const httplib::Request& req, httplib::Response& res) {
            const auto size = std::stoull(req.get_param_value("size"));
            // The provider runs after this handler has returned, so size is copied into it. The
            // slice can stay a reference because serve() blocks in listen_after_bind() while it is
            // in use.
            res.set_content_provider(
                size, "application/octet-stream",
                [&slice, size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // The last write is cut to what remains: for 2.5 MiB the calls write 1, 1 and
                    // 0.5 MiB.
                    sink.write(slice.data(), std::min<std::size_t>(kSlice, size - offset));
                    return true;
                });
        });
        const int port = server.bind_to_any_port("127.0.0.1");
        if (::write(port_pipe, &port, sizeof(port)) != sizeof(port)) std::_Exit(1);
        ::close(port_pipe);
        server.listen_after_bind();
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

// The fork happens at the first call, and the same child then serves the later benchmarks until
// static destruction kills it.
ByteServer& server() {
    static ByteServer instance;
    return instance;
}

fs::path work_dir() {
    static const fs::path dir = [] {
        auto path = fs::temp_directory_path() / fmt::format("qv-download-bench-{}", ::getpid());
        fs::create_directories(path);
        return path;
    }();
    return dir;
}

// Linux reports ru_maxrss in KiB, so 65536 becomes 64.0. The figure is a high-water mark that
// never falls, and RUSAGE_SELF leaves out the server child and curl.
double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_DownloadGgufModel(benchmark::State& state) {
    quorvanta::core::AppPaths paths;
    paths.app_data_dir = work_dir() / "app";
    const auto url = server().url("bench.gguf", state.range(0));
    const quorvanta::download::ProgressSink sink =
        [](const quorvanta::download::DownloadProgress&) {};
    for (auto _ : state) {
        // Clears the previous iteration's file, so each download starts with no finished model at
        // that path. A missing file is no error here.
        fs::remove(*paths.app_data_dir / "models" / "bench.gguf");
        auto path = download_gguf_model(paths, sink, url, std::nullopt);
        if (!path) state.SkipWithError(path.error().message.c_str());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.counters["peak_rss_mib"] = peak_rss_mib();
}

#ifdef QUORVANTA_CURL
void BM_CurlCommandLine(benchmark::State& state) {
    const auto target = work_dir() / "curl.gguf";
    // The quotes keep the shell from reading the ? in the URL as a wildcard. Starting the shell
    // and curl is part of each timed iteration.
    const auto command = fmt::format("'{}' -s -o '{}' '{}'", QUORVANTA_CURL, target.string(),
                                     server().url("curl.gguf", state.range(0)));
    for (auto _ : state) {
        fs::remove(target);
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    }
    // With UseRealTime the rate is per wall-clock second, which matters here because curl's work
    // is done in another process.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CurlCommandLine)
    ->Arg(256 << 20)
    ->Arg(1 << 30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif

// Sizes ascend, so a flat peak_rss_mib shows memory does not grow with the file.
BENCHMARK(BM_DownloadGgufModel)
    ->Arg(64 << 20)
    ->Arg(256 << 20)
    ->Arg(1 << 30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(work_dir(), ignored);
    return 0;
}
