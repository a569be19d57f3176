// OpenMovie: the hand-off, which loads the metadata images and the game assembly into the
// hot-update runtime and invokes the game's entry point.
#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/settings_keys.h"
#include "common/utility.h"
#include "engine/clock.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/trace.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/open_movie.h"
#include "launcher/open_movie_internal.h"
#include "tavelo/files.h"
#include "tavelo/hot_update_runtime.h"
#include "tavelo/settings_store.h"

namespace tavelo {
namespace {

using engine::Log;
using namespace launcher;

constexpr const char* kGameAssembly = "hybridscripts";
// The bundle whose text names the metadata images.
constexpr const char* kMetadataList = "hybrid";

// The game assembly's file as the log and the player's line name it.
std::string GameAssemblyFile() { return std::string("Bundles/") + kGameAssembly + ".bundle"; }

// The runtime names the game assembly's source "assembly" in its errors ("assembly:4: attempt
// to call a nil value"); the person who reads the error looks for the bundle's file.
std::string NameGameAssembly(const std::string& error) {
    static constexpr std::string_view kChunk = "assembly:";
    std::string named;
    std::size_t from = 0;
    for (std::size_t at = error.find(kChunk); at != std::string::npos;
         at = error.find(kChunk, at + kChunk.size())) {
        const bool wordStart = at == 0 || std::isspace(static_cast<unsigned char>(error[at - 1])) ||
                               error[at - 1] == '(' || error[at - 1] == '[';
        const bool lineFollows =
            at + kChunk.size() < error.size() &&
            std::isdigit(static_cast<unsigned char>(error[at + kChunk.size()]));
        if (wordStart && lineFollows) {
            named += error.substr(from, at - from) + GameAssemblyFile() + ":";
            from = at + kChunk.size();
        }
    }
    return named + error.substr(from);
}

std::string Sha1Hex(const std::string& bytes) {
    std::istringstream in(bytes);
    return qx::Utility::ByteArrayToHexString(qx::Utility::HashData(in, "sha1"));
}

}  // namespace

engine::Task OpenMovie::HandOffAfterCopies(int frameEnds, std::optional<BundleList> installed) {
    // The frame ends that the flow leaves the copies it started before the hand-off: three
    // after the manifest comparison, five after the installation of the packaged content, none
    // after the downloads. These are the only frames it waits here.
    for (int i = 0; i < frameEnds; ++i) {
        co_await engine::EndOfFrame();
    }
    // The game assembly may be among the copies: it is read only once none is in flight.
    co_await engine::WaitUntil([this] { return !IsTaskRunning(kCopyTask); });
    Content().Settle(resumable_);
    resumable_.clear();
    installed_ = std::move(installed);
    StartGame();
}

// Downloaded code runs only as the installed manifest lists it: when the manifest that the flow
// installed or found installed has an entry of that name, the bytes read must have that entry's
// SHA-1. The entries are those the flow parsed; the file is read only when it parsed none. Throws
// with the reason when the name is not a plain file name, the file cannot be read or the digest
// differs.
std::string OpenMovie::ReadCheckedBundle(const std::string& name) {
    const std::string shown = "Bundles/" + Printable(name) + ".bundle";
    if (!qx::IsPlainFileName(name)) {
        throw std::runtime_error("refused " + shown + ": not a plain file name");
    }
    std::optional<std::string> bytes = engine::Files::ReadAll(Content().Bundle(name));
    if (!bytes) {
        throw std::runtime_error("cannot read " + shown + ": it is missing or unreadable");
    }
    if (!installed_) {
        installed_ =
            qx::ParseManifestText(engine::Files::ReadAll(Content().Manifest()).value_or(""));
    }
    const auto entry = std::find_if(installed_->begin(), installed_->end(),
                                    [&](const qx::AssetBundleInfo& e) { return e.name == name; });
    if (entry != installed_->end()) {
        const std::string digest = Sha1Hex(*bytes);
        if (digest != entry->md5) {
            throw std::runtime_error("refused " + shown + ": its SHA-1 " + digest +
                                     " is not the manifest's " + Printable(entry->md5));
        }
    }
    return std::move(*bytes);
}

void OpenMovie::LoadMetadataForAOTAssemblies() {
    const std::optional<std::string> list =
        engine::Files::ReadText(Content().Bundle(kMetadataList));
    if (!list || list->empty()) {
        return;
    }
    // Names are separated by single colons only; empty pieces are skipped and nothing is
    // trimmed, so a line break at the end belongs to the last name (which is then refused).
    std::size_t start = 0;
    while (start <= list->size()) {
        std::size_t end = std::min(list->find(':', start), list->size());
        const std::string name = list->substr(start, end - start);
        start = end + 1;
        if (name.empty()) {
            continue;
        }
        try {
            player().runtime().LoadMetadataForAOTAssembly(ReadCheckedBundle(name),
                                                          engine::MetadataMode::SuperSet);
        } catch (const std::exception& e) {
            Log::Error(e.what());
        }
    }
}

void OpenMovie::StartGame() {
    engine::TraceSpan span("hand-off");
    const std::string onTrial = trial_->OnTrial(InstalledContentVersion());
    if (!onTrial.empty()) {
        // Stored before the game runs: a run that ends before the confirmation leaves it.
        trial_->SetRunning(true);
        ReportRelease(onTrial, "installed", "");
    }
    LoadMetadataForAOTAssemblies();
    try {
        const std::string image = ReadCheckedBundle(kGameAssembly);
        auto assembly = [&] {
            try {
                return player().runtime().LoadAssembly(image);
            } catch (const std::exception& e) {
                throw std::runtime_error(std::string("the game assembly does not load: ") +
                                         NameGameAssembly(e.what()));
            }
        }();
        engine::RuntimeType* launch = assembly->GetType("QX.Launch");
        if (launch == nullptr) {
            throw std::runtime_error("the game assembly " + GameAssemblyFile() +
                                     " has no type QX.Launch");
        }
        engine::RuntimeMethod* start = launch->GetMethod("Start");
        if (start == nullptr) {
            throw std::runtime_error("the type QX.Launch of " + GameAssemblyFile() +
                                     " has no method Start");
        }
        // The game logic may confirm its release from inside Start.
        trialRelease_ = onTrial;
        try {
            start->Invoke();
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("QX.Launch.Start failed: ") +
                                     NameGameAssembly(e.what()));
        }
        handedOff_ = true;
        if (const int seconds = player().config().content.trial_seconds;
            !trialRelease_.empty() && seconds > 0) {
            StartTask(kTrialTask, ConfirmAfterRunning(seconds));
        }
    } catch (const std::exception& e) {
        // Without a hand-off the launcher would stand still; say so and let the player quit.
        Log::Error(std::string("StartGame: the game could not be started: ") + e.what());
        if (!onTrial.empty() && TrialFailed(onTrial, e.what(), true)) {
            return;  // the release went back: what is handed off now is the last good one
        }
        ShowNoHandOff(e.what());
        return;
    }
    player().settings().SetString(settings_keys::kHandOffTime,
                                  std::to_string(engine::Clock::Current().LocalNowTicks()));
}

void OpenMovie::ShowNoHandOff(const std::string& reason) {
    endReason_ = versionPath_.empty() ? reason : reason + " (" + versionPath_ + ")";
    ShowMessageOK(Localize(20000020, "提示"),
                  Localize(20009002, "游戏内容无法启动，请稍后重启游戏重试。"),
                  [this] { player().Quit(kExitNoHandOff); });
}

}  // namespace tavelo
