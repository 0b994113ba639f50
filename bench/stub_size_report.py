#!/usr/bin/env python3
"""Reads a GNU ld map of stub.exe and prints where its bytes go: the PE
sections, then the largest contributors by object or library member and
by group (our modules, zlib, libstdc++, the C runtime, libgcc), per
section. Usage: stub_size_report.py STUB.MAP STUB.EXE [TOP]"""
import collections
import os
import re
import subprocess
import sys

SECTIONS = (".text", ".data", ".rdata", ".eh_frame", ".rsrc", ".idata", ".CRT", ".tls", ".pdata")
one_line = re.compile(r"^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
name_only = re.compile(r"^ (\.\S+)\s*$")
rest = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
out_section = re.compile(r"^(\.\S+)\s")


ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
MODULE_OF = {}
for module in os.listdir(os.path.join(ROOT, "src")):
    folder = os.path.join(ROOT, "src", module)
    if os.path.isdir(folder):
        for name in os.listdir(folder):
            MODULE_OF[name] = module


def group(path):
    base = os.path.basename(path.split("(")[0])
    if base == "libstubcore.a":
        member = re.search(r"\((.*?)\.obj\)", path)
        module = MODULE_OF.get(member.group(1)) if member else None
        return "ours: src/" + module if module else "ours: other"
    if base == "objects.a":
        return "ours: stub main"
    if base == "libz.a":
        return "zlib"
    if base.startswith("libstdc++"):
        return "libstdc++"
    if base in ("libgcc.a", "libgcc_eh.a"):
        return "libgcc"
    if base in ("libmingwex.a", "libmingw32.a", "libmsvcrt.a", "libmoldname.a", "crt2.o",
                "crtbegin.o", "crtend.o"):
        return "C runtime"
    if base.endswith(".a"):
        return "system import stubs"
    return "other: " + base


def label(path):
    m = re.search(r"/src/(\w+/[\w.]+?)\.cpp\.obj", path)
    if m:
        return m.group(1) + ".cpp"
    lib = re.match(r"(.*?)\((.*)\)$", path)
    if lib:
        return os.path.basename(lib.group(1)) + "(" + lib.group(2) + ")"
    return os.path.basename(path)


def main():
    map_path, exe_path = sys.argv[1], sys.argv[2]
    top = int(sys.argv[3]) if len(sys.argv) > 3 else 25
    by_member = collections.Counter()
    by_group = collections.defaultdict(collections.Counter)
    in_map = False
    current = None
    pending = None
    with open(map_path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not in_map:
                in_map = line.startswith("Linker script and memory map")
                continue
            m = out_section.match(line)
            if m:
                current = m.group(1)
                pending = None
                continue
            m = one_line.match(line)
            size = path = None
            if m:
                size, path = int(m.group(3), 16), m.group(4)
            elif name_only.match(line):
                pending = True
                continue
            elif pending:
                r = rest.match(line)
                pending = None
                if r:
                    size, path = int(r.group(2), 16), r.group(3)
            if size is None or current not in SECTIONS or size == 0:
                continue
            by_member[(current, label(path))] += size
            by_group[group(path)][current] += size

    print("stub.exe: %d bytes" % os.path.getsize(exe_path))
    head = subprocess.run(["i686-w64-mingw32-objdump", "-h", exe_path], capture_output=True,
                          text=True).stdout
    print("sections (size in the image):")
    for line in head.splitlines():
        p = line.split()
        if len(p) >= 3 and p[0].isdigit():
            print("  %-10s %8d" % (p[1], int(p[2], 16)))

    print("\nby group (bytes of input sections, per output section):")
    cols = [s for s in SECTIONS if any(by_group[g][s] for g in by_group)]
    print("  %-24s %8s  " % ("group", "total") + " ".join("%9s" % c for c in cols))
    for g, c in sorted(by_group.items(), key=lambda kv: -sum(kv[1].values())):
        print("  %-24s %8d  " % (g, sum(c.values())) + " ".join("%9d" % c[s] for s in cols))

    print("\nlargest contributors (section, object or library member):")
    for (section, name), size in by_member.most_common(top):
        print("  %8d  %-9s %s" % (size, section, name))


if __name__ == "__main__":
    main()
