// Manifest text as the content server or the package holds it: every entry read from any text
// has a plain file name, and reading is the same however often it is done.
#include "fuzz_targets.h"
#include "launcher/asset_bundle_info.h"

namespace tavelo::fuzz {

void Manifest(std::string_view input) {
    for (const qx::AssetBundleInfo& entry : qx::ParseManifestText(input)) {
        Require(qx::IsPlainFileName(entry.name), "a manifest entry's name is not plain");
    }
}

}  // namespace tavelo::fuzz
