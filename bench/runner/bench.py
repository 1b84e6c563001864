"""The bootstrapper against what a user would do by hand (curl and md5sum),
on the same files and hosts in one run. See README.md, section Benchmark.

Outside the namespace it makes the test certificate authority and the hosts
file, then runs itself with --inside under `unshare -rmn`; inside, every run
happens and the figures go to results.json; outside again, report.py writes
the table and the plot.
"""

import argparse
import datetime
import json
import os
import shutil
import subprocess
import sys

import trees

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

# The bootstrapper's pool: min(4, processors). The floor: the bootstrapper's
# transfer design and nothing else (bench/transfer_floor.cpp). The baselines
# by hand: curl four at a time, and at the pool's own concurrency, each then
# md5sum -c; aria2c at the pool's concurrency, checking each file's MD5 itself.
POOL = min(4, os.cpu_count() or 1)
FLOOR = "floor"
CURL = "curl-4+md5sum"
COLD_CONTENDERS = list(dict.fromkeys(["bootstrapper", FLOOR, CURL, f"curl-{POOL}+md5sum",
                                      f"aria2c-{POOL}"]))
PUBLISH = "vellquarn-publish"
HASH_BY_HAND = "find|xargs md5sum"
DAMAGED_EVERY = 10  # repair: every tenth file damaged
FOREIGN_FILES = 50


def options(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"),
                        help="build folder holding the program (default: build/default)")
    parser.add_argument("--shape", default="java", help="tree of the main runs (see trees.py)")
    parser.add_argument("--reps", type=int, default=3, help="runs of each contender per case")
    parser.add_argument("--rtts", default="0,50", help="added round-trip times in ms")
    parser.add_argument("--counts", default="100,1000,10000", help="file counts of the scaling runs")
    parser.add_argument("--sizes", default="10M,300M,1G", help="single-file sizes of the memory runs")
    parser.add_argument("--transfers", default="jlink,big:1G",
                        help="trees whose few large files decide (cold at 0 ms against "
                             "curl-4 + md5sum; see trees.py)")
    parser.add_argument("--out", help="work folder (default: out/bench-<time>)")
    parser.add_argument("--docs", default=os.path.join(ROOT, "docs"),
                        help="where the table and plot go (default: docs)")
    parser.add_argument("--report", metavar="WORK",
                        help="only write the table and plot again from WORK/results.json")
    parser.add_argument("--inside", help=argparse.SUPPRESS)
    return parser.parse_args(argv)


def outside(args):
    from harness.authority import make_pki
    from harness.build import Config
    from harness.hosts import addresses, split_host, write_hosts_file
    import report

    args.build = os.path.abspath(args.build)
    config = Config.of_build(args.build)
    if not config.transfer_floor:
        raise SystemExit(f"{args.build} has no vqn-transfer-floor: configure it with "
                         "-DVQN_BUILD_BENCH=ON and build that target (scripts/bench.sh does)")
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d-%H%M%S")
    work = os.path.abspath(args.out or os.path.join(ROOT, "out", "bench-" + stamp))
    os.makedirs(work, exist_ok=True)
    names = addresses(config)
    pki_dir = os.path.join(work, "pki")
    shutil.rmtree(pki_dir, ignore_errors=True)
    os.makedirs(pki_dir)
    pki = make_pki(pki_dir, list(names))
    hosts_file = write_hosts_file(os.path.join(work, "hosts"), config)
    xdg = os.path.join(work, "xdg")
    os.makedirs(xdg, mode=0o700, exist_ok=True)
    plan = {
        "work": work,
        "program": config.program,
        "publish": config.publish,
        "floor": config.transfer_floor,
        "xattr_dir": config.xattr_dir,
        "token": config.token,
        "primary": config.primary,
        "hosts_file": hosts_file,
        "cert_dir": pki.trusted_store,
        "ca_file": os.path.join(pki_dir, "trusted-ca.pem"),
        "outer_mount_namespace": os.readlink("/proc/self/ns/mnt"),
        "xdg": xdg,
        "hosts": [{"name": name, "host": split_host(host)[0], "address": names[split_host(host)[0]],
                   "port": split_host(host)[1], "cert": pki.trusted_cert, "key": pki.trusted_key}
                  for name, host in (("primary", config.primary), ("fallback", config.fallback))],
        "shape": args.shape,
        "reps": args.reps,
        "rtts": [int(x) for x in args.rtts.split(",") if x],
        "counts": [int(x) for x in args.counts.split(",") if x],
        "sizes": [x for x in args.sizes.split(",") if x],
        "transfers": [x for x in args.transfers.split(",") if x],
    }
    plan_file = os.path.join(work, "plan.json")
    with open(plan_file, "w", encoding="utf-8") as stream:
        json.dump(plan, stream)
    print(f"bench: work folder {work}", flush=True)
    subprocess.run(["unshare", "-rmn", sys.executable, "-B", os.path.abspath(__file__),
                    "--inside", plan_file], check=True)
    with open(os.path.join(work, "results.json"), encoding="utf-8") as stream:
        results = json.load(stream)
    report.write(results, args.docs, work)


# --- inside the namespace -------------------------------------------------------

class Bench:
    def __init__(self, plan):
        from session import Session
        self.plan = plan
        self.work = plan["work"]
        self.session = Session(plan)
        self.runs = []
        self.boot_home = os.path.join(self.work, "home")
        self.boot_root = os.path.join(self.boot_home, "Library", "Application Support", "vellquarn")
        self.boot_runtime = os.path.join(self.boot_root, "runtime")
        self.curl_runtime = os.path.join(self.work, "curl", "runtime")
        self.floor_runtime = os.path.join(self.work, "floor", "runtime")

    def prepare(self, shape, rtt):
        from session import serve_folder
        name = shape.replace(":", "-")
        source = os.path.join(self.work, "trees", name)
        os.makedirs(source, exist_ok=True)
        entries = trees.write_tree(shape, source)
        lists = os.path.join(self.work, "lists", name)
        os.makedirs(lists, exist_ok=True)
        root = serve_folder(entries, source, self.plan["primary"], lists, self.plan["token"])
        self.session.serve(root, rtt)
        self.current = (shape, source, entries, lists)
        for folder in (self.boot_root, os.path.dirname(self.curl_runtime),
                       os.path.dirname(self.floor_runtime)):
            shutil.rmtree(folder, ignore_errors=True)
        return entries

    def record(self, case, rtt, contender, rep, result, files):
        shape, _, entries, _ = self.current
        row = {"case": case, "rtt_ms": rtt, "contender": contender, "rep": rep, "shape": shape,
               "files": len(entries), "bytes": sum(size for _, size, _ in entries),
               "seconds": result.seconds, "cpu_seconds": result.cpu_seconds,
               "max_rss_kb": result.max_rss_kb, "ok": result.ok,
               "detail": result.detail, "fetched": files}
        self.runs.append(row)
        mark = "" if result.ok else "  FAILED " + result.detail
        print(f"bench: {case:8} {shape:12} rtt {rtt:3} ms  {contender:17} #{rep}  "
              f"{result.seconds:8.3f} s  cpu {result.cpu_seconds:7.3f} s  "
              f"{result.max_rss_kb / 1024:7.1f} MB{mark}", flush=True)

    # One contender's run of a case, its setup untimed.
    def run(self, case, contender):
        _, source, entries, lists = self.current
        if case == "publish":
            if contender == PUBLISH:
                return self.session.publish(source, os.path.join(lists, "published.json"))
            return self.session.hash_by_hand(source)
        runtime = {"bootstrapper": self.boot_runtime,
                   FLOOR: self.floor_runtime}.get(contender, self.curl_runtime)
        if case == "cold":
            shutil.rmtree(os.path.dirname(runtime) if contender == "bootstrapper" else runtime,
                          ignore_errors=True)
        elif case == "repair":
            damage(runtime, entries, source)
        if contender == "bootstrapper":
            return self.session.bootstrapper(self.boot_home)
        if contender == FLOOR:
            return self.session.floor(runtime, lists)
        if contender.startswith("curl-"):
            parallel = int(contender[len("curl-"):].split("+")[0])
            return self.session.curl_md5sum(runtime, lists, parallel)
        if contender.startswith("aria2c-"):
            return self.session.aria2c(runtime, lists, int(contender[len("aria2c-"):]))
        return self.session.md5sum(runtime, lists)

    def compare(self, case, rtt, contenders, reps, run_as=None):
        """Alternates the contenders, the order flipped every repetition.
        run_as: the kind of run (cold, warm, repair) when case only names it."""
        run_as = run_as or case
        _, _, entries, _ = self.current
        for rep in range(reps):
            for contender in contenders if rep % 2 == 0 else contenders[::-1]:
                if run_as == "warm":
                    fetched = 0
                elif run_as == "repair" and contender == "bootstrapper":
                    fetched = len(damaged_entries(entries))
                else:
                    fetched = len(entries)
                self.record(case, rtt, contender, rep, self.run(run_as, contender), fetched)

    def main(self):
        reps = self.plan["reps"]
        for rtt in self.plan["rtts"]:
            # Start-up: a tree of bin/java alone, already in place (the
            # manifest still comes over the network).
            self.prepare("small:0", rtt)
            self.run("cold", "bootstrapper")
            self.compare("startup", rtt, ["bootstrapper"], reps + 2, run_as="warm")
            # The floor's own: one file, bin/java, fetched.
            self.compare("startup", rtt, [FLOOR], reps + 2, run_as="cold")
            self.prepare(self.plan["shape"], rtt)
            self.compare("cold", rtt, COLD_CONTENDERS, reps)
            self.compare("warm", rtt, ["bootstrapper", "md5sum"], reps)
            self.compare("repair", rtt, ["bootstrapper", CURL], reps)
            if rtt == self.plan["rtts"][0]:
                self.compare("publish", 0, [PUBLISH, HASH_BY_HAND], reps)
        # One transfer's own throughput: a real runtime, one large file.
        for shape in self.plan["transfers"]:
            self.prepare(shape, 0)
            self.compare("transfer", 0, ["bootstrapper", FLOOR, CURL], reps, run_as="cold")
        for count in self.plan["counts"]:
            self.prepare(f"small:{count}", 0)
            self.compare("scaling", 0, ["bootstrapper", FLOOR, CURL],
                         reps if count <= 1000 else max(1, reps - 1), run_as="cold")
        for size in self.plan["sizes"]:
            self.prepare(f"big:{size}", 0)
            self.compare("memory", 0, ["bootstrapper", FLOOR], 1, run_as="cold")
            shutil.rmtree(os.path.join(self.work, "trees", f"big-{size}"), ignore_errors=True)
        self.session.stop()
        # The figures stay (results.json, runs.log); the trees and installs go.
        for folder in (self.boot_home, os.path.dirname(self.curl_runtime),
                       os.path.dirname(self.floor_runtime),
                       os.path.join(self.work, "trees"), os.path.join(self.work, "lists")):
            shutil.rmtree(folder, ignore_errors=True)


def damaged_entries(entries):
    return [entry for i, entry in enumerate(entries) if i % DAMAGED_EVERY == DAMAGED_EVERY // 2]


def damage(runtime, entries, source):
    """From an intact tree: every tenth file damaged (one byte changed or cut
    to half), FOREIGN_FILES foreign files. Damaged files are restored from
    source first, so every repair run starts from the same state."""
    for folder, _, files in os.walk(runtime):
        for name in files:
            if name.startswith("foreign-"):
                os.remove(os.path.join(folder, name))
    for i, (relative, size, _) in enumerate(damaged_entries(entries)):
        path = os.path.join(runtime, relative)
        shutil.copyfile(os.path.join(source, relative), path)
        with open(path, "r+b") as stream:
            if i % 2 or size == 0:
                stream.truncate(size // 2) if size else stream.write(b"x")
            else:
                stream.seek(size // 2)
                byte = stream.read(1)
                stream.seek(size // 2)
                stream.write(bytes([byte[0] ^ 0xFF]))
    folders = sorted({os.path.dirname(relative) for relative, _, _ in entries})
    for i in range(FOREIGN_FILES):
        folder = os.path.join(runtime, folders[i % len(folders)], "old" if i % 5 == 0 else "")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"foreign-{i:02d}.bin"), "wb") as stream:
            stream.write(os.urandom(4096))


def inside(plan_file):
    with open(plan_file, encoding="utf-8") as stream:
        plan = json.load(stream)
    bench = Bench(plan)
    try:
        bench.main()
    finally:
        bench.session.stop()
        with open(os.path.join(plan["work"], "results.json"), "w", encoding="utf-8") as stream:
            json.dump({"plan": {**{k: plan[k] for k in ("shape", "reps", "rtts", "counts",
                                                         "sizes", "transfers")}, "pool": POOL},
                       "runs": bench.runs}, stream, indent=1)


if __name__ == "__main__":
    arguments = options(sys.argv[1:])
    if arguments.inside:
        inside(arguments.inside)
    elif arguments.report:
        import report
        with open(os.path.join(arguments.report, "results.json"), encoding="utf-8") as results:
            report.write(json.load(results), arguments.docs, os.path.abspath(arguments.report))
    else:
        outside(arguments)
