#!/usr/bin/env python3
"""Summarizes window_bridge_bench's marked JSON line.

Round trips ("window-bridge-bench"): per kind, the mean duration in ms of each group of calls;
printed as the overall mean and the median and p99 over the groups. Uploads
("window-upload-bench"): the first call is a warm-up; printed per form as the median time and
the median peak resident memory over the resident memory before the call. First token
("window-ttft-bench"): the page's and the direct request's times, their medians and difference.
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


def first_token(data):
    rounds, direct = data["page"], data["direct"]
    page = [r["ms"] for r in rounds]
    row = lambda name, values: {"name": name, "rounds": len(values), "median_ms": round(statistics.median(values), 1),
                                "p90_ms": round(quantile(values, 0.9), 1), "min_ms": round(min(values), 1)}
    marks = [row(f"window: page, Enter to {what}", [r[key] for r in rounds if r.get(key) is not None])
             for key, what in (("fetch", "the chat request made"), ("headers", "its headers"),
                               ("firstData", "its first body data"))
             if any(r.get(key) is not None for r in rounds)]
    return marks + [row("window: page, Enter to the first answer text", page),
            row("window: direct streamed request from the page to the first content delta", direct),
            {"name": "window: difference of medians",
             "ms": round(statistics.median(page) - statistics.median(direct), 1),
             "server_start_to_chat_ready_ms": round(data["serverReadyMs"])}]


for line in sys.stdin:
    for marker, summarize in (("window-bridge-bench ", round_trips), ("window-upload-bench ", uploads),
                              ("window-ttft-bench ", first_token)):
        if line.startswith(marker):
            rows = summarize(json.loads(line[len(marker):]))
            print(json.dumps({"machine": {"load1": round(os.getloadavg()[0], 1), "cpus": os.cpu_count()},
                              "results": rows}, indent=2))
            sys.exit(0)
sys.exit("no figures in the output")
