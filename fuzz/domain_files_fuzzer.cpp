// The two domain files of the persistent data folder, "UpdateNames.txt" and the text after the
// input's first NUL byte as "UpdateNames2.txt", read by a new domain manager as a launch reads
// them, then every domain of the list taken in turn.
#include <fstream>
#include <string>

#include "domains/domain_name_mgr.h"
#include "fuzz_targets.h"
#include "support/test_player.h"

namespace tavelo::fuzz {
namespace {

void Write(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void DomainFiles(std::string_view input) {
    static testing::TestPlayer test;
    for (const auto& [key, value] : test.settings().All()) {
        test.settings().DeleteKey(key);
    }
    const std::size_t split = input.find('\0');
    // Written without the launcher's flush to the disk, which would make every run take
    // milliseconds.
    Write(test.Path("UpdateNames.txt"), input.substr(0, split));
    Write(test.Path("UpdateNames2.txt"),
          split == std::string_view::npos ? "" : input.substr(split + 1));

    engine::SceneObject& object = test.player().CreateObject("DomainNameMgr");
    DomainNameMgr& mgr = object.AddComponent<DomainNameMgr>([](int) { return 0; });
    // The list is the files' lines and the built-in domains, so this ends.
    do {
        mgr.CheckVersionUrl();
    } while (mgr.UpdateCurDoainName());
    test.player().Destroy(object);
    test.Step();
}

}  // namespace tavelo::fuzz
