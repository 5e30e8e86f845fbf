#!/usr/bin/env python3
"""kestrel-diff --port on consecutive releases of real C code.

Each pair of releases is built with the same 32-bit MinGW compiler and
flags as a DLL. Fixes of each kind are made on the old build where the
symbols show their place: an inverted conditional jump, a changed `cmp`
immediate, a call or an indirect call replaced by NOPs, an edited string.
Their true place in the new build is known where the function that holds
them has the same instructions in both builds (the operands that hold
addresses aside): the same instruction of the same function; a string's is
where the same string is, once, in both.

Each fix is made as a user makes it (`kestrel-diff OLD PATCHED`) and ported
(`kestrel-diff --port --from DB OLD NEW`). A port that ends with status 0
must have put the fix on its true place; one that puts it elsewhere is a
failure, always. A port that refuses says why; the spots that are placed
must not fall below a floor, so that a port that refuses everything fails
too.

The same sections tell whether kestrel-check's "already fixed" is true:
given the fixed copy it is, given NEW (another build, not fixed) or OLD it
never is. Each section is tried as made (bound by Size and SHA256) and as a
forum database would hold it (unbound, by VA and by file offset). With no
binding nothing tells the fixed copy from a build that holds the same bytes
at the same place, and such builds are met: every spot where NEW holds the
changed bytes where OLD's fix put them is tried, besides the sample.

    port_releases.py --diff build/kestrel-diff --check build/kestrel-check
                     --work DIR [--sample N] [--report FILE]

--sample takes N spots of each kind from each pair (a fixed draw), else all.

The sources are the releases' own files, with a few comments, one message
and one local name reworded alike in both releases of a pair.
"""
import argparse
import collections
import concurrent.futures
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CC = "i686-w64-mingw32-gcc"
OBJDUMP = "i686-w64-mingw32-objdump"
FLAGS = ["-O2", "-shared", "-Wl,--no-insert-timestamp"]

# (name, old sources, new sources): a minor release of a compression
# library, and a patch release of an interpreter whose API and libraries
# are many near-identical small functions.
PAIRS = [
    ("zlib 1.2.13 -> 1.3", "zlib-1.2.13", "zlib-1.3"),
    ("lua 5.4.6 -> 5.4.7", "lua-5.4.6", "lua-5.4.7"),
]
KINDS = ["jcc", "cmp", "call", "call [mem]", "string"]
# Of the spots in functions that did not change, at least this share of
# the jumps, compares and strings is placed: those need no operand that
# moved. Calls are often refused, rightly: their displacement changed.
FLOOR = {"jcc": 0.6, "cmp": 0.6, "string": 0.6}


def build(source, out):
    if os.path.exists(out):
        return
    files = sorted(os.path.join(source, f) for f in os.listdir(source) if f.endswith(".c"))
    subprocess.run([CC, *FLAGS, "-o", out + ".part", *files], check=True)
    os.replace(out + ".part", out)


Insn = collections.namedtuple("Insn", "va code text")


def functions(dll):
    """name -> [Insn] of every function of .text, by the symbols."""
    out = subprocess.run([OBJDUMP, "-d", "--insn-width=16", "-j", ".text", dll], check=True,
                         capture_output=True, text=True).stdout
    funcs, current = {}, None
    seen = collections.Counter()
    for line in out.splitlines():
        m = re.match(r"^([0-9a-f]{8}) <(.+)>:$", line)
        if m:
            current = m.group(2)
            seen[current] += 1
            funcs[current] = []
            continue
        m = re.match(r"^ *([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$", line)
        if m and current is not None:
            funcs[current].append(Insn(int(m.group(1), 16), bytes.fromhex(m.group(2)),
                                       m.group(3).strip()))
    # A name that two functions share is no symbol to know a place by.
    return {n: f for n, f in funcs.items() if seen[n] == 1 and f}


def normalized(insns):
    """A function's instructions with addresses and displacements aside."""
    return [(len(i.code), re.sub(r"<[^>]*>|0x[0-9a-f]+|\b[0-9a-f]{6,8}\b", "N", i.text))
            for i in insns]


def sections(dll):
    """The image base and (VA, file offset, raw size, name) of each section."""
    data = open(dll, "rb").read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    base = struct.unpack_from("<I", data, pe + 24 + 28)[0]
    secs = []
    for i in range(count):
        at = pe + 24 + optional_size + 40 * i
        name = data[at:at + 8].rstrip(b"\0").decode()
        vsize, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
        secs.append((base + rva, raw, min(raw_size, vsize) if vsize else raw_size, name))
    return base, secs


def va_to_offset(secs, va):
    for start, raw, size, _ in secs:
        if start <= va < start + size:
            return raw + va - start
    return None


def offset_to_va(secs, off):
    for start, raw, size, _ in secs:
        if raw <= off < raw + size:
            return start + off - raw
    return None


def spots(old_dll, new_dll):
    """kind -> [(old offset, patched bytes, true offset in NEW of the first changed byte)]."""
    old_data, new_data = open(old_dll, "rb").read(), open(new_dll, "rb").read()
    _, old_secs = sections(old_dll)
    _, new_secs = sections(new_dll)
    old_funcs, new_funcs = functions(old_dll), functions(new_dll)
    found = {k: [] for k in KINDS}
    for name, old_f in sorted(old_funcs.items()):
        new_f = new_funcs.get(name)
        if new_f is None or normalized(old_f) != normalized(new_f):
            continue
        for i, insn in enumerate(old_f):
            c, mnemonic = insn.code, insn.text.split(" ")[0]
            kind = patch = None
            first = 0
            if len(c) == 2 and 0x70 <= c[0] <= 0x7F:
                kind, patch = "jcc", bytes([c[0] ^ 1, c[1]])
            elif len(c) == 6 and c[0] == 0x0F and 0x80 <= c[1] <= 0x8F:
                kind, patch, first = "jcc", c[:1] + bytes([c[1] ^ 1]) + c[2:], 1
            elif mnemonic.startswith("cmp") and "$" in insn.text and c[0] in (0x80, 0x83, 0x3C):
                kind, patch, first = "cmp", c[:-1] + bytes([(c[-1] + 1) & 0xFF]), len(c) - 1
            elif mnemonic.startswith("cmp") and "$" in insn.text and c[0] in (0x81, 0x3D):
                kind, first = "cmp", len(c) - 4
                patch = c[:first] + bytes([(c[first] + 1) & 0xFF]) + c[first + 1:]
            elif len(c) == 5 and c[0] == 0xE8:
                kind, patch = "call", b"\x90" * 5
            elif len(c) == 6 and c[:2] == b"\xFF\x15":
                kind, patch = "call [mem]", b"\x90" * 6
            if kind is None:
                continue
            old_at = va_to_offset(old_secs, insn.va)
            new_at = va_to_offset(new_secs, new_f[i].va)
            if old_at is None or new_at is None:
                continue
            found[kind].append((old_at, patch, new_at + first))
    # Strings of .rdata found once in each build: the same string.
    rdata = [s for s in old_secs if s[3] == ".rdata"]
    for _, raw, size, _ in rdata:
        for m in re.finditer(rb"[A-Za-z][ -~]{15,}\0", old_data[raw:raw + size]):
            text = m.group(0)
            if old_data.count(text) != 1 or new_data.count(text) != 1:
                continue
            old_at = raw + m.start()
            patch = bytes([text[0] ^ 0x20]) + text[1:]
            found["string"].append((old_at, patch, new_data.find(text)))
    return found


def entries(section):
    """The entries of a section's text: [(Addr, Old, New)]."""
    keys = dict(re.findall(r"^(\w+)=(.*)$", section, re.M))
    out = []
    for n in range(1, int(keys.get("Count", "0")) + 1):
        out.append((keys[f"Addr{n}"], bytes.fromhex(keys[f"Old{n}"].replace(" ", "")),
                    bytes.fromhex(keys[f"New{n}"].replace(" ", ""))))
    return out


REASONS = [
    ("bytes differ where the code moved", "an operand that changed with the build"),
    ("no anchor on one side", "occurs once in both files: the code around it cannot be followed"),
    ("code before and after moved apart", "not as one piece"),
    ("code reordered", "was reordered in"),
    ("windows disagree", "widen entry"),
]


def reason(stderr):
    for name, text in REASONS:
        if text in stderr:
            return name
    return "other: " + stderr.strip().splitlines()[-1][:100] if stderr.strip() else "other"


def make_section(diff, old_dll, spot, d):
    """In `d`, old.dll (OLD), patched.dll (OLD with the spot's fix) and the
    section kestrel-diff makes of them, as a user makes it."""
    old_at, patch, _ = spot
    old = os.path.join(d, "old.dll")
    os.symlink(old_dll, old)
    data = bytearray(open(old_dll, "rb").read())
    data[old_at:old_at + len(patch)] = patch
    patched = os.path.join(d, "patched.dll")
    open(patched, "wb").write(data)
    # A `call [mem]` NOP changes a word the DLL's loader relocates: the
    # author's choice is needed, and `keep` leaves the section one entry
    # whose place is what this test measures.
    made = subprocess.run([diff, "--relocations=keep", old, patched], capture_output=True,
                          text=True)
    return old, patched, made


def try_spot(diff, old_dll, new_dll, new_secs, spot):
    true_at = spot[2]
    with tempfile.TemporaryDirectory(prefix="kestrel-port-") as d:
        old, _, made = make_section(diff, old_dll, spot, d)
        new = os.path.join(d, "new.dll")
        os.symlink(new_dll, new)
        if made.returncode != 0:
            return "not made", made.stderr
        db = os.path.join(d, "Kestrel.ini")
        open(db, "w").write(made.stdout)
        port = subprocess.run([diff, "--port", "--relocations=keep", "--from", db, old, new],
                              capture_output=True, text=True)
        if port.returncode != 0:
            return "refused: " + reason(port.stderr), port.stderr
        placed = []
        for addr, old_bytes, new_bytes in entries(port.stdout):
            kind, value = addr.split(":")
            at = int(value, 16)
            if kind == "VA":
                at = va_to_offset(new_secs, at)
            first = next(i for i in range(len(new_bytes)) if old_bytes[i] != new_bytes[i])
            placed.append(at + first)
        if placed == [true_at]:
            return "right", ""
        return "wrong", f"placed at {placed}, true place {true_at:#x}\n{port.stdout}"


CLAIM_FORMS = ["bound, by VA", "unbound, by VA", "unbound, by file offset"]


def claims(diff, check, old_dll, new_dll, old_secs, spot):
    """form -> (what the checker says of the fixed copy, of NEW, of OLD): "claimed" for
    "already fixed", "unproven" for every New byte in place with nothing to tell, or "no"."""
    with tempfile.TemporaryDirectory(prefix="kestrel-claim-") as d:
        _, patched, made = make_section(diff, old_dll, spot, d)
        if made.returncode != 0:
            return None
        unbound = "".join(line for line in made.stdout.splitlines(True)
                          if not line.startswith(("Size=", "SHA256=")))
        by_offset = re.sub(
            r"^Addr(\d+)=VA:([0-9A-F]+)$",
            lambda m: f"Addr{m.group(1)}=FA:{va_to_offset(old_secs, int(m.group(2), 16)):08X}",
            unbound, flags=re.M)
        out = {}
        for n, (form, text) in enumerate(zip(CLAIM_FORMS, (made.stdout, unbound, by_offset))):
            db = os.path.join(d, f"{n}.ini")
            open(db, "w").write(text)
            said = []
            for k, image in enumerate((patched, new_dll, old_dll)):
                # The section is looked up by the file's name: old.
                named = os.path.join(d, f"{n}-{k}", "old.dll")
                os.makedirs(os.path.dirname(named))
                os.symlink(image, named)
                advice = subprocess.run([check, "--advice", "--db", db, named],
                                        capture_output=True, text=True).stdout
                said.append("claimed" if advice.startswith("already fixed")
                            else "unproven" if advice.startswith("every fix of") else "no")
            out[form] = tuple(said)
        return out


def may_hold_by_chance(old_data, new_data, spot):
    """NEW holds the bytes OLD's fix changed at OLD's place."""
    old_at, patch, _ = spot
    changed = [i for i in range(len(patch)) if patch[i] != old_data[old_at + i]]
    begin, end = changed[0], changed[-1] + 1
    return new_data[old_at + begin:old_at + end] == patch[begin:end]


def claim_rows(diff, check, dlls, found, chosen, jobs, failures, title):
    old_data, new_data = (open(p, "rb").read() for p in dlls)
    _, old_secs = sections(dlls[0])
    tried = {s for kind in KINDS for s in chosen[kind]}
    tried |= {s for kind in KINDS for s in found[kind] if may_hold_by_chance(old_data, new_data, s)}
    tried = sorted(tried)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(lambda s: claims(diff, check, *dlls, old_secs, s), tried))
    lines = ["| section | tried | fixed copy: claimed / unproven | NEW claimed (wrong) | "
             "OLD claimed (wrong) |", "|---|---|---|---|---|"]
    for form in CLAIM_FORMS:
        said = [(spot, r[form]) for spot, r in zip(tried, results) if r]
        fixed = collections.Counter(s[0] for _, s in said)
        wrong_new = [spot for spot, s in said if s[1] == "claimed"]
        wrong_old = [spot for spot, s in said if s[2] == "claimed"]
        lines.append(f"| {form} | {len(said)} | {fixed['claimed']} / {fixed['unproven']} | "
                     f"{len(wrong_new)} | {len(wrong_old)} |")
        for spot in wrong_new + wrong_old:
            failures.append(f"{title}, {form}, spot at file offset {spot[0]:#x}: called "
                            f"already fixed, and it is not the fixed copy")
        # Bound, the fixed copy is told; unbound, it is told that nothing tells.
        want = "claimed" if form.startswith("bound") else "unproven"
        missed = [spot for spot, s in said if s[0] != want]
        for spot in missed:
            failures.append(f"{title}, {form}, spot at file offset {spot[0]:#x}: the fixed "
                            f"copy is not told as {want}")
        if not said:
            failures.append(f"{title}, {form}: no section was tried")
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--diff", required=True)
    parser.add_argument("--check", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--sample", type=int, default=0)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--report")
    args = parser.parse_args()
    diff, check = os.path.abspath(args.diff), os.path.abspath(args.check)
    os.makedirs(args.work, exist_ok=True)
    failures, lines = [], []
    for title, old_src, new_src in PAIRS:
        dlls = [os.path.join(os.path.abspath(args.work), s + ".dll") for s in (old_src, new_src)]
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            list(pool.map(build, [os.path.join(HERE, s) for s in (old_src, new_src)], dlls))
        found = spots(*dlls)
        _, new_secs = sections(dlls[1])
        draw = random.Random(31)
        lines.append(f"## {title}")
        lines.append("| kind | tried | placed right | placed wrong | refused (by reason) | not made |")
        lines.append("|---|---|---|---|---|---|")
        sample = {}
        for kind in KINDS:
            chosen = found[kind]
            if args.sample and len(chosen) > args.sample:
                chosen = draw.sample(chosen, args.sample)
            sample[kind] = chosen
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                results = list(pool.map(lambda s: try_spot(diff, *dlls, new_secs, s), chosen))
            tally = collections.Counter(r for r, _ in results)
            refused = {r[len("refused: "):]: n for r, n in tally.items() if r.startswith("refused")}
            made = len(results) - tally["not made"]
            lines.append(f"| {kind} | {made} | {tally['right']} | {tally['wrong']} | "
                         + (", ".join(f"{r}: {n}" for r, n in sorted(refused.items())) or "0")
                         + f" | {tally['not made']} |")
            for (r, why), spot in zip(results, chosen):
                if r == "wrong":
                    failures.append(f"{title}, {kind} at file offset {spot[0]:#x}: {why}")
                if r.startswith("refused: other"):
                    failures.append(f"{title}, {kind} at file offset {spot[0]:#x}: refused "
                                    f"for no known reason: {why}")
            if kind in FLOOR and made and tally["right"] < FLOOR[kind] * made:
                failures.append(f"{title}, {kind}: {tally['right']} of {made} placed, under "
                                f"the floor of {FLOOR[kind]:.0%}")
            if not made:
                failures.append(f"{title}, {kind}: no spot of this kind was tried")
        lines.append("")
        lines.append(f"### {title}: already fixed?")
        lines += claim_rows(diff, check, dlls, found, sample, args.jobs, failures, title)
        lines.append("")
    text = "\n".join(lines)
    print(text)
    if args.report:
        open(args.report, "w").write(text + "\n")
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
