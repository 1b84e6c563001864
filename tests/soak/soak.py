"""The fault soak: many seeded runs of the program with random faults and
kills, each checked against the invariants (invariants.py), then many
clients at once against one nginx (crowd.py); the figures go to
docs/reliability.md. See README.md, section Fault soak.

Exit status: 0 no breach; 1 a breach (each printed with the seed of the run
that reproduces it), or --minimize found no breach to shrink; 2 a usage
error or a machine that cannot run it.
"""

import argparse
import concurrent.futures
import dataclasses
import datetime
import json
import os
import subprocess
import sys
import time

import crowd
import minimize
import plans
import reliability
import trial

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


class UsageError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message + " (see --help)")


def options(argv):
    parser = Parser(prog="soak.sh", description=__doc__.split("\n\n")[0],
                    formatter_class=argparse.RawDescriptionHelpFormatter,
                    epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("--runs", type=int, default=500, help="runs of random plans (default 500)")
    parser.add_argument("--seed", type=int, default=1,
                        help="the soak's seed: the same seed, the same plans (default 1)")
    parser.add_argument("--minutes", type=float,
                        help="start no run after this many minutes (default: no limit)")
    parser.add_argument("--jobs", type=int, default=2 * (os.cpu_count() or 1),
                        help="runs at the same time, each in its own namespace (default: "
                             "twice the cores; the runs mostly wait)")
    parser.add_argument("--clients", type=int, default=50,
                        help="bootstrappers at once against one nginx (default 50; 0: none)")
    parser.add_argument("--replay", type=int, metavar="RUN_SEED",
                        help="run the plan of one run's seed alone and keep its folder")
    parser.add_argument("--plan", metavar="FILE", help="run the plan in FILE (JSON) alone")
    parser.add_argument("--minimize", type=int, metavar="RUN_SEED",
                        help="shrink the plan of a run that breaks an invariant to the "
                             "smallest that still does")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"),
                        help="build folder holding the program (default: build/default)")
    parser.add_argument("--out", help="work folder (default: out/soak-<time>)")
    parser.add_argument("--docs", default=os.path.join(ROOT, "docs"),
                        help="where reliability.md goes (default: docs)")
    parser.add_argument("--no-docs", action="store_true",
                        help="leave docs/reliability.md as it is (the gate's short soak)")
    parser.add_argument("--report", metavar="WORK",
                        help="only write reliability.md again from WORK's results")
    args = parser.parse_args(argv)
    for name in ("runs", "jobs"):
        if getattr(args, name) < 1:
            parser.error(f"--{name} must be at least 1")
    if args.clients < 0:
        parser.error("--clients must not be negative")
    return args


class Progress:
    """One updating line on standard error, only when it is a terminal."""

    def __init__(self):
        self.live = sys.stderr.isatty()

    def show(self, text):
        if self.live:
            sys.stderr.write("\r\033[K" + text)
            sys.stderr.flush()

    def done(self):
        if self.live:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def setup(args):
    """(config, pki, work folder) or a UsageError."""
    from harness.authority import make_pki
    from harness.build import Config
    from harness.hosts import split_host

    facts = os.path.join(args.build, "build-facts.json")
    if not os.path.isfile(facts):
        raise UsageError(f"{facts} is missing: build first (or pass --build)")
    config = Config.load(facts)
    probe = subprocess.run(["unshare", "-rmn", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        raise UsageError("private namespaces (unshare -rmn) are not available: "
                         + probe.stderr.strip())
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    work = os.path.abspath(args.out or os.path.join(ROOT, "out", "soak-" + stamp))
    os.makedirs(os.path.join(work, "pki"), exist_ok=True)
    pki = make_pki(os.path.join(work, "pki"),
                   [split_host(config.primary)[0], split_host(config.fallback)[0]])
    return config, pki, work


def print_breaches(result):
    """Each breach at once, with the seed that reproduces it."""
    for invariant, detail in result.breaches:
        print(f"BREACH seed {result.seed}: {invariant}: {detail}", flush=True)
    if result.breaches:
        print(f"  reproduce: bash scripts/soak.sh --replay {result.seed}; shrink: "
              f"bash scripts/soak.sh --minimize {result.seed}; kept: {result.folder}", flush=True)


def soak(args, config, pki, work):
    """Every run of the soak; writes WORK/results.jsonl. True if no breach."""
    seeds = [plans.run_seed(args.seed, number) for number in range(args.runs)]
    deadline = time.monotonic() + args.minutes * 60 if args.minutes else None
    progress = Progress()
    results, breaches = [], 0
    with open(os.path.join(work, "results.jsonl"), "w", encoding="utf-8") as log, \
            concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as executor:
        pending = {}
        seeds_left = iter(seeds)

        def start_next():
            if deadline and time.monotonic() > deadline:
                return
            seed = next(seeds_left, None)
            if seed is not None:
                plan = plans.draw(seed)
                pending[executor.submit(trial.run_plan, plan, config, pki, work)] = plan

        for _ in range(args.jobs):
            start_next()
        while pending:
            finished, _ = concurrent.futures.wait(
                pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in finished:
                plan = pending.pop(future)
                try:
                    result = future.result()
                except Exception as error:  # the harness, not the program: still no clean run
                    result = trial.Trial(plan.seed, breaches=[["harness", repr(error)[:500]]])
                results.append(result)
                breaches += bool(result.breaches)
                progress.done()
                print_breaches(result)
                log.write(json.dumps({"trial": dataclasses.asdict(result),
                                      "plan": plan_summary(plan)}, ensure_ascii=False) + "\n")
                log.flush()
                start_next()
            progress.show(f"soak: {len(results)}/{len(seeds)} runs, {breaches} with a breach")
    progress.done()
    faults = sum(sum(r.injected.values()) for r in results)
    kills = sum(r.injected.get("kill", 0) for r in results)
    print(f"soak: {len(results)} runs, {faults} faults, {kills} kills, "
          f"{breaches} runs with a breach (seed {args.seed})")
    return breaches == 0


def plan_summary(plan):
    return {"seed": plan.seed, "files": len(plan.files), "bytes": sum(plan.files.values()),
            "locale": plan.locale,
            "local": [path if kind == "base" else kind for kind, path in plan.local],
            "faults": plan.fault_kinds(), "survivable": plan.only_survivable()}


def run_alone(args, plan, config, pki, work):
    result = trial.run_plan(plan, config, pki, work, keep=True)
    print_breaches(result)
    print(f"soak: seed {plan.seed}: status {result.exit_code}, report {result.report}, "
          f"{len(result.breaches)} breaches; kept: {result.folder}")
    return not result.breaches


def main(argv):
    try:
        args = options(argv)
        if args.report:
            reliability.write(args.report, args.docs)
            return 0
        config, pki, work = setup(args)
    except UsageError as error:
        print(f"soak.sh: error: {error}", file=sys.stderr)
        return 2
    if args.minimize is not None:
        return 0 if minimize.shrink(plans.draw(args.minimize), config, pki, work) else 1
    if args.replay is not None or args.plan:
        if args.plan:
            with open(args.plan, encoding="utf-8") as stream:
                plan = plans.Plan.from_json(stream.read())
        else:
            plan = plans.draw(args.replay)
        return 0 if run_alone(args, plan, config, pki, work) else 1
    started = time.time()
    clean = soak(args, config, pki, work)
    if args.clients:
        figures = crowd.run(config, pki, work, args.clients)
        with open(os.path.join(work, "crowd.json"), "w", encoding="utf-8") as stream:
            json.dump(figures, stream)
        clean = clean and figures["ok"]
        print(crowd.summary(figures))
    with open(os.path.join(work, "soak.json"), "w", encoding="utf-8") as stream:
        json.dump({"seed": args.seed, "runs": args.runs, "jobs": args.jobs,
                   "minutes": args.minutes, "clients": args.clients,
                   "seconds": round(time.time() - started), "date": time.strftime("%Y-%m-%d"),
                   "build": config.program}, stream)
    if not args.no_docs:
        print("soak: " + reliability.write(work, args.docs))
    print(f"soak: work folder {work}")
    return 0 if clean else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
