// One bridge call's round trip inside a WebKitGTK web view, on the window's own road: the
// program's start-up (app::run with the real command table and dispatcher), the page served
// from the embedded table on qvapp://localhost/ through the window's scheme handler, and
// `check_setup_status` sent from the page both ways the page's bridge module can send it: as a
// script message to the window's "qvIpc" handler (the road it takes for JSON calls) and as
// `POST /__ipc/check_setup_status` on the scheme (the road of byte uploads). Beside them, in the
// same page and run, WebKit's own script-message reply (a message handler answering at once),
// the reference. With BENCH_MODE=upload it sends 50 MiB `save_temp_file`
// calls instead (binary and JSON forms) and reads this process's VmRSS before and VmHWM after
// each; with BENCH_MODE=ttft it measures the time to the first token (see kTtftScript). Prints
// one JSON line and exits.
//
// Bench only: the program's window shell is replaced by this one, which adds the message
// handler and runs the measuring script from the UI process once the page has loaded.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../common/window_bench.h"
#include "app/page_server.h"
#include "context/app_config.h"

namespace {

constexpr int kCalls = 1000;
constexpr int kWarmup = 100;
constexpr int kGroup = 10;
constexpr guint kSettleMs = 3000;  // let the page's own start-up calls finish first

// Runs in the page: alternating groups of bridge calls and message-handler replies.
constexpr const char* kScript = R"JS(
const invoke = async () => {
  const response = await fetch('/__ipc/check_setup_status', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}', credentials: 'same-origin',
  });
  const text = await response.text();
  if (response.status !== 200) throw new Error(`status ${response.status}: ${text}`);
  return JSON.parse(text);
};
const road = async () => {
  const answer = await window.webkit.messageHandlers.qvIpc.postMessage({ path: '/__ipc/check_setup_status', body: '{}' });
  if (answer.status !== 200) throw new Error(`status ${answer.status}: ${answer.body}`);
  return JSON.parse(answer.body);
};
const message = () => window.webkit.messageHandlers.qvBench.postMessage('ping');
// WebKit's clock has a 1 ms step, so calls are timed in groups: each entry is the mean of one
// group of `group` calls one after the other.
const timeGroup = async (one, n) => {
  const start = performance.now();
  for (let i = 0; i < n; i += 1) await one();
  return (performance.now() - start) / n;
};
for (let i = 0; i < warmup; i += 1) {
  await invoke();
  await road();
  await message();
}
const out = { group, invoke: [], road: [], message: [] };
for (let done = 0; done < calls; done += group) {
  out.invoke.push(await timeGroup(invoke, group));
  out.road.push(await timeGroup(road, group));
  out.message.push(await timeGroup(message, group));
}
return JSON.stringify(out);
)JS";

// Upload mode: one 50 MiB `save_temp_file` per script run, as the page's bridge module sends
// it: the raw body (binary) or a JSON array of numbers (json). Answers the time in the page.
constexpr const char* kUploadScript = R"JS(
window.__qvBytes ??= (() => {
  const bytes = new Uint8Array(mib * 1024 * 1024);
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 31 + (i >> 12)) & 255;
  return bytes;
})();
const bytes = window.__qvBytes;
const list = form === 'json' ? Array.from(bytes) : null;
const start = performance.now();
const request = form === 'json'
  ? { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ fileName: 'upload.pdf', fileData: list }) }
  : { headers: { 'Content-Type': 'application/octet-stream', 'X-Qv-Args': encodeURIComponent(JSON.stringify({ fileName: 'upload.pdf' })), 'X-Qv-Bytes-Key': 'fileData' }, body: bytes };
const response = await fetch('/__ipc/save_temp_file', { method: 'POST', credentials: 'same-origin', ...request });
const text = await response.text();
if (response.status !== 200) throw new Error(`status ${response.status}: ${text.slice(0, 200)}`);
const ms = performance.now() - start;
await fetch('/__ipc/cleanup_temp_file', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ filePath: JSON.parse(text) }) });
return JSON.stringify({ ms });
)JS";
// First-token mode: the chat page in the window against a direct streamed request to the same
// llama-server from the same page, as bench/chat/ttft_bench.mjs does in Chromium, each side in
// every place of the order in turn. Every round's first key comes at least `gap` ms after the
// previous request to the server, so WebKit no longer holds its CORS preflight, as when a user
// reads an answer and writes the next question.
// Each page round stores a new conversation, opens it by a route change, types a unique
// question key by key (`keyMs` apart, input events on the message box), waits `pauseMs` and
// presses Enter; timed from the Enter to the first answer text in the message list, then Stop.
// Each direct round waits as long as a page round types, so the server has been idle as long,
// then posts the body the page last sent (a question of the same length) with its key and reads
// the stream to the first content delta. Both go through WebKit's network path and pay the
// same preflight. The server's log (read by window_run.sh) tells which requests paid one.
constexpr const char* kTtftScript = R"JS(
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const call = async (command, args) => {
  const answer = await window.webkit.messageHandlers.qvIpc.postMessage({ path: `/__ipc/${command}`, body: JSON.stringify(args) });
  if (answer.status !== 200) throw new Error(`${command}: ${answer.status} ${answer.body}`);
  return JSON.parse(answer.body);
};
const waitFor = async (test, timeout, what) => {
  const end = performance.now() + timeout;
  for (;;) {
    const value = test();
    if (value) return value;
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(2);
  }
};
const readyChat = (id) => document.querySelector(`[data-testid="chat-page"]${id ? `[data-chat-id="${id}"]` : ''}[data-status="ready"]`);
const endpoint = 'http://127.0.0.1:18081/v1/chat/completions';
let lastBody = null;
let key = null;
// The current page round's marks; the page's chat request notes when it was made, when its
// headers came and when its first piece of body came.
let roundMarks = null;
const pageFetch = window.fetch.bind(window);
window.fetch = (input, init) => {
  const url = typeof input === 'string' ? input : input.url;
  if (url !== endpoint || !init || typeof init.body !== 'string') return pageFetch(input, init);
  lastBody = JSON.parse(init.body);
  key = new Headers(init.headers).get('Authorization');
  const marks = roundMarks;
  if (marks) marks.fetch = performance.now();
  return pageFetch(input, init).then((response) => {
    if (!marks || !response.body) return response;
    marks.headers = performance.now();
    const reader = response.body.getReader();
    const body = new ReadableStream({
      async pull(controller) {
        const { value, done } = await reader.read();
        if (done) return controller.close();
        if (marks.firstData === null) marks.firstData = performance.now();
        controller.enqueue(value);
      },
      cancel(reason) { return reader.cancel(reason); },
    });
    return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
  });
};
const question = (n, side) => `Question ${String(n).padStart(3, '0')} ${side}: tell me about the sea.`;
const setText = (box, text) => {
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, text);
  box.dispatchEvent(new Event('input', { bubbles: true }));
};

// With `trace`: from Enter to the first text, the spans of 4 ms or more in which the page's
// thread answered no message (it was busy: script, style, layout or painting), and the frames.
function watchMainThread(done) {
  const blocks = [];
  const frames = [];
  const channel = new MessageChannel();
  let sent = performance.now();
  channel.port1.onmessage = () => {
    const now = performance.now();
    if (now - sent >= 4) blocks.push([sent, now - sent]);
    if (done()) return channel.port1.close();
    sent = now;
    channel.port2.postMessage(null);
  };
  channel.port2.postMessage(null);
  const frame = (at) => {
    frames.push(performance.now());
    if (!done()) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return { blocks, frames };
}

// When the last request to the server was made; a round's first key comes `gap` ms after it.
let lastRequest = -Infinity;
const typingMs = (text) => text.length * keyMs + pauseMs;
const afterGap = () => sleep(lastRequest + gap - performance.now());

async function pageRound(n) {
  const id = crypto.randomUUID();
  await call('create_conversation', { data: { id, title: `Bench ${n}`, model_id: 'tiny.gguf', backend: 'llamacpp' } });
  history.pushState(null, '', `/chat/${id}`);
  dispatchEvent(new PopStateEvent('popstate'));
  await waitFor(() => readyChat(id), 30000, 'the chat page');
  const box = await waitFor(() => document.querySelector('textarea[placeholder="Message Quorvanta..."]'), 30000, 'the message box');
  const marks = { enter: 0, fetch: null, headers: null, firstData: null, firstText: null };
  roundMarks = marks;
  const text = question(n, 'P');
  await afterGap();
  for (let i = 1; i <= text.length; i += 1) {
    setText(box, text.slice(0, i));
    await sleep(keyMs);
  }
  await sleep(pauseMs);
  const seen = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      const answer = document.querySelector('[data-testid="message-list"] [data-testid="response"]');
      if (!answer || answer.textContent.trim() === '') return;
      marks.firstText = performance.now();
      observer.disconnect();
      resolve();
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  marks.enter = performance.now();
  lastRequest = marks.enter;
  const busy = trace ? watchMainThread(() => marks.firstText !== null) : null;
  box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
  await Promise.race([seen, sleep(30000)]);
  if (marks.firstText === null) throw new Error('no answer text within 30 s');
  const stop = document.querySelector('button[aria-label="Stop"]');
  if (stop) stop.click();
  await waitFor(() => readyChat(id), 30000, 'the chat to settle');
  roundMarks = null;
  const since = (mark) => (mark === null ? null : mark - marks.enter);
  return {
    ms: since(marks.firstText), fetch: since(marks.fetch), headers: since(marks.headers), firstData: since(marks.firstData),
    wall: performance.timeOrigin + marks.enter,
    ...(busy && { busy: busy.blocks.map(([at, ms]) => [at - marks.enter, ms]), frames: busy.frames.map((at) => at - marks.enter) }),
  };
}

async function directRound(n) {
  const request = structuredClone(lastBody);
  const last = request.messages[request.messages.length - 1];
  const text = question(n, 'D');
  last.content = typeof last.content === 'string' ? text : [{ type: 'text', text }];
  const headers = { Authorization: key, 'Content-Type': 'application/json' };
  await afterGap();
  await sleep(typingMs(text));
  const controller = new AbortController();
  const start = performance.now();
  lastRequest = start;
  const response = await pageFetch(endpoint, {
    method: 'POST', headers,
    body: JSON.stringify(request), signal: controller.signal,
  });
  if (!response.ok) throw new Error(`direct request answered ${response.status}`);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let pending = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) throw new Error('the direct stream ended without content');
    pending += decoder.decode(value, { stream: true });
    let end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, end).trim();
      pending = pending.slice(end + 1);
      if (!line.startsWith('data: ') || line === 'data: [DONE]') continue;
      const content = JSON.parse(line.slice(6)).choices?.[0]?.delta?.content;
      if (typeof content === 'string' && content.trim() !== '') {
        const ms = performance.now() - start;
        controller.abort();
        return { ms, wall: performance.timeOrigin + start };
      }
    }
  }
}

// The server is the program's child: stopped at the end, whatever happened, so that it never
// outlives the run on the model port.
try {
  const started = performance.now();
  await waitFor(() => readyChat(null), 120000, 'the server to start');
  const serverReadyMs = performance.now() - started;
  const out = { serverReadyMs, keyMs, pauseMs, gap, page: [], direct: [], order: [] };
  const sides = ['page', 'direct'];
  let n = 0;
  for (let round = 0; round < warmup + rounds; round += 1) {
    for (const side of sides.map((_, i) => sides[(i + round) % sides.length])) {
      n += 1;
      if (side === 'direct' && lastBody === null) continue;
      const result = side === 'direct' ? await directRound(n) : await pageRound(n);
      // Every chat request in the order made, for the server's log.
      out.order.push({ side: round >= warmup ? side : 'warmup', wall: result.wall });
      if (round >= warmup) out[side].push(result);
      await sleep(500);
    }
  }
  return JSON.stringify(out);
} finally {
  await call('llama_server_stop', {}).catch(() => undefined);
}
)JS";
constexpr int kTtftRounds = 20;    // BENCH_ROUNDS
constexpr int kTtftWarmup = 3;     // BENCH_WARMUP
constexpr int kTtftKeyMs = 40;     // between two keys while the question is typed
constexpr int kTtftPauseMs = 300;  // from the last key to Enter
constexpr int kTtftGapMs = 5500;   // from the last request to the server to the next first key

constexpr int kUploadMiB = 50;
constexpr int kBinaryUploads = 5;
constexpr int kJsonUploads = 3;

struct Bench {
    WebKitWebView* view = nullptr;
    bool started = false;
    bool upload_mode = false;
    bool ttft_mode = false;
    std::vector<std::string> forms;  // uploads still to run, in order
    std::string current_form;
    double rss_before_mib = 0;
    std::string results;  // JSON objects of the uploads done, comma-separated
    int status = 1;
};

// VmRSS or VmHWM of this process in MiB.
double status_mib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
    }
    return 0;
}

// A positive whole number from the environment, else `fallback`.
int env_int(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// Sets the process's peak resident size back to its current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void start_next(Bench& bench);

gboolean on_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                    WebKitScriptMessageReply* reply, gpointer /*data*/) noexcept {
    JSCContext* context = jsc_value_get_context(value);
    JSCValue* answer = context != nullptr ? jsc_value_new_string(context, "pong") : nullptr;
    if (answer != nullptr) {
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
    } else {
        webkit_script_message_reply_return_error_message(reply, "no context");
    }
    return TRUE;
}

void on_done(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    auto& bench = *static_cast<Bench*>(data);
    const auto answered = quorvanta::bench::script_answer(source, result);
    if (!answered) return;
    const std::string& answer = *answered;
    if (bench.upload_mode) {
        if (!bench.results.empty()) bench.results += ",";
        bench.results +=
            fmt::format(R"({{"form":"{}","page":{},"rss_before_mib":{:.1f},"peak_mib":{:.1f}}})",
                        bench.current_form, answer, bench.rss_before_mib, status_mib("VmHWM"));
        if (!bench.forms.empty()) {
            start_next(bench);
            return;
        }
        std::printf("window-upload-bench {\"size_mib\":%d,\"uploads\":[%s]}\n", kUploadMiB,
                    bench.results.c_str());
    } else {
        std::printf("%s %s\n", bench.ttft_mode ? "window-ttft-bench" : "window-bridge-bench",
                    answer.c_str());
    }
    std::fflush(stdout);
    bench.status = 0;
    gtk_main_quit();
}

void start_next(Bench& bench) {
    bench.current_form = bench.forms.front();
    bench.forms.erase(bench.forms.begin());
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "mib", "i", kUploadMiB);
    g_variant_dict_insert(&dict, "form", "s", bench.current_form.c_str());
    bench.rss_before_mib = status_mib("VmRSS");
    reset_peak();
    webkit_web_view_call_async_javascript_function(bench.view, kUploadScript, -1,
                                                   g_variant_dict_end(&dict), nullptr, nullptr,
                                                   nullptr, on_done, &bench);
}

gboolean run_script(gpointer data) noexcept {
    auto& bench = *static_cast<Bench*>(data);
    if (bench.upload_mode) {
        // A warm-up, then the two forms alternating.
        bench.forms.emplace_back("binary");
        for (int i = 0; i < std::max(kBinaryUploads, kJsonUploads); ++i) {
            if (i < kBinaryUploads) bench.forms.emplace_back("binary");
            if (i < kJsonUploads) bench.forms.emplace_back("json");
        }
        start_next(bench);
        return G_SOURCE_REMOVE;
    }
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    if (bench.ttft_mode) {
        g_variant_dict_insert(&dict, "rounds", "i", env_int("BENCH_ROUNDS", kTtftRounds));
        g_variant_dict_insert(&dict, "warmup", "i", env_int("BENCH_WARMUP", kTtftWarmup));
        g_variant_dict_insert(&dict, "keyMs", "i", kTtftKeyMs);
        g_variant_dict_insert(&dict, "pauseMs", "i", kTtftPauseMs);
        g_variant_dict_insert(&dict, "gap", "i", kTtftGapMs);
        g_variant_dict_insert(&dict, "trace", "i", std::getenv("BENCH_TRACE") != nullptr ? 1 : 0);
    } else {
        g_variant_dict_insert(&dict, "calls", "i", kCalls);
        g_variant_dict_insert(&dict, "warmup", "i", kWarmup);
        g_variant_dict_insert(&dict, "group", "i", kGroup);
    }
    webkit_web_view_call_async_javascript_function(
        bench.view, bench.ttft_mode ? kTtftScript : kScript, -1, g_variant_dict_end(&dict), nullptr,
        nullptr, nullptr, on_done, &bench);
    return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) noexcept {
    auto& bench = *static_cast<Bench*>(data);
    if (event != WEBKIT_LOAD_FINISHED || bench.started) return;
    bench.started = true;
    g_timeout_add(kSettleMs, run_script, &bench);
}

int run_bench_window(quorvanta::app::ShellSurface& surface) {
    gtk_init(nullptr, nullptr);
    // The program's own start-up (the database above all), without a tray or a shortcut.
    surface.start_up({});
    quorvanta::app::PageServer page(surface.assets(), surface.dispatcher(), "window",
                                    std::string(quorvanta::context::kAppOrigin));
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "qvBench",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::qvBench", G_CALLBACK(on_message),
                     nullptr);
    const auto window = quorvanta::bench::open_bench_window(page, content);

    Bench bench;
    const char* mode = std::getenv("BENCH_MODE");
    bench.upload_mode = mode != nullptr && std::string(mode) == "upload";
    bench.ttft_mode = mode != nullptr && std::string(mode) == "ttft";
    bench.view = window.view;
    quorvanta::bench::run_bench_window(window, "qvapp://localhost/index.html",
                                       G_CALLBACK(on_load_changed), &bench);
    return bench.status;
}

}  // namespace

int main(int argc, char** argv) {
    return quorvanta::bench::bench_main(argc, argv, run_bench_window);
}
