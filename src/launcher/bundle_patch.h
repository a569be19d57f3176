#pragma once
// BundlePatch: a patch that turns one content of a bundle into another. A patch is one zstd frame
// of the new content compressed with the old content as its prefix (long-distance matching on,
// a window that spans both), so what the two share costs a few bytes of match and only the
// changes travel. Making and applying both map their inputs rather than read them into memory,
// and write what they make with ordinary writes, so that a full disk is an error and never a
// signal: applying to a bundle of any size keeps the process's own memory at the decoder's
// context and a MiB of the result, whatever the size of the bundle. Making a patch at the
// highest levels takes more (see Make).
//
// Both are blocking calls for any thread; they touch nothing but the files they are given.
#include <cstdint>
#include <string>

namespace tavelo {

class BundlePatch {
public:
    // The levels a patch can be made at, zstd's from the fastest to the smallest patch; Apply
    // takes a patch of any level alike. A patch is made once per release and downloaded by
    // every player, so the default is the smallest (bench/README.md has the table of size
    // against the time to make it).
    static constexpr int kMinLevel = 1;
    static constexpr int kMaxLevel = 19;
    static constexpr int kDefaultLevel = 19;

    // Writes to `patchPath` (replaced whole) the patch from the file `oldPath` to the file
    // `newPath` at `level` and returns its size in bytes. Up to level 15 it is made on the
    // calling thread, holding the two files mapped and zstd's tables (bounded, whatever the
    // sizes); from level 16 on by a worker thread of zstd's, which also holds a copy of both
    // contents. Throws std::invalid_argument for a level outside kMinLevel to
    // kMaxLevel, std::system_error with the system's error when a file cannot be read or
    // written (ENOSPC for a full disk), std::runtime_error when the two together are beyond
    // what one patch can span (2 GiB).
    static std::uint64_t Make(const std::string& oldPath, const std::string& newPath,
                              const std::string& patchPath, int level = kDefaultLevel);

    // Applies the patch `patchPath` to the file `oldPath`, writing the result of
    // `expectedSize` bytes to `outPath` (made or replaced in place, then flushed to disk; the
    // caller renames it once checked). A patch that declares a result of another size is
    // refused before anything is written, so no more than `expectedSize` bytes ever are. Throws
    // std::system_error with the system's error when a file cannot be read or written (ENOSPC
    // for a full disk), std::runtime_error saying why when the patch is damaged, was made
    // against other old content (which the decoder notices only when the result's checksum
    // fails), or gives a result of another size; `outPath` may then hold anything and is the
    // caller's to remove.
    static void Apply(const std::string& oldPath, const std::string& patchPath,
                      const std::string& outPath, std::uint64_t expectedSize);
};

}  // namespace tavelo
