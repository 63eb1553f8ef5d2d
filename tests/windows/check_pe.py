#!/usr/bin/env python3
"""Checks a cross-built Windows deliverable: its exports, imports and resources.

    check_pe.py exports  FILE NAME...        exactly these names are exported
    check_pe.py imports  FILE                only Windows system libraries are imported
    check_pe.py version  FILE [absent]       the version block of the stand-alone program and the VST3
    check_pe.py icons    FILE present|absent the two icon groups IDI_ICON1 and IDI_ICON2
    check_pe.py manifest FILE program|library the manifest, as resource 1 or 2

Exports and imports are read through the cross toolchain's objdump, resources straight
from the file. Prints what it found and exits 1 on the first mismatch.
"""

import re
import struct
import subprocess
import sys

OBJDUMP = "x86_64-w64-mingw32-objdump"

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

PRODUCT = "Harrowmere Looper Demo"
EXPECTED_STRINGS = {
    "CompanyName": "Harrowmere",
    "FileDescription": PRODUCT,
    "FileVersion": "0.0.1",
    "ProductName": PRODUCT,
    "ProductVersion": "0.0.1",
}

# DLLs every Windows installation has; anything else would have to ship beside the file.
SYSTEM_DLLS = {
    "advapi32.dll", "comdlg32.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll",
    "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "version.dll", "wininet.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll", "opengl32.dll",
    "d2d1.dll", "d3d11.dll", "dwrite.dll", "dcomp.dll", "rpcrt4.dll",
    "comctl32.dll", "setupapi.dll", "crypt32.dll", "bcrypt.dll", "ntdll.dll",
}


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def objdump(path):
    return subprocess.run([OBJDUMP, "-p", path], check=True, capture_output=True, text=True).stdout


def exported_names(path):
    text = objdump(path)
    match = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\s+\[\s*\d+\] \S+\n)*)", text)
    if not match:
        return []
    return re.findall(r"\] (\S+)", match.group(1))


def imported_dlls(path):
    return re.findall(r"DLL Name: (\S+)", objdump(path))


class PeImage:
    """The sections and the resource tree of a PE32+ image."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        expect(d[:2] == b"MZ", "not a Windows image")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        expect(d[pe:pe + 4] == b"PE\0\0", "no PE signature")
        sections = struct.unpack_from("<H", d, pe + 6)[0]
        optional_size = struct.unpack_from("<H", d, pe + 20)[0]
        optional = pe + 24
        expect(struct.unpack_from("<H", d, optional)[0] == 0x20B, "not a 64-bit image")
        self.resource_rva, self.resource_size = struct.unpack_from("<II", d, optional + 112 + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<IIII", d, table + 40 * i + 8)
            self.sections.append((vaddr, max(vsize, raw_size), raw_ptr))

    def offset(self, rva):
        for vaddr, size, raw in self.sections:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise Failure(f"address {rva:#x} lies in no section")

    def resources(self):
        """{type: {name or id: bytes}} of the first language of each entry."""
        if self.resource_rva == 0:
            return {}
        base = self.offset(self.resource_rva)
        d = self.data

        def entries(directory):
            named, ids = struct.unpack_from("<HH", d, base + directory + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", d, base + directory + 16 + 8 * i)
                if name & 0x80000000:
                    length = struct.unpack_from("<H", d, base + (name & 0x7FFFFFFF))[0]
                    start = base + (name & 0x7FFFFFFF) + 2
                    key = d[start:start + 2 * length].decode("utf-16-le")
                else:
                    key = name
                yield key, target

        def leaf(target):
            while target & 0x80000000:
                target = next(entries(target & 0x7FFFFFFF))[1]
            rva, size = struct.unpack_from("<II", d, base + target)
            start = self.offset(rva)
            return d[start:start + size]

        tree = {}
        for kind, target in entries(0):
            tree[kind] = {name: leaf(sub) for name, sub in entries(target & 0x7FFFFFFF)}
        return tree


def parse_version_node(block, pos=0):
    """One node of a version resource: (key, value, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", block, pos)
    end = pos + length
    key_end = pos + 6
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[pos + 6:key_end].decode("utf-16-le")
    cursor = (key_end + 2 + 3) & ~3
    if kind == 1:
        raw = block[cursor:cursor + 2 * value_length]
        value = raw.decode("utf-16-le").rstrip("\0")
        cursor += 2 * value_length
    else:
        value = block[cursor:cursor + value_length]
        cursor += value_length
    children = []
    cursor = (cursor + 3) & ~3
    while cursor < end:
        child, cursor = parse_version_node(block, cursor)
        children.append(child)
        cursor = (cursor + 3) & ~3
    return (key, value, children), end


def check_version(path, wanted="present"):
    versions = PeImage(path).resources().get(RT_VERSION, {})
    if wanted == "absent":
        expect(not versions, "the file carries a version block")
        return
    expect(list(versions) == [1], f"expected one version block (id 1), found {list(versions)}")
    (key, fixed, children), _ = parse_version_node(versions[1])
    expect(key == "VS_VERSION_INFO", f"version block key is {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    expect(signature == 0xFEEF04BD, "fixed version information has a wrong signature")

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    print("fixed file version", dotted(file_ms, file_ls), "product version", dotted(product_ms, product_ls))
    expect(dotted(file_ms, file_ls) == "0.0.1.0", "fixed file version is not 0.0.1.0")
    expect(dotted(product_ms, product_ls) == "0.0.0.0", "fixed product version is not 0.0.0.0")

    by_key = {child[0]: child for child in children}
    expect("StringFileInfo" in by_key and "VarFileInfo" in by_key, f"blocks are {list(by_key)}")
    tables = by_key["StringFileInfo"][2]
    expect([t[0].upper() for t in tables] == ["040904E4"],
           f"string tables are {[t[0] for t in tables]}, expected US English, code page 1252")
    strings = {name: value for name, value, _ in tables[0][2]}
    print("strings", strings)
    expect(strings == EXPECTED_STRINGS, f"strings differ from {EXPECTED_STRINGS}")
    translation = by_key["VarFileInfo"][2][0]
    expect(translation[0] == "Translation" and struct.unpack("<HH", translation[1]) == (0x409, 1252),
           "translation is not US English, code page 1252")


def check_icons(path, wanted):
    resources = PeImage(path).resources()
    groups = resources.get(RT_GROUP_ICON, {})
    print("icon groups", sorted(map(str, groups)))
    if wanted == "absent":
        expect(not groups and not resources.get(RT_ICON), "the file carries icons")
        return
    expect(sorted(map(str, groups)) == ["IDI_ICON1", "IDI_ICON2"], "expected the groups IDI_ICON1 and IDI_ICON2")
    images = resources.get(RT_ICON, {})
    for name, group in groups.items():
        _, kind, count = struct.unpack_from("<HHH", group)
        expect(kind == 1, f"{name} is not an icon group")
        seen = []
        for i in range(count):
            width, height, _, _, _, bits, size, image_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            side = width or 256
            image = images.get(image_id)
            expect(image is not None and len(image) == size, f"{name}: image {image_id} missing or of wrong size")
            if side == 256:
                expect(image[:8] == b"\x89PNG\r\n\x1a\n", f"{name}: the 256 pixel image is not a PNG")
                png_width, png_height = struct.unpack_from(">II", image, 16)
                expect((png_width, png_height) == (256, 256), f"{name}: PNG is {png_width}x{png_height}")
                seen.append((256, "png"))
            else:
                header, bmp_width, bmp_height, _, bmp_bits = struct.unpack_from("<IiiHH", image)
                expect(header == 40 and bmp_width == side and bmp_height == 2 * side,
                       f"{name}: the {side} pixel image is not a bitmap of that size")
                expect(bits == 32 and bmp_bits == 32, f"{name}: the {side} pixel image is not 32-bit")
                seen.append((side, "32-bit"))
        print(name, seen)
        expect(sorted(seen) == [(16, "32-bit"), (32, "32-bit"), (48, "32-bit"), (256, "png")],
               f"{name} holds {seen}")


def check_manifest(path, kind):
    manifests = PeImage(path).resources().get(RT_MANIFEST, {})
    wanted = 1 if kind == "program" else 2
    expect(list(manifests) == [wanted], f"manifest resources {list(manifests)}, expected [{wanted}]")
    text = manifests[wanted].decode("utf-8")
    expect(re.search(r'requestedExecutionLevel\s+level="asInvoker"', text), "no invoker execution level")
    expect(re.search(r'name="Microsoft\.Windows\.Common-Controls"\s+version="6\.0\.0\.0"', text),
           "no dependency on version 6 of the common controls")


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, path, rest = argv[1], argv[2], argv[3:]
    try:
        if command == "exports":
            names = exported_names(path)
            print("exports", names)
            expect(sorted(names) == sorted(rest), f"expected exactly {sorted(rest)}")
        elif command == "imports":
            dlls = imported_dlls(path)
            print("imports", dlls)
            foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS]
            expect(dlls and not foreign, f"imports libraries that Windows does not have: {foreign}")
        elif command == "version":
            check_version(path, *rest)
        elif command == "icons":
            check_icons(path, rest[0])
        elif command == "manifest":
            check_manifest(path, rest[0])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except Failure as failure:
        print("FAILED:", failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
