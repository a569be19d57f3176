#pragma once
// A hot-update runtime for the hand-off's tests. Images are short texts that say what the
// runtime should do with them: "throw" fails to load, "no type" has no QX.Launch, "no start"
// has no Start, "start fails" throws from Start; any other assembly starts fine.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tavelo/hot_update_runtime.h"

namespace tavelo::testing {

class FakeRuntime : public engine::HotUpdateRuntime {
public:
    std::vector<std::pair<std::string, engine::MetadataMode>> metadata;  // images loaded, in order
    std::vector<std::string> started;  // assembly images whose QX.Launch.Start ran

    int LoadMetadataForAOTAssembly(std::string_view image, engine::MetadataMode mode) override {
        if (image == "throw") {
            throw engine::RuntimeError("not a metadata image");
        }
        metadata.emplace_back(image, mode);
        return 0;
    }

    std::shared_ptr<engine::RuntimeAssembly> LoadAssembly(std::string_view image) override {
        if (image == "throw") {
            throw engine::RuntimeError("not an assembly image");
        }
        return std::make_shared<Assembly>(*this, std::string(image));
    }

private:
    struct Method : engine::RuntimeMethod {
        Method(FakeRuntime& r, std::string i) : runtime(r), image(std::move(i)) {}
        void Invoke() override {
            if (image == "start fails") {
                throw engine::RuntimeError("attempt to call a nil value");
            }
            runtime.started.push_back(image);
        }
        FakeRuntime& runtime;
        std::string image;
    };
    struct Type : engine::RuntimeType {
        Type(FakeRuntime& r, std::string i) : start(r, std::move(i)) {}
        engine::RuntimeMethod* GetMethod(const std::string& name) override {
            return name == "Start" && start.image != "no start" ? &start : nullptr;
        }
        Method start;
    };
    struct Assembly : engine::RuntimeAssembly {
        Assembly(FakeRuntime& r, std::string i) : launch(r, std::move(i)) {}
        engine::RuntimeType* GetType(const std::string& fullName) override {
            return fullName == "QX.Launch" && launch.start.image != "no type" ? &launch : nullptr;
        }
        Type launch;
    };
};

}  // namespace tavelo::testing
