#!/usr/bin/env python3
"""Turns the benchmarks' RESULT and LOOP lines into one markdown table (on
standard output) and the same figures as JSON.

    report.py RESULTS JSON CORES WINE_VERSION SECONDS

A RESULT line carries one figure as JSON: our median and the floor's, in ns
per operation (or requests per second), and the value of every repetition
of each (ours_reps, floor_reps). LOOP lines are the script loop's timings
per repetition; their medians become the script figures here. SIDE lines
are the rates of scripts side by side, one per kind of run, count and
repetition, and SIDELOAD lines the load average after each of their
repetitions. NOTE lines are facts said beside the figures (the Read service
calls that an OPC UA server counted for a call), printed under the table.
The table shows each median with the least and the greatest repetition; a
figure with ratio_reps (a ratio per repetition, against the floor of the
same repetition) has their median as its ratio.
"""
import json
import statistics
import sys
import time

# The goals we hold ourselves to: (text in the figure's name, bound, at most?).
GOALS = [
    ("ReadInt32, early-bound", 1.10, True),
    ("WriteInt32, early-bound", 1.10, True),
    ("1000000 elements", 3.0, True),
    ("round trip: ReadInt32 through the object and the router", 1.10, True),
    ("round trip: DevicePort::Read", 1.10, True),
    ("Modbus: ReadArrayOfInt16 of 100 registers", 1.3, True),
    ("Modbus: 100 adjacent registers read as 100 requests", 1.3, True),
    ("soft controller alone, native client threads: 4 concurrent clients", 2.5, False),
    ("polling: ReadInt32 through the object and the router", 1.10, True),
    ("scripts side by side: 4 script processes", 3.0, False),
    ("100 values of 1 to 8 bytes", 3.0, True),
    ("of 100 variables of mixed types through a DaZozozoList", 3.0, True),
    ("OPC UA: ReadVar of an Int32 variable", 1.2, True),
    ("OPC UA: ReadAll of a DaZozozoList of 100", 1.0, True),
]


def goal_of(name):
    for text, bound, at_most in GOALS:
        if text in name:
            return bound, at_most
    return None


# The script loops of script_loop.vbs beyond the first three, each set
# against the same call made early-bound (a figure of bench_loopback).
SCRIPT_CALLS = [
    ("read", "script: ReadInt32 through the router, the call alone (loop minus empty loop)",
     "round trip: ReadInt32 through the object and the router"),
    ("array", "script: ReadArrayOfInt8 of 64 KiB through the router, the call alone",
     "round trip: ReadArrayOfInt8 of 64 KiB through the object and the router"),
    ("readvar", "script: ReadVar of a 32-bit variable through the router, the call alone",
     "round trip: ReadVar of a 32-bit variable through the router"),
    ("list", "script: ReadAll of 100 variables of mixed types through a DaZozozoList, the call alone",
     "round trip: ReadAll of 100 variables of mixed types through a DaZozozoList"),
]


def script_call_figures(loops, figures):
    """What each script call costs (its loop's turn minus the empty turn)
    against the same call made early-bound in the same run."""
    per_turn = {}
    for rep, what, seconds, turns in loops:
        per_turn.setdefault(what, []).append(seconds / turns * 1e9)
    empty = per_turn.get("empty")
    by_name = {f["figure"]: f for f in figures}
    out = []
    for loop, name, early in SCRIPT_CALLS:
        if not empty or loop not in per_turn or early not in by_name:
            continue
        ours = [t - e for t, e in zip(per_turn[loop], empty)]
        floor = by_name[early]
        out.append({"figure": name, "unit": "ns", "ours": statistics.median(ours),
                    "floor": floor["ours"], "reps": len(ours),
                    "floor_is": f"the same call early-bound (\"{early}\")",
                    "ours_reps": ours, "floor_reps": floor.get("ours_reps", [])})
    return out


def side_figures(sides, pinned):
    """Scripts side by side. sides[kind][count] is {repetition: rate}; each
    speed-up is taken in every repetition against the one process alone of
    the same repetition, and the figure's ratio is the median of those."""
    def reps(kind, count):
        return sides.get(kind, {}).get(count, {})

    def rates(kind, count):
        return [v for _, v in sorted(reps(kind, count).items())]

    def pair(kind, count, base_kind, base_count):
        a, b = reps(kind, count), reps(base_kind, base_count)
        return [a[r] / b[r] for r in sorted(a) if r in b and b[r]]

    def figure(name, kind, count, base_kind, base_count, floor_is):
        ours, floor = rates(kind, count), rates(base_kind, base_count)
        if pinned is not None:
            floor_is = floor_is[:-1] + ("; each process on a core of its own" if pinned
                                        else "; unpinned: fewer than 13 cores or no taskset") + ")"
        return {"figure": name, "unit": "req/s", "ours": statistics.median(ours),
                "floor": statistics.median(floor), "reps": len(ours), "floor_is": floor_is,
                "ours_reps": ours, "floor_reps": floor,
                "ratio_reps": pair(kind, count, base_kind, base_count)}

    if not rates("list", 1) or not rates("raw", 1):
        return []
    out = [figure("scripts side by side: 1 script process with a list", "list", 1, "raw", 1,
                  "one raw TCP client alone in the same prefix (ratio: the script's reads a second over the raw client's)")]
    counts = sorted(c for c in sides.get("list", {}) if c > 1)
    for count in counts:
        out.append(figure(f"scripts side by side: {count} script processes with lists, reads a second in all",
                          "list", count, "list", 1,
                          "one script alone (ratio: the speed-up; one Wine prefix, one soft controller)"))
    for count in counts:
        if rates("raw", count):
            out.append(figure(f"scripts with lists against raw TCP clients, side by side: {count} processes of each",
                              "list", count, "raw", count,
                              f"{count} raw TCP client processes at once in the same prefix (ratio: ours over theirs)"))
    for count in sorted(c for c in sides.get("raw", {}) if c > 1):
        out.append(figure(f"raw TCP clients side by side: {count} processes in one Wine prefix, reads a second in all",
                          "raw", count, "raw", 1,
                          "one raw TCP client alone (ratio: the platform's speed-up in one prefix)"))
    for count in sorted(c for c in sides.get("own", {}) if c > 1):
        out.append(figure(f"scripts side by side, a Wine prefix each: {count} script processes with lists, reads a second in all",
                          "own", count, "list", 1,
                          "one script alone (ratio: the speed-up with a Wine server per script)"))
    return out


def script_figures(loops):
    """Per-turn medians of the script loop, as figures in ns."""
    per_turn = {}
    for rep, what, seconds, turns in loops:
        per_turn.setdefault(what, []).append(seconds / turns * 1e9)
    if not all(k in per_turn for k in ("empty", "dictionary", "read")):
        return []
    empty, dictionary, read = per_turn["empty"], per_turn["dictionary"], per_turn["read"]
    call = [r - e for r, e in zip(read, empty)]
    count = [d - e for d, e in zip(dictionary, empty)]
    figures = [
        ("script loop: ReadInt32 through the router, per turn", read, dictionary,
         "the same loop reading Count of a Scripting.Dictionary"),
        ("script loop: Count of a Scripting.Dictionary, per turn", dictionary, empty,
         "the same loop with an empty body"),
        ("script loop: ReadInt32 call alone (loop minus empty loop)", call, count,
         "the Count call alone (its loop minus the empty loop)"),
    ]
    return [{"figure": name, "unit": "ns", "ours": statistics.median(ours),
             "floor": statistics.median(floor), "reps": len(ours), "floor_is": floor_is,
             "ours_reps": ours, "floor_reps": floor}
            for name, ours, floor, floor_is in figures]

def show(value, unit):
    if unit == "req/s":
        return f"{value:,.0f} req/s".replace(",", " ")
    if value >= 1e6:
        return f"{value / 1e6:.2f} ms"
    if value >= 1e3:
        return f"{value / 1e3:.1f} µs"
    return f"{value:.1f} ns"


def with_range(median, values, unit):
    """The median, and the least and greatest repetition when there are several."""
    if not values or len(values) < 2:
        return show(median, unit)
    return f"{show(median, unit)} ({show(min(values), unit)}–{show(max(values), unit)})"


def main():
    results_path, json_path, cores, wine, seconds = sys.argv[1:6]
    figures, loops, sides, loads, notes, pinned = [], [], {}, [], [], None
    with open(results_path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("RESULT "):
                figures.append(json.loads(line[len("RESULT "):]))
            elif line.startswith("LOOP "):
                _, rep, what, secs, turns = line.split()
                loops.append((int(rep), what, float(secs), int(turns)))
            elif line.startswith("SIDE "):
                _, kind, count, rep, rate = line.split()
                sides.setdefault(kind, {}).setdefault(int(count), {})[int(rep)] = float(rate)
            elif line.startswith("SIDEPIN "):
                pinned = line.split()[1] == "pinned"
            elif line.startswith("SIDELOAD "):
                loads.append(float(line.split()[2]))
            elif line.startswith("NOTE "):
                notes.append(line[len("NOTE "):])
    figures += script_figures(loops) + script_call_figures(loops, figures) + side_figures(sides, pinned)

    rows = []
    for fig in figures:
        ours, floor = fig["ours"], fig["floor"]
        if fig.get("ratio_reps"):
            ratio = statistics.median(fig["ratio_reps"])
        else:
            ratio = ours / floor if floor else None
        fig["ratio"] = ratio
        goal = goal_of(fig["figure"])
        if goal and ratio is not None:
            bound, at_most = goal
            met = ratio <= bound if at_most else ratio >= bound
            fig["goal"] = {"ratio": bound, "at_most": at_most, "met": met}
            goal_text = f"{'≤' if at_most else '≥'} {bound:g}: {'met' if met else 'missed'}"
        else:
            goal_text = ""
        rows.append("| {} | {} | {} | {} | {} | {} | {} |".format(
            fig["figure"], with_range(ours, fig.get("ours_reps"), fig["unit"]),
            with_range(floor, fig.get("floor_reps"), fig["unit"]) if floor else "—",
            f"{ratio:.2f}" if ratio is not None else "—", fig["reps"], goal_text, fig["floor_is"]))

    print("| figure | our median (min–max) | floor median (min–max) | ratio | repetitions | goal | floor |")
    print("|---|---|---|---|---|---|---|")
    print("\n".join(rows))
    print()
    for note in notes:
        print(f"- {note}")
    if notes:
        print()
    print(f"{cores} cores, {wine}, {seconds} s in all.", end="")
    if loads:
        print(f" Load average after each repetition of scripts side by side: {min(loads):.1f} to {max(loads):.1f}.")
    else:
        print()

    with open(json_path, "w", encoding="utf-8") as f:
        json.dump({"machine": {"cores": int(cores), "wine": wine}, "side_by_side_load": loads,
                   "date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                   "seconds": int(seconds), "figures": figures, "notes": notes}, f, indent=2, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
