#include "launcher/open_movie.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/utility.h"
#include "engine/clock.h"
#include "engine/files.h"
#include "engine/hot_update_runtime.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/settings_store.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/localize_text_property.h"

namespace tavelo {
namespace {

using engine::Log;

constexpr const char* kLanguageKey = "JW_LastChooseLanguage";
constexpr const char* kHandOffTimeKey = "QX_LAST_CHECK_SECONDS";
constexpr const char* kVersionTask = "DownloadVersionInfo";
constexpr const char* kGameAssembly = "hybridscripts";

// The lines of `text` up to its end or its first empty line. A line ends at "\n", "\r\n" or
// "\r"; a break at the very end starts no further line.
std::vector<std::string_view> LinesUpToEmpty(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (line.empty()) {
            break;
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        std::size_t next = end + 1;
        if (text[end] == '\r' && next < text.size() && text[next] == '\n') {
            ++next;
        }
        text.remove_prefix(next);
    }
    return lines;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A name from the content as it can stand in a log line: control characters escaped.
std::string Printable(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Sha1Hex(const std::string& bytes) {
    std::istringstream in(bytes);
    return qx::Utility::ByteArrayToHexString(qx::Utility::HashData(in, "sha1"));
}

}  // namespace

void OpenMovie::Awake() {
    const std::filesystem::path data = player().files().persistentDataPath();
    for (const char* folder : {"Bundles", "MyData", "Portrait"}) {
        std::error_code error;
        std::filesystem::create_directories(data / folder, error);
        if (error) {
            Log::Error("OpenMovie: cannot create the folder " + (data / folder).string() + ": " +
                       error.message());
        }
    }

    goLoading->SetActive(false);
    goMessageBox->SetActive(false);
    txLogo->alpha = 0;
    fTime = 0;

    const int language = player().settings().GetInt(kLanguageKey, 4);
    const bool chinese = language == 4 || language == 1;
    goChinese->SetActive(chinese);
    goEnglish->SetActive(!chinese);
    LoadLocalization(language);

    lbLoadingTips->text = Localize(10020004, "Loading...");
    lbLoading->text = "0";
    lbTitle->text = Localize(20000001, "提示");
    lbConfirm->text = Localize(10000085, "确定");
    lbConfirm2->text = Localize(10000085, "确定");
    lbCancel->text = Localize(10000086, "取消");
}

void OpenMovie::LoadLocalization(int language) {
    const std::string asset =
        language <= 1 ? "Config/LocalizeText" : "Config/LocalizeText" + std::to_string(language);
    const std::optional<std::string> table = player().files().LoadTextAsset(asset);
    if (!table || table->empty()) {
        return;
    }
    for (std::string_view line : LinesUpToEmpty(*table)) {
        const std::string text(line);
        LocalizeTextProperty record;
        record.SetProperties(text);
        if (text.find("/// ") != std::string::npos) {
            continue;
        }
        if (localizationData.contains(record.m_KeyId)) {
            Log::Error("Language:" + std::to_string(language) +
                       "->Error: Repeat KeyID: " + std::to_string(record.m_KeyId));
        }
        localizationData[record.m_KeyId] = ReplaceAll(record.m_Text, "\\n", "\n");
    }
}

void OpenMovie::Start() { CheckVersion(); }

void OpenMovie::Update() {
    const float elapsed = static_cast<float>(player().deltaTime());
    // Kept within 1: the last step of the fade may overshoot, and a long first frame would.
    txLogo->alpha = fTime <= fInTime ? std::min(1.0f, txLogo->alpha + elapsed / fInTime) : 1.0f;
    fTime += elapsed;
}

std::string OpenMovie::Localize(int idx, const std::string& value) const {
    auto found = localizationData.find(idx);
    return found != localizationData.end() ? found->second : value;
}

void OpenMovie::ShowMessage(const std::string& title, const std::string& content,
                            Callback confirmCallback, Callback cancelCallback) {
    lbTitle->text = title;
    lbContent->text = content;
    ConfirmCallback = std::move(confirmCallback);
    CancelCallback = std::move(cancelCallback);
    goFull->SetActive(true);
    goOK->SetActive(false);
    goMessageBox->SetActive(true);
}

void OpenMovie::ShowMessageOK(const std::string& title, const std::string& content,
                              Callback callback) {
    lbTitle->text = title;
    lbContent->text = content;
    ConfirmCallback = std::move(callback);
    CancelCallback = nullptr;
    goFull->SetActive(false);
    goOK->SetActive(true);
    goMessageBox->SetActive(true);
}

// The callback is taken out before it runs, so that a box it shows keeps its own callbacks.
void OpenMovie::OnClickConfirm() {
    goMessageBox->SetActive(false);
    if (Callback callback = std::exchange(ConfirmCallback, nullptr)) {
        callback();
    }
}

void OpenMovie::OnClickCancel() {
    goMessageBox->SetActive(false);
    if (Callback callback = std::exchange(CancelCallback, nullptr)) {
        callback();
    }
}

void OpenMovie::SetProgress(float progress) {
    goLoading->SetActive(true);
    sdLoading->value = progress;
    lbLoading->text = std::to_string(static_cast<int>(progress * 100.0f));
}

void OpenMovie::SetLodingTips(const std::string& text) { lbLoadingTips->text = text; }

void OpenMovie::CheckVersion() {
    iRetryLoadTime = 0;
    RestartVersionCheck();
}

void OpenMovie::RecheckVersion() {
    ++iRetryLoadTime;
    RestartVersionCheck();
}

void OpenMovie::RestartVersionCheck() {
    StopTask(kVersionTask);
    StartTask(kVersionTask, DownloadVersionInfo());
}

engine::Task OpenMovie::DownloadVersionInfo() {
    // The version check runs here: it fetches the version record and leads to the content
    // update or the local copy, both of which end in StartGame.
    co_return;
}

std::string OpenMovie::BundlePath(const std::string& name) const {
    return player().files().persistentDataPath() + "/Bundles/" + name + ".bundle";
}

// Downloaded code runs only as the installed manifest lists it: when "Bundles/assetinfo.bundle"
// has an entry of that name, the bytes read must have that entry's SHA-1. Throws with the
// reason when the name is not a plain file name, the file cannot be read or the digest differs.
std::string OpenMovie::ReadCheckedBundle(const std::string& name) const {
    const std::string shown = "Bundles/" + Printable(name) + ".bundle";
    if (!qx::IsPlainFileName(name)) {
        throw std::runtime_error("refused " + shown + ": not a plain file name");
    }
    std::optional<std::string> bytes = engine::Files::ReadAll(BundlePath(name));
    if (!bytes) {
        throw std::runtime_error("cannot read " + shown);
    }
    const std::optional<std::string> manifest =
        engine::Files::ReadAll(player().files().persistentDataPath() + "/Bundles/assetinfo.bundle");
    if (manifest) {
        for (const qx::AssetBundleInfo& entry : qx::ParseManifestText(*manifest)) {
            if (entry.name != name) {
                continue;
            }
            const std::string digest = Sha1Hex(*bytes);
            if (digest != entry.md5) {
                throw std::runtime_error("refused " + shown + ": its SHA-1 " + digest +
                                         " is not the manifest's " + Printable(entry.md5));
            }
            break;
        }
    }
    return std::move(*bytes);
}

void OpenMovie::LoadMetadataForAOTAssemblies() {
    const std::optional<std::string> list =
        engine::Files::ReadAll(player().files().persistentDataPath() + "/Bundles/hybrid.bundle");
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
    LoadMetadataForAOTAssemblies();
    try {
        auto assembly = player().runtime().LoadAssembly(ReadCheckedBundle(kGameAssembly));
        engine::RuntimeType* launch = assembly->GetType("QX.Launch");
        if (launch == nullptr) {
            throw std::runtime_error("the game assembly has no type QX.Launch");
        }
        engine::RuntimeMethod* start = launch->GetMethod("Start");
        if (start == nullptr) {
            throw std::runtime_error("the type QX.Launch has no method Start");
        }
        start->Invoke();
        handedOff_ = true;
    } catch (const std::exception& e) {
        // Without a hand-off the launcher would stand still; say so and let the player quit.
        Log::Error(std::string("StartGame: the game could not be started: ") + e.what());
        ShowMessageOK(Localize(20000020, "提示"),
                      Localize(20001204, "无法连接服务器，请稍后重启游戏重试。"),
                      [this] { player().Quit(kExitNoHandOff); });
        return;
    }
    player().settings().SetString(kHandOffTimeKey,
                                  std::to_string(engine::Clock::Current().LocalNowTicks()));
}

}  // namespace tavelo
