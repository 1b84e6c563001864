"""The benchmark's table (docs/benchmark.md) and plot (docs/benchmark-scaling.png)
from results.json."""

import os
import platform
import statistics
import subprocess

STARTUP_LIMIT_S = 0.3
MEMORY_LIMIT_MB = 100
FLAT_MB = 10  # "flat": peak memory grows less than this from the smallest to the largest file
STEP_LIMIT = 1.25  # per-file cost may grow at most this much from one file count to the next
COLD_CPU_LIMIT = 1.15  # cold at 0 ms: CPU time against curl-4 + md5sum, ...
COLD_WALL_LIMIT = 1.0  # ... while the wall time stays within this
TRANSFER_LIMIT = 1.15  # a real runtime, one large file: wall time against curl-4 + md5sum
PER_FILE_LIMIT = 1.2  # per-file cost of the largest count against curl-4 + md5sum
FLOOR_LIMIT = 1.05  # cold wall and CPU time against the floor of our own transfer design
BOOT, FLOOR = "bootstrapper", "floor"


def median(runs, key="seconds", **match):
    values = [r[key] for r in runs
              if r["ok"] and all(r[k] == v for k, v in match.items())]
    return statistics.median(values) if values else None


def cpu(runs, **match):
    return median(runs, key="cpu_seconds", **match)


def seconds(value):
    return "–" if value is None else f"{value:.3f}"


def times(value, base):
    """value ÷ base as a ratio cell."""
    return "–" if value is None or not base else f"{value / base:.2f} ×"


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo", encoding="utf-8") as stream:
        for line in stream:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo", encoding="utf-8") as stream:
        memory = int(stream.readline().split()[1]) // 1024
    return (f"{model}, {os.cpu_count()} cores, {memory / 1024:.0f} GB RAM, "
            f"Linux {platform.release()}, Python {platform.python_version()}")


def tree(runs, case, shape):
    """`shape` (N files, M MB), from its runs."""
    files = [r for r in runs if r["case"] == case and r["shape"] == shape]
    if not files:
        return f"`{shape}`"
    size = files[0]["bytes"] / (1 << 20)
    return f"`{shape}` ({files[0]['files']:,} files, {size:,.{1 if size < 10 else 0}f} MB)"


def floor_cases(results):
    """(case, shape) of every cold install held against the floor: the main
    tree, the transfer trees and the largest file count, all at 0 ms."""
    plan = results["plan"]
    cases = [("cold", plan["shape"])] + [("transfer", shape) for shape in plan.get("transfers", [])]
    if plan["counts"]:
        cases.append(("scaling", f"small:{max(plan['counts'])}"))
    return cases


def goals(results):
    """(rows of the goals table, start-up median at 0 ms)."""
    runs = results["runs"]
    pool = results["plan"].get("pool", 4)
    curl4, curl_pool = "curl-4+md5sum", f"curl-{pool}+md5sum"
    rows = []
    startup0 = median(runs, case="startup", rtt_ms=0, contender=BOOT)
    for rtt in results["plan"]["rtts"]:
        startup = median(runs, case="startup", rtt_ms=rtt, contender=BOOT)
        floor = median(runs, case="startup", rtt_ms=rtt, contender=FLOOR)
        rows.append(("start-up", rtt, startup, FLOOR if floor else "–", floor,
                     startup / floor if startup and floor else None, "< 0.300 s",
                     startup is not None and startup < STARTUP_LIMIT_S))
        boot = median(runs, case="cold", rtt_ms=rtt, contender="bootstrapper")
        if rtt == 0:
            base = median(runs, case="cold", rtt_ms=rtt, contender=curl4)
            boot_cpu = cpu(runs, case="cold", rtt_ms=rtt, contender="bootstrapper")
            base_cpu = cpu(runs, case="cold", rtt_ms=rtt, contender=curl4)
            ratio = boot / base if boot and base else None
            rows.append(("cold", rtt, boot, curl4, base, ratio, "≤ 1.25 ×",
                         ratio is not None and ratio <= 1.25))
            cpu_ratio = boot_cpu / base_cpu if boot_cpu and base_cpu else None
            rows.append(("cold, CPU time", rtt, boot_cpu, curl4, base_cpu, cpu_ratio,
                         f"≤ {COLD_CPU_LIMIT} ×, wall ≤ {COLD_WALL_LIMIT} ×",
                         cpu_ratio is not None and cpu_ratio <= COLD_CPU_LIMIT
                         and ratio is not None and ratio <= COLD_WALL_LIMIT))
        else:
            base = median(runs, case="cold", rtt_ms=rtt, contender=curl_pool)
            ratio = boot / base if boot and base else None
            rows.append(("cold", rtt, boot, curl_pool, base, ratio, "≤ 1.1 ×",
                         ratio is not None and ratio <= 1.1))
        boot = median(runs, case="warm", rtt_ms=rtt, contender="bootstrapper")
        base = median(runs, case="warm", rtt_ms=rtt, contender="md5sum")
        if boot is not None and base is not None:
            limit = 1.2 * base + (startup or 0)
            rows.append(("warm", rtt, boot, "md5sum", base, boot / base,
                         f"≤ 1.2 × md5sum + start-up = {limit:.3f} s",
                         boot <= limit and startup is not None and startup < STARTUP_LIMIT_S))
        boot = median(runs, case="repair", rtt_ms=rtt, contender="bootstrapper")
        base = median(runs, case="repair", rtt_ms=rtt, contender=curl4)
        ratio = boot / base if boot and base else None
        rows.append(("repair", rtt, boot, curl4, base, ratio, "≤ 1.1 ×",
                     ratio is not None and ratio <= 1.1))
    for shape in results["plan"].get("transfers", []):
        boot = median(runs, case="transfer", shape=shape, contender="bootstrapper")
        base = median(runs, case="transfer", shape=shape, contender=curl4)
        ratio = boot / base if boot and base else None
        files = [r for r in runs if r["case"] == "transfer" and r["shape"] == shape]
        what = (f"cold, `{shape}` ({files[0]['files']} files, {files[0]['bytes'] / (1 << 20):,.0f} MB)"
                if files else f"cold, `{shape}`")
        rows.append((what, 0, boot, curl4, base, ratio, f"≤ {TRANSFER_LIMIT} ×",
                     ratio is not None and ratio <= TRANSFER_LIMIT))
    boot = median(runs, case="publish", contender="vellquarn-publish")
    base = median(runs, case="publish", contender="find|xargs md5sum")
    ratio = boot / base if boot and base else None
    rows.append(("publish manifest", 0, boot, "find|xargs md5sum", base, ratio, "≤ 1.2 ×",
                 ratio is not None and ratio <= 1.2))
    # Against our own design's floor: what the bootstrapper adds to the transfers.
    for case, shape in floor_cases(results):
        for what, figure in (("", median), (", CPU time", cpu)):
            boot = figure(runs, case=case, shape=shape, rtt_ms=0, contender=BOOT)
            base = figure(runs, case=case, shape=shape, rtt_ms=0, contender=FLOOR)
            ratio = boot / base if boot and base else None
            rows.append((f"cold, {tree(runs, case, shape)}{what}", 0, boot, FLOOR, base, ratio,
                         f"≤ {FLOOR_LIMIT} ×", ratio is not None and ratio <= FLOOR_LIMIT))
    return rows, startup0


def write(results, docs, work):
    runs = results["runs"]
    failed = [r for r in runs if not r["ok"]]
    rows, startup = goals(results)
    pool = results["plan"].get("pool", 4)
    lines = ["# Benchmark: the bootstrapper against its transfer floor, curl, aria2c and md5sum",
             "",
             "Real output of `bash scripts/bench.sh` (see README.md, section Benchmark); "
             "do not edit by hand.", "",
             f"Machine: {machine()}. Load average at the end: "
             f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}.", "",
             f"Main tree: `{results['plan']['shape']}`; {results['plan']['reps']} runs of each "
             "contender per case, alternating, medians in seconds. Times run from the start of "
             "the program until it exits, which it does once the runtime it started has read "
             "its byte (the runtime is started). The `floor` is our own transfer design and "
             "nothing else (`bench/transfer_floor.cpp`: an access manager per pool thread, a "
             "local event loop per file, the pool's threads, HTTP/1.1, the client token, the "
             "digest read back from the file; no manifest, window, checks or launch), given "
             "the list of files: what the bootstrapper could at best be with Qt's transfer "
             "path. The baselines are what a user would run by "
             "hand: `curl --parallel` four at a time (`curl-4`) and at the bootstrapper's own "
             f"pool size, min(4, cores) = {pool} (`curl-{pool}`), each followed by `md5sum -c`, "
             f"and `aria2c -j {pool}` checking each file's MD5 itself. The content hosts are "
             "nginx with the project's configuration (deploy/nginx), on loopback in a private "
             "namespace, directly or behind a delaying relay. Files are served from the page "
             "cache on both sides. Times in seconds; CPU time is user + system of the "
             "contender and its children.", "",
             "## Goals", "",
             "| case | added RTT | ours, s | baseline | baseline, s | ratio | goal | met |",
             "|---|---|---|---|---|---|---|---|"]
    for case, rtt, boot, base_name, base, ratio, goal, met in rows:
        lines.append(f"| {case} | {rtt} ms | {seconds(boot)} | {base_name} | {seconds(base)} | "
                     f"{'–' if ratio is None else f'{ratio:.2f} ×'} | {goal} | "
                     f"{'yes' if met else '**no**'} |")

    memory = [r for r in runs if r["case"] == "memory" and r["contender"] == BOOT]
    peak = max([r["max_rss_kb"] for r in runs if r["contender"] == BOOT] or [0]) / 1024
    flat = (len(memory) >= 2 and
            (memory[-1]["max_rss_kb"] - memory[0]["max_rss_kb"]) / 1024 < FLAT_MB)
    lines.append(f"| peak memory, every run | – | {peak:.1f} MB | – | – | – | "
                 f"< {MEMORY_LIMIT_MB} MB | {'yes' if peak < MEMORY_LIMIT_MB else '**no**'} |")
    growth = " → ".join(f"{r['max_rss_kb'] / 1024:.1f}" for r in memory)
    lines.append(f"| memory flat over file size | – | {growth} MB | – | – | – | "
                 f"grows < {FLAT_MB} MB | {'yes' if flat else '**no**'} |")

    counts = results["plan"]["counts"]
    per_file = []
    for count in counts:
        boot = median(runs, case="scaling", files=count + 1, contender=BOOT)
        curl = median(runs, case="scaling", files=count + 1, contender="curl-4+md5sum")
        per_file.append((count, boot, curl,
                         None if boot is None else (boot - (startup or 0)) / count))
    floor_of = {count: median(runs, case="scaling", files=count + 1, contender=FLOOR)
                for count in counts}
    steps = [b[3] / a[3] for a, b in zip(per_file, per_file[1:]) if a[3] and b[3]]
    linear = bool(steps) and all(step <= STEP_LIMIT for step in steps)
    lines.append(f"| linear in file count | 0 ms | per-file cost steps "
                 f"{', '.join(f'{s:.2f}' for s in steps)} | – | – | – | "
                 f"each ≤ {STEP_LIMIT} | {'yes' if linear else '**no**'} |")
    if per_file and per_file[-1][3] is not None and per_file[-1][2] is not None:
        count, _, curl, cost = per_file[-1]
        curl_cost = curl / count
        lines.append(f"| per-file cost, {count:,} small files | 0 ms | {cost * 1000:.3f} ms | "
                     f"curl-4+md5sum | {curl_cost * 1000:.3f} ms | {cost / curl_cost:.2f} × | "
                     f"≤ {PER_FILE_LIMIT} × | "
                     f"{'yes' if cost <= PER_FILE_LIMIT * curl_cost else '**no**'} |")

    lines += ["", "## Cold installs, every contender", "",
              "Wall time and CPU time (user + system, the contender and its children) in "
              "seconds, medians; each against the floor.", "",
              "| tree | added RTT | contender | wall s | CPU s | wall ÷ floor | CPU ÷ floor |",
              "|---|---|---|---|---|---|---|"]
    cold = [(case, shape, rtt) for case, shape in floor_cases(results)
            for rtt in (results["plan"]["rtts"] if case == "cold" else [0])]
    for case, shape, rtt in cold:
        match = {"case": case, "shape": shape, "rtt_ms": rtt}
        floor_wall = median(runs, contender=FLOOR, **match)
        floor_cpu = cpu(runs, contender=FLOOR, **match)
        contenders = dict.fromkeys(r["contender"] for r in runs
                                   if all(r[k] == v for k, v in match.items()))
        for contender in contenders:
            wall = median(runs, contender=contender, **match)
            used = cpu(runs, contender=contender, **match)
            lines.append(f"| {tree(runs, case, shape)} | {rtt} ms | {contender} | "
                         f"{seconds(wall)} | {seconds(used)} | {times(wall, floor_wall)} | "
                         f"{times(used, floor_cpu)} |")

    lines += ["", "## Time against file count (cold, no added delay)", "",
              "Small files of 1 to 8 KB; per-file cost is the bootstrapper's time less its "
              "start-up, divided by the file count.", "",
              "![time against file count](benchmark-scaling.png)", "",
              "| files | bootstrapper s | floor s | curl+md5sum s | ÷ floor | ÷ curl | "
              "bootstrapper ms per file |",
              "|---|---|---|---|---|---|---|"]
    for count, boot, curl, cost in per_file:
        floor = floor_of[count]
        lines.append(f"| {count:,} | {seconds(boot)} | {seconds(floor)} | {seconds(curl)} | "
                     f"{times(boot, floor)} | {times(boot, curl)} | "
                     f"{'–' if cost is None else f'{cost * 1000:.2f}'} |")
    lines += ["", "## Peak memory against the size of one file (cold, no added delay)", "",
              "| file size | bootstrapper s | peak RSS MB | floor s | floor peak RSS MB |",
              "|---|---|---|---|---|"]
    for r in memory:
        floor = [f for f in runs if f["case"] == "memory" and f["shape"] == r["shape"]
                 and f["contender"] == FLOOR]
        floor_figures = (f"{floor[0]['seconds']:.3f} | {floor[0]['max_rss_kb'] / 1024:.1f}"
                         if floor else "– | –")
        lines.append(f"| {r['bytes'] / (1 << 20):,.0f} MB | {r['seconds']:.3f} | "
                     f"{r['max_rss_kb'] / 1024:.1f} | {floor_figures} |")
    lines += ["", "## Every run", "",
              "| case | tree | RTT ms | contender | # | files fetched | s | CPU s | peak RSS MB | ok |",
              "|---|---|---|---|---|---|---|---|---|---|"]
    for r in runs:
        lines.append(f"| {r['case']} | {r['shape']} | {r['rtt_ms']} | {r['contender']} | "
                     f"{r['rep']} | {r['fetched']} | {r['seconds']:.3f} | "
                     f"{r.get('cpu_seconds', 0):.3f} | "
                     f"{r['max_rss_kb'] / 1024:.1f} | {'yes' if r['ok'] else r['detail']} |")
    if failed:
        lines += ["", f"**{len(failed)} runs failed**: see `runs.log` in the work folder."]
    # Findings written by hand (causes, prototypes): kept with the harness so
    # that every new run of the table carries them.
    notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notes.md")
    if os.path.exists(notes):
        with open(notes, encoding="utf-8") as stream:
            lines += ["", stream.read().rstrip("\n")]
    os.makedirs(docs, exist_ok=True)
    with open(os.path.join(docs, "benchmark.md"), "w", encoding="utf-8") as stream:
        stream.write("\n".join(lines) + "\n")
    plot(per_file, floor_of, os.path.join(docs, "benchmark-scaling.png"), work)
    print("\n".join(lines[:lines.index("## Every run")]))


def plot(per_file, floor_of, png, work):
    points = [(c, b, k, floor_of.get(c)) for c, b, k, _ in per_file
              if b is not None and k is not None]
    if not points:
        return
    data = os.path.join(work, "scaling.dat")
    with open(data, "w", encoding="utf-8") as stream:
        # gnuplot skips a point given as NaN.
        stream.writelines(f"{c} {b:.4f} {k:.4f} {'NaN' if f is None else f'{f:.4f}'}\n"
                          for c, b, k, f in points)
    script = f"""set terminal png size 900,560 font ",11"
set output '{png}'
set title 'Cold install of N small files (1-8 KB), no added delay'
set xlabel 'files'
set ylabel 'seconds (median)'
set logscale xy
set grid
set key left top
plot '{data}' using 1:2 with linespoints lw 2 pt 7 title 'bootstrapper', \\
     '{data}' using 1:4 with linespoints lw 2 pt 9 title 'floor (our transfer design alone)', \\
     '{data}' using 1:3 with linespoints lw 2 pt 5 title 'curl --parallel-max 4 + md5sum -c'
"""
    script_file = os.path.join(work, "scaling.gp")
    with open(script_file, "w", encoding="utf-8") as stream:
        stream.write(script)
    subprocess.run(["gnuplot", script_file], check=True)
