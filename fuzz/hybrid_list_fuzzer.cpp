// The metadata list "Bundles/hybrid.bundle" as the hand-off reads it. The persistent folder
// holds two bundles in "Bundles" and two outside it: whatever the list names, only images of
// bundles in "Bundles" reach the runtime.
#include <memory>
#include <set>
#include <string>

#include "fuzz_targets.h"
#include "launcher/open_movie.h"
#include "support/launcher_harness.h"
#include "tavelo/hot_update_runtime.h"

namespace tavelo::fuzz {
namespace {

const std::set<std::string, std::less<>> kImages = {"image a", "image b"};

class CheckingRuntime : public engine::HotUpdateRuntime {
public:
    int LoadMetadataForAOTAssembly(std::string_view image, engine::MetadataMode) override {
        Require(kImages.contains(image), "a metadata image from outside Bundles was loaded");
        return 0;
    }
    std::shared_ptr<engine::RuntimeAssembly> LoadAssembly(std::string_view) override {
        throw engine::RuntimeError("no assemblies here");
    }
};

testing::LauncherHarness& BuiltHarness(CheckingRuntime& runtime) {
    static testing::LauncherHarness harness({.runtime = &runtime});
    harness.WriteData("Bundles/a.bundle", "image a");
    harness.WriteData("Bundles/b.bundle", "image b");
    harness.WriteData("b.bundle", "outside Bundles");
    harness.WriteData("a.bundle", "outside Bundles");
    harness.Build();
    return harness;
}

}  // namespace

void HybridList(std::string_view input) {
    static CheckingRuntime runtime;
    static testing::LauncherHarness& harness = BuiltHarness(runtime);
    harness.WriteData("Bundles/hybrid.bundle", input);
    harness.movie().LoadMetadataForAOTAssemblies();
}

}  // namespace tavelo::fuzz
