// OpenMovie, the controller: creation with its localisation table, the logo fade, the message
// box, the progress display and the restart of the version check.
#include "launcher/open_movie.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/settings_keys.h"
#include "domains/domain_name_mgr.h"
#include "engine/log.h"
#include "engine/player.h"
#include "launcher/localize_text_property.h"
#include "launcher/open_movie_internal.h"
#include "tavelo/config.h"
#include "tavelo/files.h"
#include "tavelo/settings_store.h"

namespace tavelo {
namespace {

using engine::Log;
using namespace launcher;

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

    trial_.emplace(player().settings(), player().files().persistentDataPath());
    goLoading->SetActive(false);
    goMessageBox->SetActive(false);
    txLogo->alpha = 0;
    fTime = 0;

    const int language = player().settings().GetInt(settings_keys::kLanguage, 4);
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

    strUrl = player().config().report.url;
    token = player().config().keys.report_token;
    trust_ = ContentTrust(player().config().content.public_key);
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

void OpenMovie::Start() {
    if (const std::string problem = StorageProblem(); !problem.empty()) {
        ShowNoStorage(problem);
        return;
    }
    if (!trust_.SignaturesRequired()) {
        Log::Warning(
            "content: signatures are not checked: no content.public_key in the configuration");
    }
    // Before this launch writes anything; a broken-off download stays to be resumed. A folder
    // that the last launch left settled is not looked through.
    resumable_ = Content().RemoveInterruptedWrites();
    ResumeTrial();
    engine::ComponentRef<OpenMovie> self(this);
    player().SetGameLogicErrorHandler([self](const std::string& error) {
        if (OpenMovie* movie = self.get()) {
            movie->OnGameLogicError(error);
        }
    });
    Domains().CheckSdkSwitch();
    CheckVersion();
}

std::string OpenMovie::StorageProblem() const {
    const std::string& data = player().files().persistentDataPath();
    if (std::string problem = engine::Files::FolderProblem(data); !problem.empty()) {
        return "the data folder " + data + " " + problem;
    }
    const std::string bundles = Content().path();
    if (std::string problem = engine::Files::FolderProblem(bundles); !problem.empty()) {
        return "the folder " + bundles + " " + problem;
    }
    return "";
}

// Nothing of the launch could be kept, so it goes no further: no request, and no report, since
// the network is not at fault.
void OpenMovie::ShowNoStorage(const std::string& reason) {
    Log::Error("OpenMovie: " + reason);
    endReason_ = reason;
    ShowMessageOK(Localize(20000020, "提示"),
                  Localize(20009001, "存储空间不可用，请检查设置后重新进入游戏"),
                  [this] { player().Quit(kExitNoStorage); });
}

DomainNameMgr& OpenMovie::Domains() const {
    DomainNameMgr* domains = DomainNameMgr::Instance();
    if (domains == nullptr) {
        throw std::logic_error("the launcher scene has no domain manager");
    }
    return *domains;
}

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

ContentFolder OpenMovie::Content() const {
    return ContentFolder::Installed(player().files().persistentDataPath());
}

void OpenMovie::OnTaskFailed(const std::string& task, const std::string& error) {
    if (task == kReportTask || handedOff_) {
        return;  // the flow has its end already: a box, or the game
    }
    // Nothing of the flow goes on behind the box; reports already being posted still go out.
    for (const char* flow : {kVersionTask, kManifestTask, kLocalCopyTask, kPlayInstalledTask,
                             kDownloadTask, kCopyTask}) {
        StopTask(flow);
    }
    ShowNoHandOff("the step " + task + " failed: " + error);
}

}  // namespace tavelo
