// A content server's patch index: every patch read from any text names a plain bundle and a
// plain patch file beside the index, and what is read reads the same once written again.
#include "fuzz_targets.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/patch_index.h"

namespace tavelo::fuzz {

void PatchIndex(std::string_view input) {
    const std::optional<tavelo::PatchIndex> index = tavelo::PatchIndex::Parse(input);
    if (!index) {
        return;
    }
    for (const tavelo::PatchIndex::Entry& entry : index->entries()) {
        Require(qx::IsPlainFileName(entry.name) && qx::IsPlainFileName(entry.file),
                "a patch names a path");
        Require(entry.size > 0, "a patch of no bytes");
    }
    const std::optional<tavelo::PatchIndex> again =
        tavelo::PatchIndex::Parse(tavelo::PatchIndex::Format(index->entries()));
    Require(again && again->entries() == index->entries(),
            "the index reads otherwise once written");
}

}  // namespace tavelo::fuzz
