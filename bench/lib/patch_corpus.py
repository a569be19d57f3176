#!/usr/bin/env python3
"""Writes a pair of bundle contents for the patch benchmarks: OLD, and NEW made from it by one
kind of change.

    patch_corpus.py OLD NEW MIB KIND PERCENT SEED [CHANGE]

KIND "compressible" is text of game data (names, numbers, keys; zstd takes it to about a
quarter), "incompressible" random bytes (as packed textures and audio are), "mixed" pieces of
64 KiB to 1 MiB of the two and of integer tables (32-bit rows that grow by small steps, as
packed level and price tables do), a third of the bytes each.

CHANGE (default "scattered") is what turns OLD into NEW:
  scattered  edits of 1 to 4 KiB at random places, a third each replacements, insertions and
             deletions, until PERCENT of the bytes are touched
  inserted   one block of PERCENT of the size inserted at a random place
  shift      one byte inserted at the start, so that every byte moves (PERCENT unused)
  rewritten  blocks of 64 KiB at random places replaced until PERCENT of the bytes are new
  appended   PERCENT of the size appended at the end"""
import array
import itertools
import random
import sys

WORDS = (b"player table chips blind raise fold call check river turn flop seat dealer pot "
         b"card suit spade heart club diamond ace king queen jack level score avatar frame "
         b"sprite atlas anim idle win lose bonus daily reward shop item price gold gem").split()


def text(rng, size):
    out = bytearray()
    while len(out) < size:
        words = rng.choices(WORDS, k=4096)
        numbers = [str(rng.randrange(100000)).encode() for _ in range(1024)]
        for i in range(1024):
            out += b'{"%s":%s,"%s":"%s %s"},\n' % (words[4 * i], numbers[i], words[4 * i + 1],
                                                  words[4 * i + 2], words[4 * i + 3])
    return bytes(out[:size])


def random_bytes(rng, size):
    # In pieces: one call takes at most 2**31 bits.
    return b"".join(rng.randbytes(min(size - at, 1 << 24)) for at in range(0, size, 1 << 24))


def table(rng, size):
    rows = array.array("i", itertools.accumulate(rng.choices(range(16), k=size // 4 + 1),
                                                 initial=rng.randrange(1 << 20)))
    return rows.tobytes()[:size]


def content(rng, size, kind):
    if kind == "incompressible":
        return random_bytes(rng, size)
    if kind == "compressible":
        return text(rng, size)
    # A change's few KiB are of any of the three, not always of the first.
    pieces, left = [], size
    makers = itertools.islice(itertools.cycle((text, random_bytes, table)), rng.randrange(3), None)
    while left > 0:
        length = min(left, rng.randint(64 * 1024, 1024 * 1024))
        pieces.append(next(makers)(rng, length))
        left -= length
    return b"".join(pieces)


def scattered(rng, old, changed, kind):
    edits = []
    while changed > 0:
        length = min(changed, rng.randint(1024, 4096))
        edits.append((rng.randrange(len(old)), length, rng.choice("rid")))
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
    return b"".join(pieces)


def rewritten(rng, old, changed, kind):
    block = 64 * 1024
    places = sorted(rng.sample(range(len(old) // block), max(1, changed // block)))
    pieces, at = [], 0
    for place in places:
        pieces += [old[at:place * block], content(rng, block, kind)]
        at = (place + 1) * block
    pieces.append(old[at:])
    return b"".join(pieces)


def main():
    old_path, new_path, mib, kind, percent, seed = sys.argv[1:7]
    change = sys.argv[7] if len(sys.argv) > 7 else "scattered"
    rng = random.Random(int(seed))
    size = int(float(mib) * 1024 * 1024)
    old = content(rng, size, kind)
    changed = int(size * float(percent) / 100)
    if change == "scattered":
        new = scattered(rng, old, changed, kind)
    elif change == "inserted":
        place = rng.randrange(size)
        new = old[:place] + content(rng, changed, kind) + old[place:]
    elif change == "shift":
        new = b"\x00" + old
    elif change == "rewritten":
        new = rewritten(rng, old, changed, kind)
    elif change == "appended":
        new = old + content(rng, changed, kind)
    else:
        sys.exit(f"patch_corpus.py: unknown change {change}")
    with open(old_path, "wb") as f:
        f.write(old)
    with open(new_path, "wb") as f:
        f.write(new)


main()
