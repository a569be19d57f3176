// The version record through the launcher: every domain's version service answers the input,
// and the launcher scene runs for at most a minute of frames, each box it shows confirmed, up to
// the hand-off or its quit.
#include <string>

#include "fuzz_targets.h"
#include "launcher/open_movie.h"
#include "support/fakes.h"
#include "support/launcher_harness.h"

namespace tavelo::fuzz {

void VersionRecord(std::string_view input) {
    constexpr int kMaxFrames = 600;
    constexpr double kFrameSeconds = 0.1;

    testing::LauncherHarness harness;
    const auto& domains = harness.test().config().domains;
    for (const auto* set : {&domains.primary, &domains.overseas}) {
        for (const std::string& domain : *set) {
            harness.http().On(harness.VersionUrl(domain),
                              testing::FakeHttpClient::Ok(std::string(input)));
        }
    }
    OpenMovie& movie = harness.Build();
    for (int frame = 0; frame < kMaxFrames; ++frame) {
        if (harness.player().quitRequested() || movie.handedOff()) {
            return;
        }
        if (movie.goMessageBox->activeSelf()) {
            movie.OnClickConfirm();
        }
        harness.test().Step(kFrameSeconds);
    }
}

}  // namespace tavelo::fuzz
