#!/usr/bin/env python3
"""Prints the release check's figures, each against its goal, from the reports in a directory.

Reads startup.json, bridge.json, window.json, ttft.json, ttft_one_thread.json, window_ttft.json,
window_ttft_one_thread.json, sidebar.json and window_sidebar.json as bench/release/check.sh
writes them; a missing or broken report is named and skipped. The first-token rows say how many
threads the model server ran with.
"""
import json
import sys
from pathlib import Path


def load(folder, name):
    path = folder / f"{name}.json"
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError) as error:
        print(f"{name}: no report ({error})")
        return None


def result(report, prefix):
    return next((r for r in report["results"] if r["name"].startswith(prefix)), None)


def rows(folder):
    out = []
    if startup := load(folder, "startup"):
        ratio = startup["median_ratio_ours_to_minimal"]
        med = startup["median"]
        load1 = startup["load1_per_round"]
        note = f"load {min(load1)} to {max(load1)}"
        # The paint against the reference painting on the CPU, as the window does.
        paint_ref = "minimal_cpu" if "minimal_cpu" in med else "minimal"
        paint_ratio = startup.get(f"median_ratio_ours_to_{paint_ref}", ratio)["paint"]
        out.append(("start to first paint", f"{med[paint_ref]['paint_ms']:.0f} ms",
                    f"{med['quorvanta']['paint_ms']:.0f} ms", paint_ratio, "x", 1.1, note))
        if usable := startup.get("usable_to_minimal_cpu_paint"):
            ours = med["usable"]
            threads = ", ".join(str(t) for t in usable["server_threads"])
            out.append(("start to a usable main screen (a key typed shows)", f"{med['minimal_cpu']['paint_ms']:.0f} ms",
                        f"{ours['usable_ms']:.0f} ms", usable["median"], "x", 1.3,
                        f"box on screen {ours['box_shown_ms']:.0f} ms, server up {ours['server_healthy_ms']:.0f} ms, "
                        f"server threads {threads}, {note}"))
        out.append(("PSS, all processes, after idle", f"{med['minimal']['pss_mib']:.1f} MiB",
                    f"{med['quorvanta']['pss_mib']:.1f} MiB", ratio["pss"], "x", 1.1, note))
    if window := load(folder, "window"):
        ours = result(window, "window: script message")
        reference = result(window, "window: WebKit script-message reply")
        key = next(k for k in reference if k.startswith("median_of_"))
        out.append(("bridge call, window", f"{reference[key]:.3f} ms", f"{ours[key]:.3f} ms",
                    round(ours[key] / reference[key], 2), "x", 1.25, f"load {window['machine']['load1']}"))
    if bridge := load(folder, "bridge"):
        ours = result(bridge, "as built: invoke")
        reference = result(bridge, "floor:")
        out.append(("bridge call, loopback shell", f"{reference['median_ms']:.3f} ms",
                    f"{ours['median_ms']:.3f} ms", round(ours["median_ms"] / reference["median_ms"], 2),
                    "x", 1.25, f"load {bridge['machine']['load1']}"))
    for name, label in (("ttft", "first token, loopback shell"),
                        ("ttft_one_thread", "first token, loopback shell, one-thread server")):
        if not (ttft := load(folder, name)):
            continue
        out.append((label, f"{ttft['directRequestToFirstDeltaMs']['median']:.1f} ms",
                    f"{ttft['pageEnterToFirstTextMs']['median']:.1f} ms", ttft["differenceOfMediansMs"],
                    "+ms", 50, f"server threads {ttft.get('serverThreads', 'default')}, "
                    f"load {ttft['machine']['load1']}"))
    for name, label in (("window_ttft", "first token, window"),
                        ("window_ttft_one_thread", "first token, window, one-thread server")):
        if not (window_ttft := load(folder, name)):
            continue
        page = result(window_ttft, "window: page, Enter to the first answer text")
        direct = result(window_ttft, "window: direct")
        difference = result(window_ttft, "window: difference")
        threads = difference.get("server_threads", "not noted")
        out.append((label, f"{direct['median_ms']:.1f} ms", f"{page['median_ms']:.1f} ms", difference["ms"], "+ms",
                    30, f"server threads {threads}, load {window_ttft['machine']['load1']}"))
    if sidebar := load(folder, "sidebar"):
        landing = sidebar["asBuilt"]["landing"]
        out.append(("sidebar, 10,000 conversations, route change to list painted", "",
                    f"{landing['routeChangeToListPaintedMedianMs']:.0f} ms",
                    landing["routeChangeToListPaintedMedianMs"], "ms", 200,
                    f"load {sidebar['machine']['load1']}"))
        if bare := sidebar.get("asBuiltWithoutDevtoolsAgents"):
            out.append(("sidebar, the same in a Chromium without devtools agents", "",
                        f"{bare['routeChangeToListPaintedMedianMs']:.0f} ms",
                        bare["routeChangeToListPaintedMedianMs"], "ms", 200,
                        f"load {sidebar['machine']['load1']}"))
    if window_sidebar := load(folder, "window_sidebar"):
        landing = window_sidebar["subject"]
        out.append(("sidebar, 10,000 conversations, window", "",
                    f"{landing['routeChangeToListPaintedMedianMs']:.0f} ms",
                    landing["routeChangeToListPaintedMedianMs"], "ms", 200,
                    f"list sent to painted {landing['listSentToListPaintedMedianMs']:.0f} ms, "
                    f"load {window_sidebar['load1AfterEachRun'][-1]}"))
    return out


def main():
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    failed = 0
    print(f"{'figure':<62} {'reference':>12} {'ours':>12} {'measure':>10} {'goal':>10}  verdict")
    for name, reference, ours, value, unit, goal, note in rows(folder):
        met = value <= goal
        failed += 0 if met else 1
        shown = f"{value} {unit}" if unit != "+ms" else f"+{value} ms"
        wanted = f"<= {goal} {unit}" if unit != "+ms" else f"<= +{goal} ms"
        print(f"{name:<62} {reference:>12} {ours:>12} {shown:>10} {wanted:>10}  "
              f"{'met' if met else 'NOT MET'}{'  (' + note + ')' if note else ''}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
