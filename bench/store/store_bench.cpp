// Store latencies through the dispatcher, as the page sees them (decode, SQL, JSON answer),
// beside the same statements in the sqlite3 shell.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <SQLiteCpp/Database.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/allocator.h"
#include "app/command_table.h"
#include "bridge/dispatcher.h"
#include "commands/database/conversation_commands.h"
#include "database/initialize.h"
#include "support/temp_env.h"

namespace {

using namespace quorvanta;

// A started store in a temporary data dir, filled with `conversations` x `messages` rows.
class Store {
  public:
    // The constructor lets the program create its own schema first, then fills the tables through
    // a second connection, so every benchmark starts from committed rows.
    Store(int conversations, int messages) : registry_(app::build_command_registry()) {
        state_.paths.app_data_dir = dir_.path();
        auto db = database::initialize_database(state_.paths.app_data_dir);
        if (!db) throw std::runtime_error(db.error().message);
        state_.db.set(*db);
        // This opens without the create flag, so it throws if initialize_database has not left a
        // local_llm.db in the data dir.
        SQLite::Database sql(dir_.path() / "local_llm.db", SQLite::OPEN_READWRITE);
        // One transaction covers all the rows; without it each of the up to 50,000 inserts would
        // be a commit of its own and filling the store would take far longer.
        sql.exec("BEGIN");
        SQLite::Statement conversation(
            sql,
            "INSERT INTO conversations (id, title, model_id, backend, created_at, updated_at) "
            "VALUES (?1, 'A conversation title of some length', 'model.gguf', 'llamacpp', ?2, ?2)");
        SQLite::Statement message(
            sql,
            "INSERT INTO messages (id, conversation_id, role, parts, created_at) VALUES (?1, ?2, "
            "'assistant', ?3, ?4)");
        // The value is a JSON array with one text part: 24 characters before the text, 200 of text
        // and 3 after it, 227 bytes per message.
        const std::string parts = R"([{"type":"text","text":")" + std::string(200, 'x') + R"("}])";
        for (int c = 0; c < conversations; ++c) {
            const auto id = fmt::format("c{}", c);
            conversation.bind(1, id);
            // The counter is spread over minutes, seconds and milliseconds to give distinct times
            // in rising order: c = 9999 becomes 00:00:09.999. The one value fills both created_at
            // and updated_at.
            conversation.bind(2, fmt::format("2025-01-01T00:{:02}:{:02}.{:03}+00:00",
                                             c / 60000 % 60, c / 1000 % 60, c % 1000));
            conversation.exec();
            // SQLite refuses new bindings on a statement that has run until it is reset.
            conversation.reset();
            for (int m = 0; m < messages; ++m) {
                message.bind(1, fmt::format("{}-m{}", id, m));
                message.bind(2, id);
                message.bind(3, parts);
                // One second per message keeps the order by created_at definite: m = 9999 becomes
                // 02:46:39. The hour stays valid below 86,400 messages.
                message.bind(4, fmt::format("2025-01-01T{:02}:{:02}:{:02}+00:00", m / 3600,
                                            m / 60 % 60, m % 60));
                message.exec();
                message.reset();
            }
        }
        // The store's own connection, which the commands use, sees the rows only after this
        // commit.
        sql.exec("COMMIT");
    }

    // Runs one command to its end and answers the size of its body, which gives the caller a value
    // to keep alive. Any reply other than Ok throws, so a refused command is never timed as a fast
    // one.
    std::size_t call(std::string_view command, std::string_view args) {
        bridge::Dispatcher dispatcher(registry_, state_, workers_);
        auto reply = dispatcher.run_now(
            {std::string(command), bridge::Bytes(args.begin(), args.end()), {}, {}});
        if (reply.kind != bridge::CommandReply::Kind::Ok) throw std::runtime_error(reply.body);
        return reply.body.size();
    }

    // The sqlite3 shell's command line that runs `sql` on this store, JSON rows to /dev/null.
    std::string shell_command(const std::string& sql) const {
        // The statement goes through a file on standard input because it may hold single quotes,
        // as in 'c0', which would end the shell's quoting. Each call overwrites the file, so only
        // the latest command line runs its own statement.
        const auto file = dir_.path() / "query.sql";
        std::ofstream(file) << sql << ";\n";
        return fmt::format("sqlite3 -json '{}' < '{}' > /dev/null",
                           (dir_.path() / "local_llm.db").string(), file.string());
    }

  private:
    // Declared first and therefore destroyed last, after the state that holds the open database.
    testing::TempDir dir_;
    bridge::AppState state_;
    bridge::CommandRegistry registry_;
    core::ThreadPool workers_{1};
};

void save_message(benchmark::State& state) {
    // Built outside the timed loop, so filling the store does not count.
    Store store(1, 0);
    const std::string args =
        R"({"data":{"conversation_id":"c0","role":"user","parts":"[{\"type\":\"text\",\"text\":\"Hello there\"}]"}})";
    for (auto _ : state) benchmark::DoNotOptimize(store.call("save_message", args));
}

void list_conversations(benchmark::State& state) {
    Store store(10'000, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.call("list_conversations", R"({"includeArchived":false})"));
    }
}

void load_messages(benchmark::State& state) {
    // The parts alone come to 10,000 x 227 bytes, about 2.3 MB.
    Store store(1, 10'000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.call("load_messages", R"({"conversationId":"c0"})"));
    }
}

// The reference: the same statement in the sqlite3 shell, a child process started through
// /bin/sh (its start-up included), writing its rows as JSON.
void run_shell(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        // A missing sqlite3 or a failing statement gives a non-zero status; without the check it
        // would pass for a quick run.
        if (std::system(command.c_str()) != 0) throw std::runtime_error("sqlite3 failed");
    }
}

void sqlite3_shell_list_conversations(benchmark::State& state) {
    Store store(10'000, 0);
    run_shell(state, store.shell_command(db_commands::list_conversations_sql(false, {}, {})));
}

void sqlite3_shell_load_messages(benchmark::State& state) {
    // This statement is written out here, unlike the list one, so a change to the query of
    // load_messages has to be repeated by hand.
    Store store(1, 10'000);
    run_shell(state, store.shell_command("SELECT * FROM messages WHERE conversation_id = 'c0' "
                                         "ORDER BY created_at ASC"));
}

void export_all_conversations(benchmark::State& state) {
    // That is 50,000 messages with about 11 MB of parts, hence the lower iteration count below.
    Store store(1'000, 50);
    for (auto _ : state) benchmark::DoNotOptimize(store.call("export_all_conversations", "{}"));
}

BENCHMARK(save_message)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(list_conversations)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(load_messages)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// The work is done in a child process, which this process's CPU time leaves out, so wall time is
// measured.
BENCHMARK(sqlite3_shell_list_conversations)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);
BENCHMARK(sqlite3_shell_load_messages)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);
BENCHMARK(export_all_conversations)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

// The program's own allocator settings, so the figures are the ones the page sees.
int main(int argc, char** argv) {
    quorvanta::app::tune_allocator();
    benchmark::Initialize(&argc, argv);
    // Initialize has taken the flags it knows out of argv; anything left is a mistake and ends the
    // run before the long benchmarks start.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
