#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "bridge/app_state.h"
#include "bridge/dispatcher.h"
#include "core/thread_pool.h"
#include "database/initialize.h"
#include "support/files.h"
#include "support/temp_env.h"

// A started store on a temporary app data dir, driven through the real command table and
// dispatcher, plus direct SQL access to the file for checking what is stored.
namespace quorvanta::testing {

class StoreTest : public ::testing::Test {
  protected:
    using Kind = bridge::CommandReply::Kind;

    StoreTest() : registry_(app::build_command_registry()) {
        state_.paths.app_data_dir = temp_.path() / "app.quorvanta";
        state_.paths.temp_dir = temp_.path();
        state_.blocking_pool = std::make_shared<core::ThreadPool>(2);
        // As if the user had picked the test's folder in a dialog: backups and restores go there.
        state_.fs_scope.allow_folder(temp_.path());
    }

    void SetUp() override { start(); }

    // (Re)starts the store as start-up does; a failed start leaves the slot empty.
    core::Result<std::shared_ptr<database::Database>> start() {
        state_.db.set(nullptr);
        auto db = database::initialize_database(state_.paths.app_data_dir);
        if (db) state_.db.set(*db);
        return db;
    }

    const std::filesystem::path& data_dir() const { return *state_.paths.app_data_dir; }
    std::filesystem::path db_file() const { return data_dir() / "local_llm.db"; }

    bridge::CommandReply call(std::string_view command, std::string_view args = "{}") {
        bridge::Dispatcher dispatcher(registry_, state_, workers_);
        return dispatcher.run_now(bridge::BridgeCall{
            std::string(command), bridge::Bytes(args.begin(), args.end()), {}, {}});
    }
    // The body of a call that must succeed / fail with an AppError / be refused by the bridge.
    std::string ok(std::string_view command, std::string_view args = "{}") {
        return expect(Kind::Ok, command, args);
    }
    std::string failed(std::string_view command, std::string_view args = "{}") {
        return expect(Kind::Failed, command, args);
    }
    std::string refused(std::string_view command, std::string_view args = "{}") {
        return expect(Kind::Refused, command, args);
    }

    // A conversation created through the command; answers its stored JSON.
    nlohmann::json create(std::string_view id, std::string_view title = "Chat") {
        return nlohmann::json::parse(
            ok("create_conversation",
               nlohmann::json{
                   {"data",
                    {{"id", id}, {"title", title}, {"model_id", "m"}, {"backend", "llamacpp"}}}}
                   .dump()));
    }
    nlohmann::json save(std::string_view conversation_id,
                        std::string_view parts = R"([{"type":"text","text":"hi"}])",
                        std::string_view role = "user") {
        return nlohmann::json::parse(ok(
            "save_message",
            nlohmann::json{
                {"data", {{"conversation_id", conversation_id}, {"role", role}, {"parts", parts}}}}
                .dump()));
    }

    // Direct SQL on the database file, outside the pool.
    SQLite::Database sql() const {
        return SQLite::Database(db_file(), SQLite::OPEN_READWRITE, 5000);
    }
    std::int64_t count(const std::string& query) const {
        auto db = sql();
        SQLite::Statement statement(db, query);
        statement.executeStep();
        return statement.getColumn(0).getInt64();
    }
    std::string text(const std::string& query) const {
        auto db = sql();
        SQLite::Statement statement(db, query);
        if (!statement.executeStep()) return "<no row>";
        return statement.getColumn(0).getString();
    }

    TempDir temp_;
    bridge::AppState state_;
    bridge::CommandRegistry registry_;
    core::ThreadPool workers_{1};

  private:
    std::string expect(Kind kind, std::string_view command, std::string_view args) {
        auto reply = call(command, args);
        EXPECT_EQ(reply.kind, kind) << command << " " << args << " -> " << reply.body;
        return reply.body;
    }
};

// The JSON text of a JSON string value (a refusal's or a message's wire form).
inline std::string json_text(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
}

// An AppError's wire text.
inline std::string db_error(std::string_view context) {
    return nlohmann::json{{"category", "database"},
                          {"message", "Database operation failed: " + std::string(context)},
                          {"recoverable", false},
                          {"suggestion", "Try restarting the application"}}
        .dump();
}

}  // namespace quorvanta::testing
