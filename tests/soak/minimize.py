"""Shrinks the plan of a run that breaks an invariant to the smallest plan
that still breaks the same one: fewer faults, fewer local changes, fewer and
smaller files, the plain locale and home. Each step is kept only when a run
of the smaller plan breaks the invariant again; a finding then reads as a
plain end-to-end test."""

import dataclasses
import os
import sys

import plans
import trial

MAX_ATTEMPTS = 80
# A breach that timing decides may not show on every run: try a plan that
# far before calling it clean.
CONFIRMATIONS = 2


def attempt(plan, config, pki, work, wanted, counter):
    """True when a run of plan breaks one of the wanted invariants."""
    counter[0] += 1
    result = trial.run_plan(plan, config, pki, os.path.join(work, f"attempt-{counter[0]}"))
    found = {name for name, _ in result.breaches}
    print(f"minimize: attempt {counter[0]}: {describe(plan)}: "
          f"{', '.join(sorted(found)) or 'no breach'}", file=sys.stderr)
    return bool(found & wanted)


def describe(plan):
    return (f"{len(plan.files)} files, {sum(plan.files.values())} bytes, "
            f"local {[kind for kind, _ in plan.local]}, faults {plan.fault_kinds()}")


def with_files(plan, keep):
    """The plan with only the files in keep, and what refers to the others gone."""
    keep = set(keep) | {plans.JAVA}
    local = []
    for kind, path in plan.local:
        if kind == "installed":
            path = [name for name in path if name in keep]
        elif kind in plans.FILE_STATES and path not in keep:
            continue
        local.append([kind, path])
    return dataclasses.replace(
        plan, files={name: size for name, size in plan.files.items() if name in keep},
        undeclared=[name for name in plan.undeclared if name in keep], local=local,
        faults=[fault for fault in plan.faults if fault.get("file", plans.JAVA) in keep])


def smaller_sizes(plan):
    """Every file at most half as large (the faults' byte offsets with them)."""
    files = {name: size // 2 for name, size in plan.files.items()}
    faults = [dict(fault, at=min(fault["at"], max(files[fault["file"]] - 1, 0)))
              if "file" in fault and "at" in fault else fault for fault in plan.faults]
    return dataclasses.replace(plan, files=files, faults=faults)


def candidates(plan):
    """Smaller plans to try, the biggest cuts first."""
    for number in range(len(plan.faults)):
        yield dataclasses.replace(plan, faults=plan.faults[:number] + plan.faults[number + 1:])
    for number, (kind, _) in enumerate(plan.local):
        if kind != "base":
            yield dataclasses.replace(plan, local=plan.local[:number] + plan.local[number + 1:])
    if plan.base() != "no-runtime-folder":
        yield dataclasses.replace(plan, local=[["base", "no-runtime-folder"]])
    needed = {fault["file"] for fault in plan.faults if "file" in fault}
    needed |= {path for kind, path in plan.local if kind in plans.FILE_STATES}
    spare = sorted(name for name in plan.files if name not in needed and name != plans.JAVA)
    # Halves, then quarters and so on; single files once few are left.
    part = max(1, len(spare) // 2)
    while spare and (part > 1 or len(spare) <= 16):
        for start in range(0, len(spare), part):
            yield with_files(plan, set(plan.files) - set(spare[start:start + part]))
        if part == 1:
            break
        part //= 2
    if any(size > 1 for size in plan.files.values()):
        yield smaller_sizes(plan)
    if plan.locale != "C" or plan.home_name or plan.undeclared:
        yield dataclasses.replace(plan, locale="C", home_name="", undeclared=[])


def shrink(plan, config, pki, work):
    """Prints the smallest plan found and writes it to WORK; False when the
    plan breaks nothing."""
    work = os.path.join(work, f"minimize-{plan.seed}")
    os.makedirs(work, exist_ok=True)
    counter = [0]
    wanted = set()
    for number in range(CONFIRMATIONS):
        result = trial.run_plan(plan, config, pki, os.path.join(work, f"first-{number}"))
        wanted = {name for name, _ in result.breaches}
        if wanted:
            break
    if not wanted:
        print(f"minimize: seed {plan.seed} breaks no invariant", file=sys.stderr)
        return False
    print(f"minimize: seed {plan.seed} breaks {', '.join(sorted(wanted))}: {describe(plan)}",
          file=sys.stderr)
    progress, tried = True, set()
    while progress and counter[0] < MAX_ATTEMPTS:
        progress = False
        for candidate in candidates(plan):
            if counter[0] >= MAX_ATTEMPTS:
                break
            if candidate.to_json() in tried:
                continue
            tried.add(candidate.to_json())
            if attempt(candidate, config, pki, work, wanted, counter):
                plan, progress = candidate, True
                break
    path = os.path.join(work, "minimal.json")
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(plan.to_json() + "\n")
    print(f"minimize: smallest plan found ({counter[0]} attempts): {describe(plan)}")
    print(plan.to_json())
    print(f"minimize: written to {path}; run it again with: bash scripts/soak.sh --plan {path}")
    return True
