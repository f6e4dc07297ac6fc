// The sidebar's landing with many stored conversations in the program's window: WebKitGTK with
// the program's start-up (app::run with the real command table, store and dispatcher), the page
// from the embedded table on qvapp://localhost/ through the window's scheme handler and its
// calls on the "qvIpc" message road, painted on the CPU as the window is. WebKit has no devtools
// client here, so nothing but the page holds the list's answer.
//
// The store is topped up to BENCH_CONVERSATIONS (10,000) through `create_conversation` (4 calls
// in flight, within the store's 5 connections), then the page is loaded BENCH_ROUNDS + 1 times (the
// first a warm-up) as the window loads it; each load routes to "/chat/<new id>", and the probe
// (BENCH_PROBE, the same script as the Chromium benchmark's) stamps the route change, the list call
// sent and answered, its parse, the rows in the document and the frame painted. Prints one JSON
// line.
//
// Bench only: the program's window shell is replaced by this one.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../common/window_bench.h"
#include "app/page_server.h"
#include "context/app_config.h"

namespace {

constexpr const char* kPageUri = "qvapp://localhost/index.html";
constexpr guint kSettleMs = 1000;  // let the first load's own calls finish before filling

// Tops the store up to `count` conversations; answers the seconds it took.
constexpr const char* kFillScript = R"JS(
const call = async (command, args) => {
  const answer = await window.webkit.messageHandlers.qvIpc.postMessage({ path: `/__ipc/${command}`, body: JSON.stringify(args) });
  if (answer.status !== 200) throw new Error(`${command}: ${answer.status} ${answer.body}`);
  return JSON.parse(answer.body);
};
const have = (await call('list_conversations', { includeArchived: true, limit: null, offset: null })).length;
const started = performance.now();
let next = have;
const worker = async () => {
  while (next < count) {
    const index = next++;
    await call('create_conversation', {
      data: { id: crypto.randomUUID(), title: `Conversation ${index}: notes on topic ${index % 97}`, model_id: '/models/m.gguf', backend: 'llamacpp' },
    });
  }
};
await Promise.all(Array.from({ length: 4 }, worker));
return JSON.stringify({ had: have, seconds: (performance.now() - started) / 1000 });
)JS";

// Waits for the probe's landing figures.
constexpr const char* kLandingScript = R"JS(
const end = performance.now() + 120000;
for (;;) {
  const landing = window.__qvLanding?.() ?? null;
  if (landing !== null) return JSON.stringify(landing);
  if (performance.now() > end) throw new Error('the list was not painted within 120 s');
  await new Promise((resolve) => setTimeout(resolve, 20));
}
)JS";

struct Bench {
    WebKitWebView* view = nullptr;
    int conversations = 10000;
    int rounds = 5;
    int loads = 0;  // page loads finished
    std::string fill;
    std::string landings;  // JSON objects of the measured rounds, comma-separated
    int status = 1;
};

int env_int(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

void run_script(Bench& bench, const char* script, GVariant* args);

void on_done(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    auto& bench = *static_cast<Bench*>(data);
    const auto answered = quorvanta::bench::script_answer(source, result);
    if (!answered) return;
    const std::string& answer = *answered;
    if (bench.fill.empty()) {
        bench.fill = answer;
    } else if (bench.loads > 2) {  // the first landing after the fill is the warm-up
        if (!bench.landings.empty()) bench.landings += ",";
        bench.landings += answer;
    }
    if (bench.loads > bench.rounds + 1) {
        std::printf("window-sidebar-bench {\"conversations\":%d,\"fill\":%s,\"landings\":[%s]}\n",
                    bench.conversations, bench.fill.c_str(), bench.landings.c_str());
        std::fflush(stdout);
        bench.status = 0;
        gtk_main_quit();
        return;
    }
    webkit_web_view_load_uri(bench.view, kPageUri);
}

void run_script(Bench& bench, const char* script, GVariant* args) {
    webkit_web_view_call_async_javascript_function(bench.view, script, -1, args, nullptr, nullptr,
                                                   nullptr, on_done, &bench);
}

gboolean start_fill(gpointer data) noexcept {
    auto& bench = *static_cast<Bench*>(data);
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "count", "i", bench.conversations);
    run_script(bench, kFillScript, g_variant_dict_end(&dict));
    return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) noexcept {
    auto& bench = *static_cast<Bench*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    bench.loads += 1;
    if (bench.loads == 1) {
        g_timeout_add(kSettleMs, start_fill, &bench);
    } else {
        run_script(bench, kLandingScript, nullptr);
    }
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int run_bench_window(quorvanta::app::ShellSurface& surface) {
    const char* probe_path = std::getenv("BENCH_PROBE");
    const std::string probe = probe_path != nullptr ? read_file(probe_path) : std::string();
    if (probe.empty()) {
        std::fprintf(stderr, "BENCH_PROBE names no readable script\n");
        return 1;
    }
    gtk_init(nullptr, nullptr);
    surface.start_up({});
    quorvanta::app::PageServer page(surface.assets(), surface.dispatcher(), "window",
                                    std::string(quorvanta::context::kAppOrigin));
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const auto window = quorvanta::bench::open_bench_window(page, content);

    Bench bench;
    bench.conversations = env_int("BENCH_CONVERSATIONS", bench.conversations);
    bench.rounds = env_int("BENCH_ROUNDS", bench.rounds);
    bench.view = window.view;
    quorvanta::bench::run_bench_window(window, kPageUri, G_CALLBACK(on_load_changed), &bench);
    return bench.status;
}

}  // namespace

int main(int argc, char** argv) {
    return quorvanta::bench::bench_main(argc, argv, run_bench_window);
}
