// PatchIndex: the text form of a release's patch list.
#include "launcher/patch_index.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"
#include "engine/log.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/open_movie_internal.h"

namespace tavelo {
namespace {

// Writes and reads the patch list as text, and finds the patch that leads from one content of a
// bundle to another. Parse drops bad lines and sorts the rest by bundle name, and Find relies on
// that order for its binary search. Format writes its entries unchecked, in the order given.
constexpr std::string_view kHeader = "tavelo patch index 1";

// Lower-case digits fail: Find compares digests as plain text, so one spelling has to hold
// throughout.
bool IsDigest(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isdigit(c) || (c >= 'A' && c <= 'F');
           });
}

bool IsName(std::string_view text) {
    return text.size() <= qx::kMaxBundleNameBytes && qx::IsPlainFileName(text);
}

}  // namespace

std::string PatchIndex::Format(const std::vector<Entry>& entries) {
    std::string text = std::string(kHeader) + "\n";
    for (const Entry& e : entries) {
        text += e.name + ":" + e.oldDigest + ":" + e.file + ":" + std::to_string(e.size) + ":" +
                e.digest + ":" + e.newDigest + "\n";
    }
    return text;
}

std::optional<PatchIndex> PatchIndex::Parse(std::string_view text) {
    const std::vector<std::string_view> lines = SplitLines(text);
    if (lines.empty() || lines.front() != kHeader) {
        return std::nullopt;
    }
    PatchIndex index;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            continue;
        }
        const std::vector<std::string_view> f = SplitText(lines[i], ':');
        // The field count guards f[3] here and, through an empty `size`, the indexing of f[0] to
        // f[5] below.
        const std::optional<std::int64_t> size =
            f.size() == 6 ? ParseDecimal<std::int64_t>(f[3]) : std::nullopt;
        if (!size || *size <= 0 || !IsName(f[0]) || !IsDigest(f[1]) || !IsName(f[2]) ||
            !IsDigest(f[4]) || !IsDigest(f[5])) {
            engine::Log::Error("content: " + std::string(kFileName) + " line " +
                               std::to_string(i + 1) +
                               " is not a patch line: " + launcher::Printable(lines[i]));
            continue;
        }
        index.entries_.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2]), *size,
                                  std::string(f[4]), std::string(f[5])});
    }
    // Sorted by bundle name, so that finding one costs a search rather than a scan.
    std::stable_sort(index.entries_.begin(), index.entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return index;
}

const PatchIndex::Entry* PatchIndex::Find(std::string_view name, std::string_view oldDigest,
                                          std::string_view newDigest) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    // One bundle may have several patches, one for each old content, so the walk goes on until the
    // name changes. Of two entries with the same name and digests the earlier line wins, as the
    // sort is stable.
    for (; it != entries_.end() && it->name == name; ++it) {
        if (it->oldDigest == oldDigest && it->newDigest == newDigest) {
            // Points into entries_, so it is valid only as long as this index is.
            return &*it;
        }
    }
    return nullptr;
}

}  // namespace tavelo
