#!/usr/bin/env python3
"""Benchmarks Kestrel against a plain copy of the same image and against the
patchers a user would pick instead, and writes docs/benchmarks.md with a plot.

Run through `make bench`, which installs the tools and builds Kestrel first.
Inputs are generated under BENCH_DIR (default /tmp/kestrel-bench), never in
the repository.

`bench.py s14` (or s10, s11, s13, s16: the scenarios that need no other's inputs)
runs those alone on the builds there are, prints their results and writes
no report; BENCH_BUILD names another folder of the three programs (an
earlier build, to compare with)."""
import datetime
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.environ.get("BENCH_DIR", "/tmp/kestrel-bench")
RUNS = int(os.environ.get("BENCH_RUNS", "20"))
# The runs of the commands compared are taken in turns, a few of each at a
# time: the flush's cost on this kind of machine drifts by a tenth within
# minutes, and a ratio of two commands timed minutes apart measures the drift.
ROUNDS = max(1, min(RUNS, int(os.environ.get("BENCH_ROUNDS", "5"))))
BUILD = os.environ.get("BENCH_BUILD", os.path.join(ROOT, "build"))
KESTREL = os.path.join(BUILD, "kestrel")
KESTREL_CHECK = os.path.join(BUILD, "kestrel-check")
KESTREL_DIFF = os.path.join(BUILD, "kestrel-diff")
WIN_KESTREL = os.path.join(ROOT, "build-windows-x64", "Kestrel.exe")
WINE = os.path.join(ROOT, "tools", "wine-run.sh")
INPUTS = [sys.executable, os.path.join(ROOT, "bench", "make_inputs.py")]


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def scenario_dir(name, size_mib, fixes, filler=0, exe=KESTREL, image=None, bound=False):
    """A directory with the tool, its database and the image A<size>.exe;
    `bound` gives the section the image's Size and SHA256."""
    d = os.path.join(WORK, name)
    os.makedirs(d, exist_ok=True)
    shutil.copy2(exe, d)
    img = os.path.join(d, f"A{size_mib}.exe")
    if image:
        if not os.path.exists(img):
            os.link(image, img)
    elif not os.path.exists(img):
        run(*INPUTS, "image", img, str(size_mib))
    run(*INPUTS, "db", os.path.join(d, "Kestrel.ini"), img, f"A{size_mib}", str(fixes),
        str(filler), *(["bound"] if bound else []))
    exp = os.path.join(d, "expected.bin")
    run(*INPUTS, "expected", img, str(fixes), exp)
    return d, img, exp


# A copy that, like Kestrel's, is on the medium when the command ends: GNU
# sync with a file argument flushes that file.
CP_SYNC = "sh -c 'cp A64.exe copy.bin && sync copy.bin'"
# How a user lists the differences of two files and the hash of the first
# by hand, one after the other.
CMP_SHA = "sh -c 'cmp -l A64.exe B64.exe; sha256sum A64.exe'"

# What a careful user does by hand to make sure of the file: the durable
# copy, then its SHA-256 to compare with the one published.
CP_SYNC_SHA = "sh -c 'cp A64.exe copy.bin && sync copy.bin && sha256sum copy.bin'"


def hyperfine(name, commands, cwd, cleanup, earlier=None, runs_total=None, failing=False):
    """Median and spread (min, max, quartiles) of each command, in ms, and
    the processor time (user and system) of its mean run. Before each run
    the outputs are removed, or put back as earlier copies, and everything
    is flushed."""
    total = runs_total or RUNS
    rounds = max(1, min(total, ROUNDS))
    out = os.path.join(WORK, f"{name}.json")
    steps = ["rm -f " + " ".join(cleanup)] if cleanup else []
    steps += [f"cp {src} {dst}" for dst, src in (earlier or {}).items()]
    prepare = "sh -c '" + "; ".join(steps + ["sync"]) + "'"
    times = [[] for _ in commands]
    cpu = [[] for _ in commands]
    for round_ in range(rounds):
        runs = total // rounds + (1 if round_ < total % rounds else 0)
        run("hyperfine", "-N", "--output", "pipe", "--style", "basic",
            *(["--ignore-failure"] if failing else []),
            "--warmup", "3" if round_ == 0 else "1", "--runs", str(runs),
            "--prepare", prepare, "--export-json", out, *[c for _, c in commands], cwd=cwd,
            stdout=subprocess.DEVNULL)
        for acc, used, r in zip(times, cpu, json.load(open(out))["results"]):
            acc += r["times"]
            used += [(r["user"] + r["system"]) * 1000] * len(r["times"])
    stats = {}
    for (label, _), ts, used in zip(commands, times, cpu):
        t = sorted(x * 1000 for x in ts)
        q = statistics.quantiles(t, n=4)
        stats[label] = {"median": statistics.median(t), "min": t[0], "max": t[-1],
                        "q1": q[0], "q3": q[2], "cpu": statistics.fmean(used)}
    return stats


def peak_rss_kib(cmd, cwd, failing=False):
    r = subprocess.run(["/usr/bin/time", "-f", "%M", *cmd], cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                       check=not failing)
    return int(r.stderr.strip().splitlines()[-1])


def check_output(cmd, cwd, output, expected):
    """Runs `cmd` once more, untimed, and checks what it wrote: the timed
    runs' outputs are removed before each run."""
    subprocess.run(cmd, cwd=cwd, shell=True, check=True, stdout=subprocess.DEVNULL)
    same = subprocess.run(["cmp", "-s", os.path.join(cwd, output), expected]).returncode == 0
    assert same, f"{cmd}: {output} is not the expected image"


def scenario_diff(img, patched):
    """9. kestrel-diff on the 64 MiB image of scenario 1 and its copy with
    the 10 fixes made (10 changed runs), against `cmp -l` and `sha256sum`;
    then kestrel with the section it printed must make exactly that copy."""
    d = os.path.join(WORK, "s9")
    os.makedirs(d, exist_ok=True)
    shutil.copy2(KESTREL_DIFF, d)
    shutil.copy2(KESTREL, d)
    for name, src in (("A64.exe", img), ("B64.exe", patched)):
        if not os.path.exists(os.path.join(d, name)):
            os.link(src, os.path.join(d, name))
    stats = hyperfine("s9", [("kestrel-diff", "./kestrel-diff A64.exe B64.exe"),
                             ("cmp -l; sha256sum", CMP_SHA)], d, [])
    with open(os.path.join(d, "Kestrel.ini"), "wb") as db:
        subprocess.run(["./kestrel-diff", "A64.exe", "B64.exe"], cwd=d, stdout=db, check=True)
    check_output("./kestrel A64.exe", d, "A64_Fixed.exe", patched)
    os.remove(os.path.join(d, "A64_Fixed.exe"))
    return stats, peak_rss_kib(["./kestrel-diff", "A64.exe", "B64.exe"], d)


# 10. kestrel-diff where Old is hard to make occur once, each pair against its
# easy twin of random bytes, the same size and the same edit, in one run.
DIFF_PAIRS = [
    ("module", "16 MiB, 8 MiB of it 0xFF, a 64 KiB module put into the 0xFF", 10),
    ("every40", "256 KiB, a byte changed every 40 bytes", 10),
    ("everyother", "16 MiB, every other byte changed (524,288 entries)", 3),
]


def scenario_worst_diff():
    """Each pair's time (taking turns with its twin) and peak RSS; the
    section each prints is checked to make the patched file."""
    d = os.path.join(WORK, "s10")
    os.makedirs(d, exist_ok=True)
    shutil.copy2(KESTREL_DIFF, d)
    shutil.copy2(KESTREL, d)
    out = {}
    for kind, what, runs in DIFF_PAIRS:
        row = {"what": what}
        for content in ("fill", "random"):
            a, b = f"{kind}-{content}-A.exe", f"{kind}-{content}-B.exe"
            if not os.path.exists(os.path.join(d, b)):
                run(*INPUTS, "pair", kind, content, os.path.join(d, a), os.path.join(d, b))
        st = hyperfine(f"s10-{kind}", [
            ("fill", f"./kestrel-diff {kind}-fill-A.exe {kind}-fill-B.exe"),
            ("random", f"./kestrel-diff {kind}-random-A.exe {kind}-random-B.exe")],
            d, [], runs_total=runs)
        for content in ("fill", "random"):
            a, b = f"{kind}-{content}-A.exe", f"{kind}-{content}-B.exe"
            row[content] = st[content]
            row[content + "_rss_kib"] = peak_rss_kib(["./kestrel-diff", a, b], d)
            # The section makes the patched file.
            section_dir = os.path.join(d, f"{kind}-{content}")
            os.makedirs(section_dir, exist_ok=True)
            image = os.path.join(section_dir, f"{kind}-{content}-A.exe")
            if not os.path.exists(image):
                os.link(os.path.join(d, a), image)
            with open(os.path.join(section_dir, "Kestrel.ini"), "wb") as db:
                subprocess.run(["./kestrel-diff", a, b], cwd=d, stdout=db,
                               stderr=subprocess.DEVNULL, check=True)
            shutil.copy2(KESTREL, section_dir)
            check_output(f"./kestrel {kind}-{content}-A.exe", section_dir,
                         f"{kind}-{content}-A_Fixed.exe", os.path.join(d, b))
            os.remove(os.path.join(section_dir, f"{kind}-{content}-A_Fixed.exe"))
        out[kind] = row
    return out


def scenario_hostile_check():
    """11. kestrel-check on 50 MB of one section header repeated: every
    line a finding (a section read only the first time), written as found."""
    d = os.path.join(WORK, "s11")
    os.makedirs(d, exist_ok=True)
    shutil.copy2(KESTREL_CHECK, d)
    db = os.path.join(d, "Headers.ini")
    if not os.path.exists(db):
        run(*INPUTS, "headers", db, "50")
    st = hyperfine("s11", [("kestrel-check", "./kestrel-check --db Headers.ini"),
                           ("kestrel-check --json", "./kestrel-check --json --db Headers.ini")],
                   d, [], runs_total=3, failing=True)
    # Status 2: the findings are errors.
    rss = {label: peak_rss_kib(cmd.split(), d, failing=True)
           for label, cmd in (("kestrel-check", "./kestrel-check --db Headers.ini"),
                              ("kestrel-check --json", "./kestrel-check --json --db Headers.ini"))}
    return {"bytes": os.path.getsize(db), "time": st, "rss_kib": rss}


# 13. Inputs built to make a lookup or the memory grow: each row's command
# on the crafted input and on its twin, the same work on an ordinary input.
def scenario_bounded():
    d = os.path.join(WORK, "s13")
    os.makedirs(d, exist_ok=True)
    for exe in (KESTREL, KESTREL_CHECK, KESTREL_DIFF):
        shutil.copy2(exe, d)
    for kind in ("paired", "plain"):
        if not os.path.exists(os.path.join(d, f"{kind}.ini")):
            run(*INPUTS, "paired", kind, "65534", os.path.join(d, f"{kind}.exe"),
                os.path.join(d, f"{kind}-B.exe"), os.path.join(d, f"{kind}.ini"), "20000")
    databases = {"small-sections": ("400000", "3", "8"), "large-sections": ("40", "27800", "8"),
                 "one-section": ("1", "500000", "8"), "keys-spread": ("63000", "10", "8"),
                 "long-headers": ("280000", "0", "206"), "few-headers": ("20", "56000", "8")}
    for name, args in databases.items():
        if not os.path.exists(os.path.join(d, f"{name}.ini")):
            run(*INPUTS, "sections", os.path.join(d, f"{name}.ini"), *args)
    for kind in ("small", "large"):
        with_a1 = os.path.join(d, f"{kind}-with-A1.ini")
        if not os.path.exists(with_a1):
            shutil.copy2(os.path.join(d, f"{kind}-sections.ini"), with_a1)
            with open(with_a1, "ab") as f:
                f.write(b"[A1]\r\nCount=0\r\n")
    if not os.path.exists(os.path.join(d, "B1.exe")):
        run(*INPUTS, "image", os.path.join(d, "A1.exe"), "1")
        run(*INPUTS, "expected", os.path.join(d, "A1.exe"), "10", os.path.join(d, "B1.exe"))
    # A section written into a database of the same size in few large
    # sections, the ordinary kind, is the twin of one written among 400,000.
    into = "./kestrel-diff --db {db} {replace}A1.exe B1.exe"
    rows = [
        ("kestrel-diff, one changed byte, 65,534 paired sections",
         "./kestrel-diff paired.exe paired-B.exe", "./kestrel-diff plain.exe plain-B.exe", {}),
        ("kestrel, 20,000 VA entries on the 65,534-section file",
         None, None, {}),
        ("kestrel-check, 20,000 VA entries on the 65,534-section file",
         "./kestrel-check --db paired.ini paired.exe", "./kestrel-check --db plain.ini plain.exe",
         {}),
        ("kestrel-diff --db, 60 MB of small sections",
         into.format(db="new.ini", replace=""), into.format(db="twin.ini", replace=""),
         {"new.ini": "small-sections.ini", "twin.ini": "large-sections.ini"}),
        ("kestrel-diff --db --replace, the same with [A1] in it",
         into.format(db="new.ini", replace="--replace "),
         into.format(db="twin.ini", replace="--replace "),
         {"new.ini": "small-with-A1.ini", "twin.ini": "large-with-A1.ini"}),
        ("kestrel-check, 400,000 small sections",
         "./kestrel-check --db small-sections.ini", "./kestrel-check --db large-sections.ini", {}),
        ("kestrel-check, one section of 1.5 M keys",
         "./kestrel-check --db one-section.ini", "./kestrel-check --db keys-spread.ini", {}),
        ("kestrel-check, 280,000 distinct 206-character headers",
         "./kestrel-check --db long-headers.ini", "./kestrel-check --db few-headers.ini", {}),
    ]
    # kestrel reads the database beside it, named for nothing else: each
    # kind of image gets a folder of its own.
    for kind in ("paired", "plain"):
        sub = os.path.join(d, kind)
        os.makedirs(sub, exist_ok=True)
        shutil.copy2(KESTREL, sub)
        shutil.copy2(os.path.join(d, f"{kind}.ini"), os.path.join(sub, "Kestrel.ini"))
        if not os.path.exists(os.path.join(sub, f"{kind}.exe")):
            os.link(os.path.join(d, f"{kind}.exe"), os.path.join(sub, f"{kind}.exe"))
    out = []
    for what, crafted, twin, earlier in rows:
        if what.startswith("kestrel,"):
            st = {}
            for kind in ("paired", "plain"):
                sub = os.path.join(d, kind)
                st[kind] = hyperfine(f"s13-{kind}", [(kind, f"./kestrel {kind}.exe")], sub,
                                     [f"{kind}_Fixed.exe"], runs_total=3, failing=True)[kind]
                st[kind + "_rss"] = peak_rss_kib(["./kestrel", f"{kind}.exe"], sub, failing=True)
                os.remove(os.path.join(sub, f"{kind}_Fixed.exe"))
            out.append({"what": what, "crafted": st["paired"], "twin": st["plain"],
                        "crafted_rss_kib": st["paired_rss"], "twin_rss_kib": st["plain_rss"]})
            continue
        st = hyperfine("s13", [("crafted", crafted), ("twin", twin)], d,
                       list(earlier), earlier=earlier, runs_total=3,
                       failing=True)
        rss = {}
        for label, cmd in (("crafted", crafted), ("twin", twin)):
            for dst, src in earlier.items():
                shutil.copy2(os.path.join(d, src), os.path.join(d, dst))
            rss[label] = peak_rss_kib(["sh", "-c", cmd], d, failing=True)
        out.append({"what": what, "crafted": st["crafted"], "twin": st["twin"],
                    "crafted_rss_kib": rss["crafted"], "twin_rss_kib": rss["twin"]})
    return out


def bounded_table(rows):
    """Scenario 13's table: each crafted input beside its twin."""
    def cpu(st):
        return f"{st['cpu']:.1f} ms" if "cpu" in st else "–"
    return ["| Input | Crafted: median (quartiles) | Twin | Ratio | Processor time, crafted / "
            "twin | Peak RSS, crafted / twin |",
            "|---|---|---|---|---|---|",
            *[f"| {row['what']} | {fmt(row['crafted'])} | {fmt(row['twin'])} | "
              f"{row['crafted']['median'] / row['twin']['median']:.2f} | "
              f"{cpu(row['crafted'])} / {cpu(row['twin'])} | "
              f"{row['crafted_rss_kib'] / 1024:.1f} / {row['twin_rss_kib'] / 1024:.1f} MiB |"
              for row in rows]]


def fuzz_runs():
    """The executions of each fuzz target's last long run, as recorded in
    bench/fuzz-runs.json from the logs `make fuzz` leaves."""
    path = os.path.join(ROOT, "bench", "fuzz-runs.json")
    return json.load(open(path)) if os.path.exists(path) else {}
def apply_ported(d, port, old, new, fixes):
    """The section `port` makes added to the database in `d`: kestrel must
    then make NEW with each of OLD's `fixes` 1 MiB further along."""
    with open(os.path.join(d, "Kestrel.ini"), "ab") as f:
        subprocess.run(port.split(), cwd=d, stdout=f, check=True)
    expected = os.path.join(d, "expected.bin")
    run(*INPUTS, "moved", new, str(fixes), str(os.path.getsize(old)), str(1 << 20), expected)
    fixed = os.path.splitext(os.path.basename(new))[0] + "_Fixed.exe"
    check_output(f"./kestrel {os.path.basename(new)}", d, fixed, expected)
    os.remove(os.path.join(d, fixed))


def scenario_port(img):
    """12. kestrel-diff --port of scenario 1's image and its 10 fixes (OLD) to
    a new build, OLD with 1 MiB put in before the fixes (NEW), against
    `sha256sum OLD NEW`, which reads and hashes both once; and the same on
    OLD's twins filled with 0xFF, and with zeros, but for 64 bytes around
    each fix, with 1 MiB of the same put in, which must cost no more. Then
    kestrel with the ported section must make NEW with each fix 1 MiB
    further along."""
    stats = {}
    for kind in ("random", "fill", "zeros"):
        d = os.path.join(WORK, f"s12-{kind}")
        os.makedirs(d, exist_ok=True)
        shutil.copy2(KESTREL_DIFF, d)
        shutil.copy2(KESTREL, d)
        old, new = os.path.join(d, "A64.exe"), os.path.join(d, "B64.exe")
        if kind == "random":
            if not os.path.exists(old):
                os.link(img, old)
        else:
            run(*INPUTS, "fill", img, "10", old, "0xFF" if kind == "fill" else "0")
        run(*INPUTS, "inserted", old, new, "0x400", "1", kind)
        db = os.path.join(d, "Kestrel.ini")
        run(*INPUTS, "db", db, old, "A64", "10")
        port = "./kestrel-diff --port --from Kestrel.ini A64.exe B64.exe"
        stats[kind] = hyperfine(f"s12-{kind}", [("kestrel-diff --port", port),
                                                ("sha256sum OLD NEW", "sha256sum A64.exe B64.exe")],
                                d, [])
        apply_ported(d, port, old, new, 10)
    return stats


def scenario_counted(img):
    """15. kestrel-check's dry run on scenario 1's image and on its twins of
    0xFF and of zeros (as in scenario 12), each section with 200 entries more
    whose Old is what the image holds there, 4 to 32 bytes: every reached
    entry's Old is counted in one pass over the image, and on the twins those
    bytes are the fill itself, which occurs at almost every place."""
    stats = {}
    for kind in ("random", "fill", "zeros"):
        d = os.path.join(WORK, f"s15-{kind}")
        os.makedirs(d, exist_ok=True)
        shutil.copy2(KESTREL_CHECK, d)
        image = os.path.join(d, "A64.exe")
        if kind == "random":
            if not os.path.exists(image):
                os.link(img, image)
        else:
            run(*INPUTS, "fill", img, "10", image, "0xFF" if kind == "fill" else "0")
        run(*INPUTS, "counted", os.path.join(d, "Kestrel.ini"), image, "A64", "10")
        check = "./kestrel-check --db Kestrel.ini A64.exe"
        row = hyperfine(f"s15-{kind}", [("kestrel-check", check)], d, [])["kestrel-check"]
        row["rss_kib"] = peak_rss_kib(check.split(), d)
        stats[kind] = row
    return stats


# Real machine code: the .text of the compiler that builds Kestrel.
CODE = "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus"


def scenario_port_code():
    """16. kestrel-diff --port on 16 MiB of real machine code with 1,000 fixes
    and 1 MiB put in before them, beside its twin of random bytes. Code
    repeats its short windows where random bytes do not, so each is counted
    at many places: no target, the two side by side. Then kestrel with the
    ported section must make NEW with each fix 1 MiB further along."""
    if not os.path.exists(CODE):
        return None
    stats = {}
    for kind in ("code", "random"):
        d = os.path.join(WORK, f"s16-{kind}")
        os.makedirs(d, exist_ok=True)
        shutil.copy2(KESTREL_DIFF, d)
        shutil.copy2(KESTREL, d)
        old, new = os.path.join(d, "A16.exe"), os.path.join(d, "B16.exe")
        if kind == "code":
            run(*INPUTS, "code", old, "16", CODE)
        else:
            run(*INPUTS, "image", old, "16")
        run(*INPUTS, "inserted", old, new, "0x400", "1", "random")
        db = os.path.join(d, "Kestrel.ini")
        run(*INPUTS, "db", db, old, "A16", "1000")
        port = "./kestrel-diff --port --from Kestrel.ini A16.exe B16.exe"
        stats[kind] = hyperfine(f"s16-{kind}", [("port", port)], d, [], runs_total=5)["port"]
        stats[kind]["rss_kib"] = peak_rss_kib(port.split(), d)
        apply_ported(d, port, old, new, 1000)
    return stats


def scenario_port_hard():
    """14. kestrel-diff --port where windows are hard to count: an 8 MiB build
    half in zero runs of 1 to 40 bytes with 80 fixes of Old=00 (zeros), and
    16,000 fixes of the same core E8 12 34 56 on 4 MiB (shared), each against
    its twin of random content, with peak RSS."""
    rows = {}
    for kind in ("zeros", "shared"):
        row = {}
        for content in ("fill", "random"):
            d = os.path.join(WORK, f"s14-{kind}-{content}")
            os.makedirs(d, exist_ok=True)
            shutil.copy2(KESTREL_DIFF, d)
            run(*INPUTS, "port", kind, content, d)
            port = "./kestrel-diff --port --from Kestrel.ini A.exe B.exe"
            row[content] = hyperfine(f"s14-{kind}-{content}", [("port", port)], d, [],
                                     runs_total=3)["port"]
            row[content + "_rss_kib"] = peak_rss_kib(port.split(), d)
        rows[kind] = row
    return rows


def main():
    os.makedirs(WORK, exist_ok=True)
    results = {}

    # 1. 64 MiB, 10 fixes: Kestrel, cp, cp with the flush Kestrel makes,
    # xdelta3 -d, bspatch; then the same with an earlier copy to replace.
    d1, img, exp = scenario_dir("s1", 64, 10)
    run("xdelta3", "-e", "-f", "-s", img, exp, os.path.join(d1, "patch.xd3"))
    run(*INPUTS, "bsdiff", img, exp, os.path.join(d1, "patch.bsdiff"))
    s1 = hyperfine("s1", [
        ("Kestrel", "./kestrel A64.exe"),
        ("cp", "cp A64.exe copy.bin"),
        ("cp && sync", CP_SYNC),
        ("xdelta3 -d", "xdelta3 -d -f -s A64.exe patch.xd3 xdelta.bin"),
        ("bspatch", "bspatch A64.exe bspatch.bin patch.bsdiff"),
    ], d1, ["A64_Fixed.exe", "copy.bin", "xdelta.bin", "bspatch.bin"])
    check_output("./kestrel A64.exe", d1, "A64_Fixed.exe", exp)
    check_output("xdelta3 -d -f -s A64.exe patch.xd3 xdelta.bin", d1, "xdelta.bin", exp)
    check_output("bspatch A64.exe bspatch.bin patch.bsdiff", d1, "bspatch.bin", exp)
    results["s1"] = s1
    results["s1r"] = hyperfine("s1r", [("Kestrel", "./kestrel A64.exe"), ("cp && sync", CP_SYNC)],
                               d1, [], earlier={"A64_Fixed.exe": img, "copy.bin": img})
    check_output("./kestrel A64.exe", d1, "A64_Fixed.exe", exp)

    # 8. Scenario 1 with the section bound by Size and SHA256: Kestrel hashes
    # its copy too, against the same done by hand.
    d8, _, exp8 = scenario_dir("s8", 64, 10, image=img, bound=True)
    results["s8"] = hyperfine("s8", [("Kestrel, Size and SHA256", "./kestrel A64.exe"),
                                     ("cp && sync && sha256sum", CP_SYNC_SHA),
                                     ("cp && sync", CP_SYNC)],
                              d8, ["A64_Fixed.exe", "copy.bin"])
    check_output("./kestrel A64.exe", d8, "A64_Fixed.exe", exp8)

    results["s9"], results["s9_rss_kib"] = scenario_diff(img, exp)
    results["s10"] = scenario_worst_diff()
    results["s11"] = scenario_hostile_check()
    results["s13"] = scenario_bounded()
    results["fuzz"] = fuzz_runs()
    results["s12"] = scenario_port(img)
    results["s14"] = scenario_port_hard()
    results["s15"] = scenario_counted(img)
    results["s16"] = scenario_port_code()

    # 2. The same image, a database of 5,000 sections x 10 fixes, the file's
    # section last.
    d2, _, exp2 = scenario_dir("s2", 64, 10, filler=4999, image=img)
    results["s2"] = hyperfine("s2", [("Kestrel", "./kestrel A64.exe"),
                                     ("cp", "cp A64.exe copy.bin"),
                                     ("cp && sync", CP_SYNC)],
                              d2, ["A64_Fixed.exe", "copy.bin"])
    results["s2_db_bytes"] = os.path.getsize(os.path.join(d2, "Kestrel.ini"))
    check_output("./kestrel A64.exe", d2, "A64_Fixed.exe", exp2)

    # 6. Hostile databases on a 1 MiB image: 100 MB of empty keys in the
    # file's section, and 20 MB of keys chosen to share one slot of an
    # unkeyed hash table.
    results["s6"] = {}
    for kind in ("empty-keys", "collisions"):
        d6, img6, exp6 = scenario_dir(f"s6-{kind}", 1, 10)
        run(*INPUTS, "hostile", os.path.join(d6, "Kestrel.ini"), img6, "A1", "10", kind)
        st = hyperfine(f"s6-{kind}", [("Kestrel", "./kestrel A1.exe")], d6, ["A1_Fixed.exe"])
        check_output("./kestrel A1.exe", d6, "A1_Fixed.exe", exp6)
        results["s6"][kind] = {"time": st["Kestrel"],
                               "bytes": os.path.getsize(os.path.join(d6, "Kestrel.ini")),
                               "rss_kib": peak_rss_kib(["./kestrel", "A1.exe"], d6)}

    # 3. 1,000 / 10,000 / 100,000 fixes in one section.
    results["s3"] = {}
    for n in (1000, 10000, 100000):
        d3, _, exp3 = scenario_dir(f"s3-{n}", 64, n, image=img)
        st = hyperfine(f"s3-{n}", [("Kestrel", "./kestrel A64.exe")], d3, ["A64_Fixed.exe"])
        check_output("./kestrel A64.exe", d3, "A64_Fixed.exe", exp3)
        results["s3"][n] = st["Kestrel"]

    # 7. kestrel-check beside the database, as kestrel finds it: a section of
    # 250,000 fixes (a million keys) against kestrel on the same files, and
    # its growth from 10,000 to 100,000 fixes.
    d7, _, exp7 = scenario_dir("s7", 64, 250000, image=img)
    shutil.copy2(KESTREL_CHECK, d7)
    results["s7"] = hyperfine("s7", [("kestrel", "./kestrel A64.exe"),
                                     ("kestrel-check", "./kestrel-check A64.exe")],
                              d7, ["A64_Fixed.exe"])
    results["s7_rss_kib"] = peak_rss_kib(["./kestrel-check", "A64.exe"], d7)
    check_output("./kestrel A64.exe", d7, "A64_Fixed.exe", exp7)
    results["s7_growth"] = {}
    for n in (10000, 100000):
        d = os.path.join(WORK, f"s3-{n}")
        shutil.copy2(KESTREL_CHECK, d)
        st = hyperfine(f"s7-{n}", [("kestrel-check", "./kestrel-check A64.exe")], d, [])
        results["s7_growth"][n] = st["kestrel-check"]

    # 4. Peak RSS at 1 MiB, 64 MiB and 1 GiB.
    results["s4"] = {}
    for size in (1, 64, 1024):
        d4, img4, exp4 = scenario_dir(f"s4-{size}", size, 10,
                                      image=img if size == 64 else None)
        run("xdelta3", "-e", "-f", "-s", img4, exp4, os.path.join(d4, "patch.xd3"))
        run(*INPUTS, "bsdiff", img4, exp4, os.path.join(d4, "patch.bsdiff"))
        name = f"A{size}.exe"
        rss = {
            "Kestrel": peak_rss_kib(["./kestrel", name], d4),
            "xdelta3 -d": peak_rss_kib(["xdelta3", "-d", "-f", "-s", name, "patch.xd3",
                                        "xdelta.bin"], d4),
            "bspatch": peak_rss_kib(["bspatch", name, "bspatch.bin", "patch.bsdiff"], d4),
        }
        check_output(f"./kestrel {name}", d4, f"A{size}_Fixed.exe", exp4)
        results["s4"][size] = rss
        for f in ("xdelta.bin", "bspatch.bin", f"A{size}_Fixed.exe"):
            os.remove(os.path.join(d4, f))

    # 5. The Windows build under Wine, with the real profile API.
    if os.path.exists(WIN_KESTREL):
        run(WINE, "--start")
        try:
            w1, _, e1 = scenario_dir("s5-1", 64, 10, exe=WIN_KESTREL, image=img)
            w2, _, e2 = scenario_dir("s5-2", 64, 10, filler=4999, exe=WIN_KESTREL, image=img)
            results["s5"] = {
                "1": hyperfine("s5-1", [("Kestrel.exe (Wine)", f"{WINE} Kestrel.exe A64.exe"),
                                        ("cp", "cp A64.exe copy.bin")],
                               w1, ["A64_Fixed.exe", "copy.bin"]),
                "2": hyperfine("s5-2", [("Kestrel.exe (Wine)", f"{WINE} Kestrel.exe A64.exe"),
                                        ("cp", "cp A64.exe copy.bin")],
                               w2, ["A64_Fixed.exe", "copy.bin"]),
            }
            check_output(f"{WINE} Kestrel.exe A64.exe", w1, "A64_Fixed.exe", e1)
            check_output(f"{WINE} Kestrel.exe A64.exe", w2, "A64_Fixed.exe", e2)
        finally:
            run(WINE, "--stop")

    json.dump(results, open(os.path.join(WORK, "results.json"), "w"), indent=1)
    write_report(results)


def cpu_model():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def fmt(st):
    return f"{st['median']:.1f} ms ({st['q1']:.1f}–{st['q3']:.1f})"


def median_table(stats):
    """The rows of a "Command | Median (quartiles)" table."""
    return (["| Command | Median (quartiles) |", "|---|---|"] +
            [f"| {label} | {fmt(st)} |" for label, st in stats.items()])


def verdict(ok):
    return "met" if ok else "**missed**"


def write_report(r):
    docs = os.path.join(ROOT, "docs")
    os.makedirs(docs, exist_ok=True)
    s1, s1r, s2, s3, s4, s6 = r["s1"], r["s1r"], r["s2"], r["s3"], r["s4"], r["s6"]
    s8 = r["s8"]
    bound8 = s8["Kestrel, Size and SHA256"]["median"] / s8["cp && sync && sha256sum"]["median"]
    hashing8 = s8["Kestrel, Size and SHA256"]["median"] - s8["cp && sync"]["median"]
    s7, s7g = r["s7"], r["s7_growth"]
    s9 = r["s9"]
    diff9 = s9["kestrel-diff"]["median"] / s9["cmp -l; sha256sum"]["median"]
    s12 = r["s12"]
    s15 = r["s15"]
    port10 = {kind: st["kestrel-diff --port"]["median"] / st["sha256sum OLD NEW"]["median"]
              for kind, st in s12.items()}
    check7 = s7["kestrel-check"]["median"] / s7["kestrel"]["median"]
    lin7 = s7g[100000]["median"] / s7g[10000]["median"]
    k1 = s1["Kestrel"]["median"]
    durable1 = k1 / s1["cp && sync"]["median"]
    durable1r = s1r["Kestrel"]["median"] / s1r["cp && sync"]["median"]
    xd = s1["xdelta3 -d"]["median"] / k1
    bs = s1["bspatch"]["median"] / k1
    ratio2 = s2["Kestrel"]["median"] / s2["cp && sync"]["median"]
    lin = s3[100000]["median"] / s3[10000]["median"]
    rss_max = max(v["Kestrel"] for v in s4.values()) / 1024
    flush = s1["cp && sync"]["median"] - s1["cp"]["median"]

    # Plot: scenario 1 bars and scenario 3 time per fix.
    dat1 = os.path.join(WORK, "s1.dat")
    with open(dat1, "w") as f:
        for i, (label, st) in enumerate(s1.items()):
            f.write(f'{i} "{label}" {st["median"]:.3f} {st["q1"]:.3f} {st["q3"]:.3f}\n')
    dat3 = os.path.join(WORK, "s3.dat")
    with open(dat3, "w") as f:
        for n, st in s3.items():
            f.write(f"{n} {st['median'] / int(n) * 1000:.3f}\n")
    png = os.path.join(docs, "benchmarks.png")
    gp = f"""
set terminal pngcairo size 1100,420 font ",10"
set output "{png}"
set multiplot layout 1,2
set title "64 MiB image, 10 fixes (median, quartiles)"
set style fill solid 0.6 border -1
set boxwidth 0.6
set ylabel "ms"
set yrange [0:*]
set xtics nomirror
set xrange [-0.6:{len(s1) - 0.4}]
plot "{dat1}" using 1:3:4:5:(0.6):xtic(2) with boxerrorbars lc rgb "#3b73b9" notitle
set title "Time per fix, one section, 64 MiB image"
set xrange [*:*]
set logscale x
set xlabel "fixes"
set ylabel "µs per fix (whole run / fixes)"
unset xtics
set xtics ("1,000" 1000, "10,000" 10000, "100,000" 100000)
plot "{dat3}" using 1:2 with linespoints lw 2 pt 7 lc rgb "#c0392b" notitle
unset multiplot
"""
    subprocess.run(["gnuplot"], input=gp, text=True, check=True)

    kernel = platform.release()
    today = datetime.date.today().isoformat()
    lines = [
        "# Benchmarks",
        "",
        f"Measured on {today}: {cpu_model()}, {os.cpu_count()} cores, Linux {kernel}, "
        f"the native build of Kestrel. `make bench` reproduces this page; each figure is "
        f"the median of {RUNS} runs with the interquartile range in brackets, the "
        f"commands compared taking turns in {ROUNDS} rounds, every run "
        f"preceded (untimed) by removing the previous output and `sync`, so that no run "
        f"pays for the writeback of the one before. Outputs go to files, the report to "
        f"a pipe; every output was checked byte for byte against the expected image.",
        "",
        "![Scenario 1 and 3](benchmarks.png)",
        "",
        "## Targets",
        "",
        "Kestrel's result is on the medium when it says so, so the physical limit is a",
        "copy that is flushed too: `cp IN OUT && sync OUT`.",
        "",
        "| Target | Measured | |",
        "|---|---|---|",
        f"| 1: Kestrel / (`cp` && `sync`) ≤ 1.05, no earlier copy | {durable1:.2f} | "
        f"{verdict(durable1 <= 1.05)} |",
        f"| 1: Kestrel / (`cp` && `sync`) ≤ 1.05, replacing an earlier copy | {durable1r:.2f} | "
        f"{verdict(durable1r <= 1.05)} |",
        f"| 8: Kestrel with `Size` and `SHA256` / (`cp` && `sync` && `sha256sum`) ≤ 0.8 | "
        f"{bound8:.2f} | {verdict(bound8 <= 0.8)} |",
        f"| 1: Kestrel ≥ 5× faster than `xdelta3 -d` | {xd:.1f}× | {verdict(xd >= 5)} |",
        f"| 1: Kestrel ≥ 5× faster than `bspatch` | {bs:.1f}× | {verdict(bs >= 5)} |",
        f"| 2: Kestrel / (`cp` && `sync`) ≤ 1.05 with 5,000 sections | {ratio2:.2f} | "
        f"{verdict(ratio2 <= 1.05)} |",
        f"| 3: time(100,000 fixes) / time(10,000 fixes) ≤ 12 | {lin:.1f} | {verdict(lin <= 12)} |",
        f"| 4: peak RSS ≤ 8 MiB at every image size | {rss_max:.1f} MiB | {verdict(rss_max <= 8)} |",
        *[f"| 6: a {v['bytes'] / 1e6:.0f} MB database of {label} under 1 s | "
          f"{v['time']['median']:.0f} ms | {verdict(v['time']['median'] < 1000)} |"
          for label, v in (("empty keys", s6["empty-keys"]),
                           ("colliding keys", s6["collisions"]))],
        f"| 7: kestrel-check / kestrel ≤ 2 on a section of a million keys | {check7:.2f} | "
        f"{verdict(check7 <= 2)} |",
        f"| 7: kestrel-check, time(100,000 fixes) / time(10,000 fixes) ≤ 12 | {lin7:.1f} | "
        f"{verdict(lin7 <= 12)} |",
        f"| 9: kestrel-diff / (`cmp -l`; `sha256sum`) ≤ 0.8 | {diff9:.2f} | "
        f"{verdict(diff9 <= 0.8)} |",
        *[f"| 10: kestrel-diff, {row['what']}: fill / random bytes ≤ 3 | "
          f"{row['fill']['median'] / row['random']['median']:.2f} | "
          f"{verdict(row['fill']['median'] <= 3 * row['random']['median'])} |"
          for row in r["s10"].values()],
        f"| 11: kestrel-check, peak RSS on a {r['s11']['bytes'] / 1e6:.0f} MB database of "
        f"repeated headers < 64 MiB | {max(r['s11']['rss_kib'].values()) / 1024:.0f} MiB | "
        f"{verdict(max(r['s11']['rss_kib'].values()) < 64 * 1024)} |",
        *[f"| 13: {row['what']}: crafted / twin ≤ 3, peak RSS ≤ 64 MiB | "
          f"{row['crafted']['median'] / row['twin']['median']:.2f}, "
          f"{row['crafted_rss_kib'] / 1024:.0f} MiB | "
          f"{verdict(row['crafted']['median'] <= 3 * row['twin']['median'] and row['crafted_rss_kib'] <= 64 * 1024)} |"
          for row in r.get("s13", [])],
        *[f"| 12: kestrel-diff --port / `sha256sum OLD NEW` ≤ 1.5, {label} | "
          f"{port10[kind]:.2f} | {verdict(port10[kind] <= 1.5)} |"
          for kind, label in (("random", "random bytes"), ("fill", "0xFF fill"),
                              ("zeros", "zeros"))],
        *[f"| 14: kestrel-diff --port, {kind}: its build / random twin ≤ 3 (peak RSS "
          f"{row['fill_rss_kib'] / 1024:.0f} MiB, < 64) | "
          f"{row['fill']['median'] / row['random']['median']:.2f} | "
          f"{verdict(row['fill']['median'] <= 3 * row['random']['median'] and row['fill_rss_kib'] < 64 * 1024)} |"
          for kind, row in r["s14"].items()],
        *[f"| 15: kestrel-check on 64 MiB, 210 entries counted: {label} / random bytes ≤ 3, "
          f"peak RSS ≤ 64 MiB | {s15[kind]['median'] / s15['random']['median']:.2f}, "
          f"{s15[kind]['rss_kib'] / 1024:.0f} MiB | "
          f"{verdict(s15[kind]['median'] <= 3 * s15['random']['median'] and s15[kind]['rss_kib'] <= 64 * 1024)} |"
          for kind, label in (("fill", "0xFF fill"), ("zeros", "zeros"))],
        "",
        f"**What the flush costs.** Making the 64 MiB result durable (`sync` after `cp`) "
        f"costs {flush:.1f} ms here, {s1['cp && sync']['median'] / s1['cp']['median']:.1f}× "
        f"the copy itself; Kestrel pays the same, once for the file and once (a few "
        f"milliseconds) for its directory.",
        "",
    ]
    # A peer that is itself less than 5x as slow as the copy cannot be beaten
    # 5x by anything that has to make the copy.
    cp1 = s1["cp"]["median"]
    for peer, factor in (("xdelta3 -d", xd), ("bspatch", bs)):
        if factor < 5:
            lines += [
                f"**Why the `{peer}` target is out of reach here.** `{peer}` writes its "
                f"output without flushing it, and even so took "
                f"{s1[peer]['median'] / cp1:.1f}× a plain `cp` "
                f"({s1[peer]['median']:.1f} ms against {cp1:.1f} ms). Kestrel takes "
                f"{durable1:.2f}× `cp` && `sync`, the least any tool that leaves a "
                f"durable 64 MiB output can take, so no such tool could be 5× faster "
                f"than `{peer}` on this machine.",
                "",
            ]
    lines += [
        "## 1. A 64 MiB image with 10 fixes (5 by VA, 5 by FA)",
        "",
        *median_table(s1),
        "",
        "A fix run is the same kernel copy as `cp`, a few small reads and writes, and the",
        "flush of the file and its directory. `xdelta3 -d` and `bspatch` apply a patch that makes the same",
        "ten changes (the bsdiff patch is generated in the BSDIFF40 format by",
        "`bench/make_inputs.py`, since running `bsdiff` itself on a 1 GiB image needs",
        "about 17 GiB of memory); both must read and rewrite every byte in user space.",
        "",
        "With an earlier copy at the `_Fixed` name (and at `cp`'s output) to replace:",
        "",
        *median_table(s1r),
        "",
        "## 8. Scenario 1 with the section bound by `Size` and `SHA256`",
        "",
        *median_table(s8),
        "",
        "Kestrel checks the binding on its copy, after making it and before any fix:",
        "it reads the copy back once from the page cache and hashes it with libcrypto,",
        "which uses the CPU's SHA instructions where there are any. A careful user",
        "does the same by hand with a flushed `cp` and `sha256sum` of the copy. The",
        f"hash adds {hashing8:.1f} ms to the run here.",
        "",
        f"## 2. The same image, a database of 5,000 sections × 10 fixes ({r['s2_db_bytes'] / 1e6:.1f} MB)",
        "",
        *median_table(s2),
        "",
        "## 6. Hostile databases, 1 MiB image",
        "",
        "| Database | Median (quartiles) | Peak RSS |",
        "|---|---|---|",
        f"| {s6['empty-keys']['bytes'] / 1e6:.0f} MB: the file's section holds 50 million "
        f"empty keys | {fmt(s6['empty-keys']['time'])} | "
        f"{s6['empty-keys']['rss_kib'] / 1024:.0f} MiB |",
        f"| {s6['collisions']['bytes'] / 1e6:.0f} MB: 262,144 keys whose unkeyed FNV-1a "
        f"hashes share their low 24 bits | {fmt(s6['collisions']['time'])} | "
        f"{s6['collisions']['rss_kib'] / 1024:.0f} MiB |",
        "",
        "The database is read whole, so the peak memory is about its size; the index",
        "holds one record per distinct key name, and its hash is keyed afresh in every",
        "process, so no file can be written whose keys share a slot.",
        "",
        "## 3. One section with many fixes",
        "",
        "| Fixes | Median (quartiles) | Per fix |",
        "|---|---|---|",
    ]
    for n, st in s3.items():
        lines.append(f"| {int(n):,} | {fmt(st)} | {st['median'] / int(n) * 1000:.2f} µs |")
    lines += [
        "",
        "The per-fix figure includes the copy, which the larger runs share among more",
        "fixes; the ratio of the two larger runs is the linearity target.",
        "",
        "## 4. Peak resident memory (`/usr/bin/time -v`), 10 fixes",
        "",
        "| Image | Kestrel | xdelta3 -d | bspatch |",
        "|---|---|---|---|",
    ]
    for size, rss in s4.items():
        label = f"{size} MiB" if int(size) < 1024 else "1 GiB"
        lines.append(f"| {label} | {rss['Kestrel'] / 1024:.1f} MiB | "
                     f"{rss['xdelta3 -d'] / 1024:.1f} MiB | {rss['bspatch'] / 1024:.1f} MiB |")
    lines += ["", "Kestrel never holds the image: the kernel copies it, and the fixes read",
              "and write at most 32 bytes each.", ""]
    lines += [
        "## 7. kestrel-check on a large section",
        "",
        "The 64 MiB image, its section holding 250,000 fixes (a million keys), the",
        "database beside both programs; `kestrel-check IMAGE` lints the whole file",
        "and dry-runs every fix, `kestrel IMAGE` applies them and flushes the copy.",
        "",
        *median_table(s7),
        "",
        f"Peak RSS of kestrel-check: {r['s7_rss_kib'] / 1024:.0f} MiB. Its time on "
        f"10,000 and 100,000 fixes: {fmt(s7g[10000])} and {fmt(s7g[100000])}; the lint "
        f"and the dry run look at each line a bounded number of times, so ten times the "
        f"file costs about ten times the time.",
        "",
    ]
    lines += [
        "## 9. kestrel-diff on two 64 MiB files with 10 changed runs",
        "",
        "The image of scenario 1 and its copy with the 10 fixes made; `kestrel-diff`",
        "prints the section, bound by `Size` and `SHA256`, after its check (read back,",
        "linted, dry-run on the image with a result equal to the copy). By hand, a user",
        "lists the differences and hashes the image, one after the other.",
        "",
        *median_table(s9),
        "",
        f"Peak RSS of kestrel-diff: {r['s9_rss_kib'] / 1024:.0f} MiB. Both files are",
        "mapped and read in place, each from the page cache once, and counted in the",
        "RSS as their pages are touched; nothing of either is copied to the heap.",
        "",
    ]
    s10, s11 = r["s10"], r["s11"]
    lines += [
        "## 10. kestrel-diff where Old is hard to make occur once",
        "",
        "Each entry's Old bytes are widened until they occur only once in the original.",
        "In erased flash (a run of FF or 00 bytes) every window of every entry looks",
        "like every place of the fill; the windows are counted in one pass over the",
        "file for all entries, and a string of one byte value found one place before",
        "is found again by the one byte that follows. Each pair is timed taking turns",
        "with its twin of random bytes, the same size and the same edit; each section",
        "printed was checked to make the patched file with kestrel.",
        "",
        "| Pair | Fill: median (quartiles) | Random bytes | Ratio | Peak RSS, fill / random |",
        "|---|---|---|---|---|",
        *[f"| {row['what']} | {fmt(row['fill'])} | {fmt(row['random'])} | "
          f"{row['fill']['median'] / row['random']['median']:.2f} | "
          f"{row['fill_rss_kib'] / 1024:.0f} / {row['random_rss_kib'] / 1024:.0f} MiB |"
          for row in s10.values()],
        "",
        "Before (the same pairs and the planner that matched every other place of",
        "each entry's anchor window by window, measured once on this machine while it",
        "was busy, so the processor time is the figure to compare): the module put",
        "into 0xFF took 90 s of processor time (593 s), its random twin 0.14 s; 256 KiB",
        "of zeros with a change every 40 bytes 62 s (424 s), its twin 0.4 s; 16 MiB of",
        "random bytes with every other byte changed 32 s and 3.3 GiB, and its twin of",
        "zeros had not finished planning after 78 minutes. The memory now grows with",
        "the entries, about 1.2 KiB each (the section's text and its check);",
        "kestrel-diff refuses more than 1,000,000 entries, saying how many, before the",
        "section is made.",
        "",
        f"## 11. kestrel-check on a {s11['bytes'] / 1e6:.0f} MB database of one header repeated",
        "",
        *median_table(s11["time"]),
        "",
        f"Peak RSS: {s11['rss_kib']['kestrel-check'] / 1024:.0f} MiB (text), "
        f"{s11['rss_kib']['kestrel-check --json'] / 1024:.0f} MiB (JSON). Every header",
        "after the first is a finding. The database is read in place (mapped a page",
        "at a time, the pages it has passed let go), each finding is written as the",
        "lint finds it (a section's when the next begins, so the report stays in line",
        "order), and only the totals for the exit status are kept: on this file the",
        "memory does not grow with the file. Before, the same file took 3.1 GiB and",
        "33 to 40 s. It grows with the number of sections (about 40 bytes each) and",
        "the entries of the largest section (about 50 bytes each), whatever their",
        "names and values hold (scenario 13).",
        "",
    ]
    s13 = r.get("s13", [])
    if s13:
        lines += [
            "## 13. Inputs made to make a lookup or the memory grow",
            "",
            "Each command on a crafted input and on its twin, the same work on an",
            "ordinary input: a PE file whose 65,534 section headers come in pairs on one VA",
            "range, their raw data at two places, against the same bytes in two sections;",
            "a section added (or replaced) with `--db` in 60 MB of 400,000 small",
            "sections against the same in 60 MB of 40 large ones; kestrel-check on",
            "databases whose sections or keys are many against the same bytes in few.",
            "",
            *bounded_table(s13),
            "",
        ]
    fuzz = r.get("fuzz", {})
    if fuzz:
        lines += [
            "## Fuzzing",
            "",
            f"The last long run of each libFuzzer target ({fuzz['when']}: `make fuzz "
            "FUZZ_SECONDS=1200 FUZZ_RUNS=10000000`, ASan and UBSan, image, parsers, profile "
            "and run two at a time, check, diff and port three at a time, "
            "niced, on this 2-core machine while other work ran): a target stops after 10 "
            "million executions or 20 minutes. CI replays the saved corpus only.",
            "",
            "| Target | Executions | Seconds | Finding |",
            "|---|---|---|---|",
            *[f"| {name} | {v['executions']:,} | {v['seconds']} | {v['finding']} |"
              for name, v in fuzz["targets"].items()],
            "",
        ]
    lines += [
        "## 12. kestrel-diff --port to a new build with 1 MiB put in",
        "",
        "OLD is the image of scenario 1 with its section of 10 fixes; NEW is OLD with",
        "1 MiB of random bytes put in before the fixes. `kestrel-diff --port` reads the",
        "section, dry-runs it on OLD, looks for every fix's windows in one pass over",
        "each file, hashes NEW and checks the section it prints on NEW. By hand, the",
        "least a user does is read and hash both files.",
        "",
        *median_table(s12["random"]),
        "",
        "The same on OLD's twin of 0xFF bytes, but for 64 bytes around each fix, with",
        "1 MiB of 0xFF put in: the windows of a run of one value are crossed in a few",
        "steps, so the fill costs no more than random bytes.",
        "",
        *median_table(s12["fill"]),
        "",
        "And on the twin of zeros, with 1 MiB of zeros put in:",
        "",
        *median_table(s12["zeros"]),
        "",
        "## 15. kestrel-check counting Old bytes on fill and zeros",
        "",
        "Scenario 1's image and its twins of 0xFF and of zeros (as in scenario 12),",
        "each section with 200 entries more whose Old is what the image holds there,",
        "50 each of 4, 15, 24 and 32 bytes. The dry run counts every reached entry's",
        "Old in one pass over the image; on the twins those bytes are the fill",
        "itself and occur at almost every place.",
        "",
        "| Image | kestrel-check | Peak RSS |",
        "|---|---|---|",
        *[f"| {label} | {fmt(s15[kind])} | {s15[kind]['rss_kib'] / 1024:.1f} MiB |"
          for kind, label in (("random", "random bytes"), ("fill", "0xFF fill"),
                              ("zeros", "zeros"))],
        "",
        *([
            "## 16. kestrel-diff --port on real machine code",
            "",
            "16 MiB of the .text of the compiler that builds Kestrel, 1,000 fixes of two",
            "bytes spread over it and 1 MiB of random bytes put in before them, beside",
            "the same on random bytes. Code repeats its short windows, so the port",
            "counts each at many places where random bytes hold it once: this shows",
            "what that costs, with no target.",
            "",
            "| Image | kestrel-diff --port | Peak RSS |",
            "|---|---|---|",
            *[f"| {label} | {fmt(r['s16'][kind])} | {r['s16'][kind]['rss_kib'] / 1024:.1f} MiB |"
              for kind, label in (("code", "machine code"), ("random", "random bytes"))],
            f"| ratio | {r['s16']['code']['median'] / r['s16']['random']['median']:.2f} | |",
            "",
        ] if r.get("s16") else []),
    ]
    if "s5" in r:
        lines += [
            "## 5. The Windows build under Wine",
            "",
            "The 64-bit Windows build, started through Wine with the real",
            "`GetPrivateProfileStringW`/`GetPrivateProfileIntW`, beside `cp` in the same",
            "run. No target: this shows what the platform's own API and Wine's start-up",
            "cost, not Kestrel's logic.",
            "",
            "| Scenario | Kestrel.exe under Wine | cp |",
            "|---|---|---|",
            f"| 1: 10 fixes | {fmt(r['s5']['1']['Kestrel.exe (Wine)'])} | {fmt(r['s5']['1']['cp'])} |",
            f"| 2: 5,000 sections | {fmt(r['s5']['2']['Kestrel.exe (Wine)'])} | {fmt(r['s5']['2']['cp'])} |",
            "",
        ]
    lines += [
        "## What was found and fixed",
        "",
        "* The first version decoded the whole database into UTF-16 and hashed every",
        "  section name at start-up. With 5,000 sections (3.2 MB) that cost about",
        "  14 ms of user time, and scenario 2 ran at 1.9× `cp`. The reader now keeps",
        "  the file's bytes, finds the asked-for section in one scan that decodes only",
        "  header lines, and indexes only that section's keys.",
        "* With 100,000 fixes, callgrind showed 2.77 G instructions, half of them in",
        "  allocating and decoding: a `std::u16string` per key in the index, a copy of",
        "  the section name per lookup, and per-character appends when encoding the",
        "  report. The index is now an open-addressing table of offsets into the file",
        "  (no allocation per key, keys compared by decoding on the fly), the last",
        "  section is remembered, and ASCII runs of the report are copied at once:",
        "  1.58 G instructions, and the RSS of that run fell from 59 MB to 27 MB.",
        "* The copy is made by the kernel (`copy_file_range`), so Kestrel's cost over",
        "  `cp` is its start-up, the database and the fixes themselves.",
        "* kestrel-check took 8.4 s on a section of a million keys, where kestrel took",
        "  0.9 s: every line was decoded into three fresh strings, every key went into",
        "  a hash table of strings only to find repeats, and every key of the section",
        "  into another to find the lines of the entries shown. Lines now reuse one",
        "  buffer, a repeated key is found by the slot its name fills (Count, or entry",
        "  N's Addr, Old, New or Memo), and the lines of the section's keys are kept in",
        "  one sorted vector, for the entries a run can reach.",
        "* Reading a 100 MB database took 2.6 s: an index record per key line, an",
        "  unkeyed hash, and above all page faults on the freshly allocated buffer",
        "  (about 10 µs per 4 KiB page on this virtual machine). Repeated keys now",
        "  cost one comparison, the scan looks at each character about once, and the",
        "  buffer asks for huge pages: about 0.2 s.",
        "",
    ]
    open(os.path.join(docs, "benchmarks.md"), "w").write("\n".join(lines))
    print("\n".join(lines[:20]))


# The scenarios that run alone, and the lines each prints then.
ALONE = {
    "s10": (scenario_worst_diff, lambda r: [
        f"s10 {kind}: fill {row['fill']['median']:.1f} ms, random {row['random']['median']:.1f} ms, "
        f"ratio {row['fill']['median'] / row['random']['median']:.2f}" for kind, row in r.items()]),
    "s11": (scenario_hostile_check, lambda r: [
        f"s11: {label} {st['median']:.1f} ms, peak RSS {r['rss_kib'][label] / 1024:.1f} MiB"
        for label, st in r["time"].items()]),
    "s13": (scenario_bounded, bounded_table),
    "s16": (scenario_port_code, lambda r: [
        f"s16 {kind}: {st['median']:.0f} ms, peak RSS {st['rss_kib'] / 1024:.1f} MiB"
        for kind, st in (r or {}).items()]),
    "s14": (scenario_port_hard, lambda r: [
        f"s14 {kind}: its build {row['fill']['median']:.0f} ms, random twin "
        f"{row['random']['median']:.0f} ms, ratio {row['fill']['median'] / row['random']['median']:.2f}; "
        f"peak RSS {row['fill_rss_kib'] / 1024:.1f} MiB (twin {row['random_rss_kib'] / 1024:.1f} MiB)"
        for kind, row in r.items()]),
}


if __name__ == "__main__":
    if len(sys.argv) > 1:
        # "13" names s13 too.
        names = [name if name.startswith("s") else "s" + name for name in sys.argv[1:]]
        unknown = [name for name in names if name not in ALONE]
        if unknown:
            sys.exit(f"bench.py: no scenario {', '.join(unknown)} that runs alone "
                     f"(there are {', '.join(ALONE)})")
        os.makedirs(WORK, exist_ok=True)
        for name in names:
            scenario, lines = ALONE[name]
            result = scenario()
            json.dump(result, open(os.path.join(WORK, f"results-{name}.json"), "w"), indent=1)
            print("\n".join(lines(result)))
    else:
        main()
