#!/usr/bin/env python3
"""Generates the benchmark's inputs in a scratch directory: PE32 images of a
given size, fix databases for them, and bsdiff/xdelta-style expected outputs.

  make_inputs.py image PATH SIZE_MIB           a PE32 image, random content
  make_inputs.py code PATH SIZE_MIB ELF         a PE32 image whose bytes are the
                                                .text of the 64-bit ELF file ELF
                                                (real machine code), repeated if
                                                short
  make_inputs.py db PATH IMAGE SECTION FIXES [FILLER_SECTIONS [bound]]
                                                a database whose last section,
                                                SECTION, holds FIXES fixes;
                                                with "bound", also the Size
                                                and SHA256 of IMAGE
  make_inputs.py hostile PATH IMAGE SECTION FIXES KIND
                                                a database whose section, before
                                                its FIXES fixes, holds 100 MB of
                                                empty keys (KIND empty-keys) or
                                                20 MB of keys whose unkeyed
                                                FNV-1a hashes share their low 24
                                                bits (KIND collisions)
  make_inputs.py expected IMAGE FIXES OUT       the image with its FIXES applied
  make_inputs.py bsdiff OLD NEW PATCH           a BSDIFF40 patch from OLD to NEW
  make_inputs.py headers PATH MB                 a database of MB megabytes of one
                                                section header, repeated
  make_inputs.py pair KIND CONTENT ORIGINAL PATCHED
                                                two PE32 images of one size for
                                                kestrel-diff, CONTENT "random" or
                                                "fill" (0xFF or zeros): KIND module
                                                (16 MiB, a 64 KiB module put into
                                                its second half), every40 (256 KiB,
                                                a byte changed every 40) or
                                                everyother (16 MiB, every other
                                                byte changed)
  make_inputs.py paired KIND SECTIONS ORIGINAL PATCHED DB FIXES
                                                a PE32 image whose SECTIONS section
                                                headers (KIND paired) come in pairs,
                                                each on a VA range of its own, the
                                                raw data of all at the same two
                                                places, or (KIND plain) its twin of
                                                one pair; PATCHED with one byte
                                                changed at the second place, and DB
                                                with FIXES fixes by VA
  make_inputs.py sections PATH SECTIONS ENTRIES NAME_LENGTH
                                                a database of SECTIONS sections of
                                                ENTRIES fixes each, their names
                                                distinct and NAME_LENGTH long
  make_inputs.py fill IMAGE FIXES OUT           the image with its .text 0xFF
                                                but for 64 bytes around each fix
  make_inputs.py inserted OLD NEW AT MIB KIND   OLD with MIB MiB of random
                                                bytes (KIND random) or of 0xFF
                                                (KIND fill) put in at offset AT
  make_inputs.py moved NEW FIXES OLD_SIZE SHIFT OUT
                                                NEW with the FIXES of an image
                                                of OLD_SIZE bytes applied SHIFT
                                                bytes further along
  make_inputs.py counted PATH IMAGE SECTION FIXES
                                                the database of "db" with 200
                                                entries more, between the fixes,
                                                whose Old is what IMAGE holds
                                                there: 4, 15, 24 and 32 bytes
                                                long, 50 of each
  make_inputs.py port KIND CONTENT DIR          A.exe, Kestrel.ini and B.exe for
                                                kestrel-diff --port: KIND zeros
                                                (8 MiB, half zero runs, 80 fixes
                                                of Old=00) or shared (4 MiB,
                                                16,000 fixes of one core), CONTENT
                                                "random" for the twin
"""
import bz2
import hashlib
import os
import random
import struct
import sys

IMAGE_BASE = 0x400000
TEXT_RVA = 0x1000
HEADERS = 0x400


def write_image(path, size_mib, content=None):
    """`content(n)`, when given, makes the n bytes after the headers."""
    size = int(size_mib * (1 << 20))
    raw = size - HEADERS
    dos = bytearray(0x80)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 60, 0x80)
    fh = struct.pack("<HHIIIHH", 0x14C, 2, 0, 0, 0, 224, 0x0102)
    opt = bytearray(224)
    struct.pack_into("<HBB", opt, 0, 0x10B, 1, 0)
    struct.pack_into("<III", opt, 28, IMAGE_BASE, 0x1000, 0x200)
    text = struct.pack("<8sIIIIIIHHI", b".text", raw - 0x200, TEXT_RVA,
                       raw - 0x200, HEADERS, 0, 0, 0, 0, 0x60000020)
    data = struct.pack("<8sIIIIIIHHI", b".data", 0x200,
                       TEXT_RVA + ((raw - 0x200 + 0xFFF) & ~0xFFF), 0x200,
                       HEADERS + raw - 0x200, 0, 0, 0, 0, 0xC0000040)
    head = bytes(dos) + b"PE\0\0" + fh + bytes(opt) + text + data
    with open(path, "wb") as f:
        f.write(head + b"\0" * (HEADERS - len(head)))
        if content:
            f.write(content(raw))
            return
        left = raw
        while left:
            n = min(left, 1 << 24)
            f.write(os.urandom(n))
            left -= n


def elf_text(path):
    """The bytes of a 64-bit little-endian ELF file's .text section."""
    data = open(path, "rb").read()
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    def header(i):
        name, _, _, _, offset, size = struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
        return name, offset, size
    _, names, _ = header(shstrndx)
    for i in range(shnum):
        name, offset, size = header(i)
        if data[names + name:names + name + 6] == b".text\0":
            return data[offset:offset + size]
    sys.exit(f"make_inputs.py: {path} has no .text")


def write_code_image(path, size_mib, source):
    code = elf_text(source)
    write_image(path, size_mib, lambda n: (code * (n // len(code) + 1))[:n])


def fix_offsets(image_size, fixes):
    """Evenly spread file offsets in .text, one per fix, the first 4 KiB in:
    the port's scenario puts bytes in at the start of .text, and a fix that
    close to a change is not followed."""
    span = image_size - HEADERS - 0x1400
    stride = span // fixes
    return [HEADERS + 0x1000 + i * stride for i in range(fixes)]


def section_lines(name, image, fixes, bound=False):
    size = os.path.getsize(image)
    lines = [f"[{name}]"]
    if bound:
        digest = hashlib.sha256()
        with open(image, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        lines += [f"Size={size}", f"SHA256={digest.hexdigest().upper()}"]
    lines.append(f"Count={fixes}")
    with open(image, "rb") as f:
        for n, off in enumerate(fix_offsets(size, fixes), 1):
            f.seek(off)
            old = f.read(2)
            new = bytes(b ^ 0xFF for b in old)
            if n % 2:  # odd entries by VA, even ones by file offset
                addr = f"VA:{IMAGE_BASE + TEXT_RVA + off - HEADERS:08X}"
            else:
                addr = f"FA:{off:08X}"
            lines += [f"Addr{n}={addr}", f"Old{n}={old.hex(' ').upper()}",
                      f"New{n}={new.hex(' ').upper()}", f"Memo{n}=bench fix {n}"]
    return lines


def write_db(path, image, section, fixes, filler=0, bound=False):
    with open(path, "w", newline="\r\n") as f:
        if filler:
            # Filler sections look like real ones; their content is reused.
            body = section_lines("X", image, fixes)[1:]
            text = "\n".join(body) + "\n"
            for i in range(filler):
                f.write(f"[BIOS{i:05d}]\n")
                f.write(text)
        f.write("\n".join(section_lines(section, image, fixes, bound)) + "\n")


def colliding_keys(blocks):
    """2**blocks key names whose FNV-1a hashes (over lower-cased UTF-16
    units) agree in their low 24 bits: each is a string of four-character
    blocks, and at every block two choices lead to the same low bits, which
    depend on nothing above them."""
    prime, low = 0x100000001b3, 0xFFFFFF
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789"
    state = 0xcbf29ce484222325
    pairs = []
    for _ in range(blocks):
        seen = {}
        i = 0
        while True:
            block = "".join(alphabet[(i // len(alphabet) ** k) % len(alphabet)] for k in range(4))
            h = state
            for c in block:
                h = ((h ^ ord(c)) * prime) & 0xFFFFFFFFFFFFFFFF
            if h & low in seen:
                pairs.append((seen[h & low], block))
                state = h & low
                break
            seen[h & low] = block
            i += 1
    for bits in range(1 << blocks):
        yield "".join(pairs[b][(bits >> b) & 1] for b in range(blocks))


def write_hostile(path, image, section, fixes, kind):
    lines = section_lines(section, image, fixes)
    with open(path, "w", newline="\n") as f:
        f.write(lines[0] + "\n")
        if kind == "empty-keys":
            f.write("=\n" * (50 << 20))
        else:
            for key in colliding_keys(18):
                f.write(key + "=\n")
        f.write("\n".join(lines[1:]) + "\n")


def write_counted(path, image, section, fixes):
    """kestrel-check counts each reached entry's Old in the whole image: on a
    fill or zeros twin these Old bytes are the fill itself, from 4 bytes
    (counted at every place) to 32 (sampled), and occur at almost every
    place."""
    lines = section_lines(section, image, fixes)
    offsets = fix_offsets(os.path.getsize(image), fixes)
    extra = []
    with open(image, "rb") as f:
        for n, length in enumerate(l for l in (4, 15, 24, 32) for _ in range(50)):
            # Half-way between two fixes, clear of the 64 bytes kept around each.
            gap = n % (fixes - 1)
            off = (offsets[gap] + offsets[gap + 1]) // 2 + (n // (fixes - 1)) * 64
            f.seek(off)
            old = f.read(length)
            extra.append((off, old, bytes(b ^ 0x5A for b in old)))
    lines = [f"Count={fixes + len(extra)}" if l.startswith("Count=") else l for l in lines]
    for n, (off, old, new) in enumerate(extra, fixes + 1):
        lines += [f"Addr{n}=FA:{off:08X}", f"Old{n}={old.hex(' ').upper()}",
                  f"New{n}={new.hex(' ').upper()}"]
    with open(path, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def write_expected(image, fixes, out):
    data = bytearray(open(image, "rb").read())
    for off in fix_offsets(len(data), fixes):
        data[off:off + 2] = bytes(b ^ 0xFF for b in data[off:off + 2])
    open(out, "wb").write(data)


def write_paired(kind, sections, original, patched, db, fixes):
    pairs, chunk = sections // 2, 0x10000
    headers = (0x80 + 248 + sections * 40 + 0x1FF) & ~0x1FF
    # Every pair on a VA range of its own, its first section's raw data at
    # one place and its second's at another, the same two places for all
    # pairs; the twin is one such pair.
    count = pairs if kind == "paired" else 1
    table = [struct.pack("<8sIIIIIIHHI", b".pair", chunk, 0x1000 + k * chunk, chunk,
                         headers + copy * chunk, 0, 0, 0, 0, 0x60000020)
             for k in range(count) for copy in range(2)]
    dos = bytearray(0x80)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 60, 0x80)
    fh = struct.pack("<HHIIIHH", 0x14C, len(table), 0, 0, 0, 224, 0x0102)
    opt = bytearray(224)
    struct.pack_into("<HBB", opt, 0, 0x10B, 1, 0)
    struct.pack_into("<III", opt, 28, IMAGE_BASE, 0x1000, 0x200)
    head = bytes(dos) + b"PE\0\0" + fh + bytes(opt) + b"".join(table)
    # The same bytes at both places, and for both kinds.
    body = bytearray(random.Random(sections).randbytes(chunk)) * 2
    data = bytearray(head + b"\0" * (headers - len(head))) + body
    open(original, "wb").write(data)
    changed = headers + chunk + 0x123  # at the second place: no VA leads there
    data[changed] ^= 0xFF
    open(patched, "wb").write(data)
    data[changed] ^= 0xFF
    name = os.path.splitext(os.path.basename(original))[0]
    lines = [f"[{name}]", f"Count={fixes}"]
    for n in range(fixes):
        at = 2 * n % chunk
        va = IMAGE_BASE + 0x1000 + (n % count) * chunk + at  # through every pair
        old = data[headers + at:headers + at + 2]
        lines += [f"Addr{n + 1}=VA:{va:08X}", f"Old{n + 1}={old.hex(' ').upper()}",
                  f"New{n + 1}={bytes(b ^ 0xFF for b in old).hex(' ').upper()}"]
    with open(db, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def write_sections(path, sections, entries, name_length):
    body = [f"Count={entries}"]
    for n in range(1, entries + 1):
        body += [f"Addr{n}=FA:{0x400 + 2 * n:08X}", f"Old{n}=00 00", f"New{n}=FF FF"]
    body = "\n".join(body) + "\n"
    with open(path, "w", newline="\r\n") as f:
        for i in range(sections):
            f.write(f"[{i:0{name_length}d}]\n" + body)


def write_fill(image, fixes, out, byte=0xFF):
    """`image` with every byte of .text but 64 around each fix set to `byte`."""
    data = bytearray(open(image, "rb").read())
    keep = [(off - 64, off + 64) for off in fix_offsets(len(data), fixes)]
    text_end = len(data) - 0x200
    at = HEADERS
    for begin, end in keep + [(text_end, text_end)]:
        data[at:begin] = bytes([byte]) * (begin - at)
        at = end
    open(out, "wb").write(data)


def write_inserted(old, new, at, mib, kind):
    data = open(old, "rb").read()
    size = mib << 20
    extra = {"random": lambda: os.urandom(size), "fill": lambda: b"\xFF" * size,
             "zeros": lambda: bytes(size)}[kind]()
    open(new, "wb").write(data[:at] + extra + data[at:])


def write_moved(new, fixes, old_size, shift, out):
    data = bytearray(open(new, "rb").read())
    for off in fix_offsets(old_size, fixes):
        off += shift
        data[off:off + 2] = bytes(b ^ 0xFF for b in data[off:off + 2])
    open(out, "wb").write(data)


def write_port_case(kind, content, directory):
    """A.exe, its section in Kestrel.ini and B.exe (A with 4 KiB put in
    before the fixes) for kestrel-diff --port, each against a twin of
    random content. zeros: 8 MiB, half in zero runs of 1 to 40 bytes, 80
    entries of Old=00; shared: 4 MiB, 16,000 entries of the same core
    E8 12 34 56 (the twin's cores all differ)."""
    import random
    draw = random.Random(31)
    size_mib, fixes = {"zeros": (8, 80), "shared": (4, 16000)}[kind]
    old = os.path.join(directory, "A.exe")

    def body(n):
        if content == "random" or kind == "shared":
            return os.urandom(n)
        out = bytearray()
        while len(out) < n:
            out += os.urandom(draw.randint(1, 40)) + bytes(draw.randint(1, 40))
        return bytes(out[:n])

    write_image(old, size_mib, body)
    data = bytearray(open(old, "rb").read())
    text_end = len(data) - 0x200
    stride = (text_end - HEADERS - 0x1000) // fixes
    lines = ["[A]", f"Count={fixes}"]
    for n in range(1, fixes + 1):
        at = HEADERS + 0x800 + (n - 1) * stride
        if kind == "zeros":
            if content != "random":
                while data[at] != 0:
                    at += 1
            length = 1
        else:
            core = b"\xE8\x12\x34\x56" if content != "random" else os.urandom(4)
            data[at:at + 4] = core
            length = 4
        old_bytes = bytes(data[at:at + length])
        new_bytes = bytes(b ^ 0xFF for b in old_bytes)
        lines += [f"Addr{n}=FA:{at:08X}", f"Old{n}={old_bytes.hex(' ').upper()}",
                  f"New{n}={new_bytes.hex(' ').upper()}"]
    open(old, "wb").write(data)
    with open(os.path.join(directory, "Kestrel.ini"), "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    put_in = HEADERS + 0x400
    open(os.path.join(directory, "B.exe"), "wb").write(
        data[:put_in] + os.urandom(4096) + data[put_in:])


def offtout(x):
    return struct.pack("<q", x) if x >= 0 else struct.pack("<q", (-x) | (1 << 63))


def write_bsdiff(old_path, new_path, patch):
    """BSDIFF40 with one control entry: the whole file as a diff block. The
    diff is zero except at the changed bytes, as bsdiff makes it here."""
    old = open(old_path, "rb").read()
    new = open(new_path, "rb").read()
    assert len(old) == len(new)
    ctrl = bz2.compress(offtout(len(new)) + offtout(0) + offtout(0))
    comp = bz2.BZ2Compressor(9)
    parts = []
    step = 1 << 16
    zeros = bytes(step)
    for i in range(0, len(new), step):
        a = old[i:i + step]
        b = new[i:i + step]
        # bsdiff's diff block is (new - old) mod 256, byte by byte.
        d = zeros[:len(b)] if a == b else bytes((y - x) & 0xFF for x, y in zip(a, b))
        parts.append(comp.compress(d))
    parts.append(comp.flush())
    diff = b"".join(parts)
    extra = bz2.compress(b"")
    with open(patch, "wb") as f:
        f.write(b"BSDIFF40" + offtout(len(ctrl)) + offtout(len(diff)) + offtout(len(new)))
        f.write(ctrl + diff + extra)


def write_pair(kind, content, original, patched):
    """The pairs whose Old bytes are hard to make occur once when the
    content is fill, each with an easy twin of random content."""
    size_mib = {"module": 16, "every40": 0.25, "everyother": 16}[kind]
    size = int(size_mib * (1 << 20))

    def body(n):
        if content == "random":
            return os.urandom(n)
        if kind == "module":  # code, then 8 MiB of erased flash
            return os.urandom(n - (8 << 20)) + b"\xFF" * (8 << 20)
        return bytes(n)

    write_image(original, size_mib, body)
    data = bytearray(open(original, "rb").read())
    new = bytearray(data)
    if kind == "module":
        at = size - (4 << 20)
        new[at:at + (64 << 10)] = os.urandom(64 << 10)
    elif kind == "every40":
        for i in range(HEADERS, size - 0x200, 40):
            new[i] ^= 0x5A
    else:
        new[HEADERS + 1:size - 0x200:2] = bytes(b ^ 0x5A for b in new[HEADERS + 1:size - 0x200:2])
    open(patched, "wb").write(new)


def main():
    cmd = sys.argv[1]
    if cmd == "sections":
        write_sections(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
        return
    if cmd == "paired":
        write_paired(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6],
                     int(sys.argv[7]))
        return
    if cmd == "image":
        write_image(sys.argv[2], int(sys.argv[3]))
    elif cmd == "code":
        write_code_image(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif cmd == "db":
        write_db(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]),
                 int(sys.argv[6]) if len(sys.argv) > 6 else 0,
                 len(sys.argv) > 7 and sys.argv[7] == "bound")
    elif cmd == "hostile":
        write_hostile(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6])
    elif cmd == "counted":
        write_counted(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
    elif cmd == "expected":
        write_expected(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif cmd == "headers":
        with open(sys.argv[2], "wb") as f:
            line = b"[A64]\n"
            f.write(line * (int(float(sys.argv[3]) * 1e6) // len(line)))
    elif cmd == "pair":
        write_pair(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    elif cmd == "port":
        write_port_case(sys.argv[2], sys.argv[3], sys.argv[4])
    elif cmd == "bsdiff":
        write_bsdiff(sys.argv[2], sys.argv[3], sys.argv[4])
    elif cmd == "fill":
        write_fill(sys.argv[2], int(sys.argv[3]), sys.argv[4],
                   int(sys.argv[5], 0) if len(sys.argv) > 5 else 0xFF)
    elif cmd == "inserted":
        write_inserted(sys.argv[2], sys.argv[3], int(sys.argv[4], 0), int(sys.argv[5]),
                       sys.argv[6])
    elif cmd == "moved":
        write_moved(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5], 0),
                    sys.argv[6])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
