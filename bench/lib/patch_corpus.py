#!/usr/bin/env python3
"""Writes a pair of bundle contents for the patch benchmarks: OLD, and NEW made from it by
scattered edits, insertions and deletions that change PERCENT of its bytes.

    patch_corpus.py OLD NEW MIB KIND PERCENT SEED

KIND "compressible" is text of game data (names, numbers, keys; zstd takes it to about a
quarter), "incompressible" random bytes (as packed textures and audio are)."""
import random
import sys

WORDS = (b"player table chips blind raise fold call check river turn flop seat dealer pot "
         b"card suit spade heart club diamond ace king queen jack level score avatar frame "
         b"sprite atlas anim idle win lose bonus daily reward shop item price gold gem").split()


def content(rng, size, kind):
    if kind == "incompressible":
        # In pieces: one call takes at most 2**31 bits.
        return b"".join(rng.randbytes(min(size - at, 1 << 24)) for at in range(0, size, 1 << 24))
    out = bytearray()
    while len(out) < size:
        words = rng.choices(WORDS, k=4096)
        numbers = [str(rng.randrange(100000)).encode() for _ in range(1024)]
        for i in range(1024):
            out += b'{"%s":%s,"%s":"%s %s"},\n' % (words[4 * i], numbers[i], words[4 * i + 1],
                                                  words[4 * i + 2], words[4 * i + 3])
    return bytes(out[:size])


def main():
    old_path, new_path, mib, kind, percent, seed = sys.argv[1:]
    rng = random.Random(int(seed))
    size = int(float(mib) * 1024 * 1024)
    old = content(rng, size, kind)
    changed = int(size * float(percent) / 100)
    # Edits of 1 to 4 KiB at sorted random places, each a replacement, an insertion or a
    # deletion, until PERCENT of the bytes are touched.
    edits = []
    while changed > 0:
        length = min(changed, rng.randint(1024, 4096))
        edits.append((rng.randrange(size), length, rng.choice("rid")))
        changed -= length
    edits.sort()
    pieces, at = [], 0
    for place, length, kind_of_edit in edits:
        if place < at:
            continue
        pieces.append(old[at:place])
        if kind_of_edit == "r":
            pieces.append(content(rng, length, kind))
            at = place + length
        elif kind_of_edit == "i":
            pieces.append(content(rng, length, kind))
            at = place
        else:
            at = place + length
    pieces.append(old[at:])
    with open(old_path, "wb") as f:
        f.write(old)
    with open(new_path, "wb") as f:
        f.write(b"".join(pieces))


main()
