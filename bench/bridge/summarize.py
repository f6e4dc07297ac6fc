#!/usr/bin/env python3
"""Summarizes window_bridge_bench's marked JSON line.

Round trips ("window-bridge-bench"): per kind, the mean duration in ms of each group of calls;
printed as the overall mean and the median and p99 over the groups. Uploads
("window-upload-bench"): the first call is a warm-up; printed per form as the median time and
the median peak resident memory over the resident memory before the call. First token
("window-ttft-bench"): the page's times and the direct request's, their medians and difference,
and the server's threads (BENCH_SERVER_THREADS, as window_run.sh gave them to it; "default" for
its own); with FAKE_LLAMA_LOG (a run against the fake server) also the preflights the server
answered for each chat request.
"""
import json
import math
import os
import statistics
import sys


def quantile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, math.ceil(q * len(ordered)) - 1))]


def round_trips(data):
    group = data.pop("group")
    names = {"invoke": "window: POST /__ipc/check_setup_status", "road": "window: script message qvIpc check_setup_status",
             "message": "window: WebKit script-message reply"}
    return [
        {"name": names[kind], "calls": len(times) * group, "mean_ms": round(sum(times) / len(times), 3),
         f"median_of_{group}_call_means_ms": round(quantile(times, 0.5), 3),
         f"p99_of_{group}_call_means_ms": round(quantile(times, 0.99), 3)}
        for kind, times in data.items()
    ]


def uploads(data):
    size = data["size_mib"]
    done = data["uploads"][1:]
    first = data["uploads"][0]
    rows = [{"name": f"window: {size} MiB save_temp_file, binary, first call of the process",
             "s": round(first["page"]["ms"] / 1000, 2),
             "peak_extra_MiB": round(first["peak_mib"] - first["rss_before_mib"], 1),
             "rss_before_MiB": first["rss_before_mib"]}]
    for form in ("binary", "json"):
        calls = [u for u in done if u["form"] == form]
        extra = statistics.median(u["peak_mib"] - u["rss_before_mib"] for u in calls)
        rows.append({"name": f"window: {size} MiB save_temp_file, {form}", "calls": len(calls),
                     "median_s": round(statistics.median(u["page"]["ms"] for u in calls) / 1000, 2),
                     "median_peak_extra_MiB": round(extra, 1), "median_peak_extra_x_file": round(extra / size, 2),
                     "rss_before_MiB": [u["rss_before_mib"] for u in calls]})
    return rows


# From the fake server's request log (FAKE_LLAMA_LOG, a run with the fake as the server): the
# preflights (OPTIONS) to the chat URL, each counted for the first chat request made no more than
# a second after it was logged.
def preflights_per_request(order, log):
    seen = []
    for line in open(log):
        entry = json.loads(line)
        if entry.get("event") == "request" and entry["method"] == "OPTIONS" and entry["path"] == "/v1/chat/completions":
            seen.append(entry["time"] * 1000)
    counts, previous = [], -math.inf
    for entry in order:
        counts.append(sum(1 for t in seen if previous + 1000 < t <= entry["wall"] + 1000))
        previous = entry["wall"]
    return {side: [c for c, e in zip(counts, order) if e["side"] == side] for side in ("page", "direct")}


def first_token(data):
    row = lambda name, values: {"name": name, "rounds": len(values), "median_ms": round(statistics.median(values), 1),
                                "p90_ms": round(quantile(values, 0.9), 1), "min_ms": round(min(values), 1)}
    direct = [r["ms"] for r in data["direct"]]
    rounds = data["page"]
    out = [row(f"window: page, Enter to {what}", [r[key] for r in rounds if r.get(key) is not None])
           for key, what in (("fetch", "the chat request made"), ("headers", "its headers"),
                             ("firstData", "its first body data"))
           if any(r.get(key) is not None for r in rounds)]
    out.append(row("window: page, Enter to the first answer text", [r["ms"] for r in rounds]))
    out.append(row("window: direct streamed request from the page to the first content delta", direct))
    page = statistics.median(r["ms"] for r in rounds)
    difference = {"name": "window: difference of medians", "ms": round(page - statistics.median(direct), 1),
                  "server_start_to_chat_ready_ms": round(data["serverReadyMs"]),
                  "server_threads": os.environ.get("BENCH_SERVER_THREADS") or "default",
                  "typing": {"key_ms": data["keyMs"], "pause_ms": data["pauseMs"], "gap_ms": data["gap"]}}
    traced = [r for r in rounds if "busy" in r]
    if traced:
        spans = lambda r, lo, hi: sum(ms for at, ms in r["busy"] if lo <= at < hi)
        difference["page_busy_thread"] = {
            "enter_to_request_made_ms": round(statistics.median(spans(r, 0, r["fetch"]) for r in traced), 1),
            "request_to_first_data_ms": round(statistics.median(spans(r, r["fetch"], r["firstData"]) for r in traced), 1),
            "first_data_to_text_ms": round(statistics.median(spans(r, r["firstData"], r["ms"]) for r in traced), 1),
            "frames_before_text": statistics.median(sum(1 for f in r["frames"] if f < r["ms"]) for r in traced),
            "first_rounds": [{"marks": [round(r[k]) for k in ("fetch", "headers", "firstData", "ms")],
                              "busy": [[round(at), round(ms)] for at, ms in r["busy"]]} for r in traced[:3]],
        }
    if os.environ.get("FAKE_LLAMA_LOG"):
        difference["preflights_per_chat_request"] = preflights_per_request(data["order"], os.environ["FAKE_LLAMA_LOG"])
    return out + [difference]


for line in sys.stdin:
    for marker, summarize in (("window-bridge-bench ", round_trips), ("window-upload-bench ", uploads),
                              ("window-ttft-bench ", first_token)):
        if line.startswith(marker):
            rows = summarize(json.loads(line[len(marker):]))
            print(json.dumps({"machine": {"load1": round(os.getloadavg()[0], 1), "cpus": os.cpu_count()},
                              "results": rows}, indent=2))
            sys.exit(0)
sys.exit("no figures in the output")
