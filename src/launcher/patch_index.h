#pragma once
// PatchIndex: the list of patches that a release offers beside its manifest, in
// "patches.index" (signed, when releases are signed, by "patches.index.sig" as the manifest is).
// A patch turns one earlier content of a bundle, known by its SHA-1, into the release's content
// of that bundle.
//
// The file is text: the line "tavelo patch index 1", then one ":"-separated line per patch
//     <bundle name>:<SHA-1 of the old content>:<patch file>:<patch size>:<patch SHA-1>:<SHA-1 of
//     the result>
// digests as 40 upper-case hexadecimal digits, as the manifest writes them; the patch file lies
// beside the index. Nothing here is trusted: whatever a patch gives is checked against the
// manifest before it is used.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

class PatchIndex {
public:
    static constexpr const char* kFileName = "patches.index";
    static constexpr const char* kSignatureName = "patches.index.sig";

    struct Entry {
        std::string name;       // the bundle
        std::string oldDigest;  // the content it applies to
        std::string file;       // the patch's file name beside the index
        std::int64_t size = 0;  // the patch file's size in bytes
        std::string digest;     // the patch file's SHA-1
        std::string newDigest;  // what the result's SHA-1 must be
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The index's text for `entries`, in their order.
    static std::string Format(const std::vector<Entry>& entries);
    // The entries of index text `text`, or nothing when its first line is not the header. A
    // line that is not a patch line (six fields, plain file names, digests of 40 hexadecimal
    // digits, a size above 0) is skipped with an error line in the log.
    static std::optional<PatchIndex> Parse(std::string_view text);

    // The patch for bundle `name` whose old content has SHA-1 `oldDigest` and whose result is
    // `newDigest`, or nullptr.
    const Entry* Find(std::string_view name, std::string_view oldDigest,
                      std::string_view newDigest) const;
    // Sorted by bundle name.
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

}  // namespace tavelo
