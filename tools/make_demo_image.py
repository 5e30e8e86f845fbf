#!/usr/bin/env python3
"""Writes examples/DEMO01.exe: a small PE32 console image with a .text and a
.data section, shaped like a BIOS updater whose checks the example database
patches. It is a valid image for objdump and loaders; it is not meant to run."""
import struct
import sys

IMAGE_BASE = 0x400000
FILE_ALIGN = 0x200

# .text at RVA 0x1000: check the AC-power flag and the battery level, then
# flash. The "jz" at VA 0x401007 is what the first example fix turns into "jmp".
text = bytes([
    0x80, 0x3D, 0x00, 0x20, 0x40, 0x00, 0x00,  # cmp byte [0x402000], 0
    0x74, 0x0C,                                # jz  refuse
    0x80, 0x3D, 0x01, 0x20, 0x40, 0x00, 0x19,  # cmp byte [0x402001], 25
    0x72, 0x03,                                # jb  refuse
    0x31, 0xC0,                                # xor eax, eax
    0xC3,                                      # ret
    0xB8, 0x01, 0x00, 0x00, 0x00,              # refuse: mov eax, 1
    0xC3,                                      # ret
])
# .data at RVA 0x2000: flags; the byte at file offset 0x410 is the
# "boot block writable" switch that the second example fix sets.
data = bytearray(0x20)
data[0x00] = 0x01
data[0x01] = 0x50
data[0x10] = 0x00
data[0x11:0x1A] = b"DEMO01 v1"


def pad(b, n=FILE_ALIGN):
    return bytes(b) + b"\0" * (-len(b) % n)


dos = bytearray(0x80)
dos[0:2] = b"MZ"
struct.pack_into("<I", dos, 60, 0x80)

file_header = struct.pack("<HHIIIHH", 0x14C, 2, 0, 0, 0, 224, 0x0102)
opt = bytearray(224)
struct.pack_into("<HBBIIIIII", opt, 0, 0x10B, 1, 0, FILE_ALIGN, FILE_ALIGN, 0,
                 0x1000, 0x1000, 0x2000)
struct.pack_into("<III", opt, 28, IMAGE_BASE, 0x1000, FILE_ALIGN)
struct.pack_into("<HHHHHH", opt, 40, 4, 0, 0, 0, 4, 0)
struct.pack_into("<IIII", opt, 56, 0x3000, 0x200, 0, 3)  # SizeOfImage..Subsystem
struct.pack_into("<IIIIII", opt, 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)


def section(name, vsize, va, raw_size, raw_ptr, flags):
    return struct.pack("<8sIIIIIIHHI", name, vsize, va, raw_size, raw_ptr,
                       0, 0, 0, 0, flags)


sections = (section(b".text", len(text), 0x1000, FILE_ALIGN, 0x200, 0x60000020) +
            section(b".data", len(data), 0x2000, FILE_ALIGN, 0x400, 0xC0000040))
headers = pad(bytes(dos) + b"PE\0\0" + file_header + bytes(opt) + sections)
image = headers + pad(text) + pad(data)
with open(sys.argv[1] if len(sys.argv) > 1 else "examples/DEMO01.exe", "wb") as f:
    f.write(image)
