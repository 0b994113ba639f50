#!/usr/bin/env python3
"""Payload folders for bench/extract_bench_stub.sh.

  extract_bench_stub_payload.py mixed DIR   ~200 MiB: 4 x 25 MiB random (does not
                                            compress), 4 x 20 MiB text (about 3:1),
                                            2,000 small files of 1..20 KiB
  extract_bench_stub_payload.py big DIR     one 1 GiB text file
  extract_bench_stub_payload.py tiny DIR    one 1 KiB file (the memory baseline)

Fixed seed: every run makes the same bytes.
"""
import os
import random
import sys

WORDS = ["setup ", "file ", "install ", "the ", "of ", "engine ", "package ", "data\r\n",
         "version ", "update ", "folder ", "window "]


def text_block(rng, size):
    out = []
    n = 0
    while n < size:
        words = rng.choices(WORDS, k=4096)
        # Numbers keep the text from compressing trivially.
        piece = "".join(w if rng.random() > 0.2 else "%d %s" % (rng.getrandbits(24), w)
                        for w in words).encode()
        out.append(piece)
        n += len(piece)
    return b"".join(out)[:size]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    kind, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(0x5EED)
    mib = 1 << 20
    if kind == "mixed":
        for i in range(4):
            write(os.path.join(folder, "random%d.cab" % i), rng.randbytes(25 * mib))
        for i in range(4):
            write(os.path.join(folder, "text%d.dat" % i), text_block(rng, 20 * mib))
        for i in range(2000):
            size = 1024 + rng.randrange(19456)
            data = text_block(rng, size) if i % 4 else rng.randbytes(size)
            write(os.path.join(folder, "small%04d.txt" % i), data)
    elif kind == "big":
        # 4 MiB blocks of text: repeats lie far outside zlib's 32 KiB window,
        # so the file packs like text.
        blocks = [text_block(rng, 4 * mib) for _ in range(4)]
        with open(os.path.join(folder, "big.bin"), "wb") as f:
            for i in range(256):
                f.write(blocks[i % 4])
    elif kind == "tiny":
        write(os.path.join(folder, "tiny.txt"), text_block(rng, 1024))
    else:
        sys.exit("unknown kind " + kind)


if __name__ == "__main__":
    main()
