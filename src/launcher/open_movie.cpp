#include "launcher/open_movie.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/server_time.h"
#include "common/utility.h"
#include "common/values.h"
#include "domains/domain_name_mgr.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/files.h"
#include "engine/hot_update_runtime.h"
#include "engine/http_client.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/settings_store.h"
#include "engine/trace.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/localize_text_property.h"
#include "sdk/sdk_const_value.h"

namespace tavelo {
namespace {

using engine::Log;

constexpr const char* kLanguageKey = "JW_LastChooseLanguage";
constexpr const char* kHandOffTimeKey = "QX_LAST_CHECK_SECONDS";
constexpr const char* kVersionTask = "DownloadVersionInfo";
constexpr const char* kManifestTask = "DownloadAssetBundleInfo";
constexpr const char* kLocalCopyTask = "CopyStreamingAssets";
constexpr const char* kReportTask = "SubmitNetWorkError";
constexpr const char* kGameAssembly = "hybridscripts";
constexpr const char* kCheckUrlKey = "QX_BOSS_URL";
constexpr const char* kFastDomainKey = "QX_FAST_DOMAIN";
constexpr int kVersionTimeoutSeconds = 5;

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

// A JSON value's text form: a string as it is, anything else as its JSON text.
std::string TextForm(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// A signed 32-bit decimal, surrounding white space and a sign allowed, as a server's number
// written as text may come.
std::optional<std::int32_t> ReadInt32(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The version record of a finished version request: the first element of the JSON array it
// answered. Nothing, with the reason logged, when the answer is not usable. A first element
// that is not an object, or a "major" that is not a whole number, makes the record as unusable
// as no answer: the flow could not go on from it, and the next domain's service may do better.
std::optional<nlohmann::json> VersionRecord(const engine::HttpRequest& request) {
    auto unusable = [&](const std::string& why) {
        Log::Warning("version check: " + request.url() + " gave no usable version record: " + why);
        return std::nullopt;
    };
    if (request.HasError()) {
        return unusable(request.Error());
    }
    if (request.Text().empty()) {
        return unusable("an empty answer");
    }
    nlohmann::json answer = nlohmann::json::parse(request.Text(), nullptr, false);
    if (answer.is_discarded() || !answer.is_array() || answer.empty()) {
        return unusable("not a JSON array with an element");
    }
    nlohmann::json record = std::move(answer[0]);
    if (!record.is_object()) {
        return unusable("its first element is not an object");
    }
    if (record.contains("major") && !ReadInt32(TextForm(record["major"]))) {
        return unusable("\"major\" is not a whole number");
    }
    return record;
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

    strUrl = player().config().report.url;
    token = player().config().keys.report_token;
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
    Domains().CheckSdkSwitch();
    CheckVersion();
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

engine::Task OpenMovie::DownloadVersionInfo() {
    std::optional<engine::TraceSpan> span(std::in_place, "version-check");
    DomainNameMgr& domains = Domains();
    const std::string url = domains.CheckVersionUrl();
    engine::HttpOptions options;
    options.timeoutSeconds = kVersionTimeoutSeconds;
    const auto request = player().http().Get(url, options);
    co_await *request;

    std::optional<nlohmann::json> record = VersionRecord(*request);
    if (!record) {
        engine::ComponentRef<OpenMovie> self(this);
        domains.IsNetworkReachable([self](bool isReachable, const std::string& data) {
            if (OpenMovie* movie = self.get()) {
                movie->OnNetworkReachability(isReachable, data);
            }
        });
        co_return;
    }
    auto& settings = player().settings();
    settings.SetString(kCheckUrlKey, url);
    settings.SetString(kFastDomainKey, domains.GetDomainName());

    const int noted = qx::Values::BundleCode();
    const std::string major = record->contains("major") ? TextForm((*record)["major"]) : "";
    if (record->contains("minor")) {
        qx::Values::BundleVersion = TextForm((*record)["minor"]);
    }
    if (record->contains("download")) {
        qx::Values::apkUrl = TextForm((*record)["download"]);
    }
    // Without "major" no minimum build is asked for.
    if (ReadInt32(major).value_or(qx::Values::BundleVersionCode) > qx::Values::BundleVersionCode) {
        ShowMessageOK(Localize(20000001, "提示"),
                      Localize(20000002, "游戏客户端必须更新才能继续游戏!"),
                      [this] { OnConfirmDownloadApk(); });
        co_return;
    }

    if (record->contains("domains")) {
        const nlohmann::json& settingsOfDomains = (*record)["domains"];
        domains.SetDomains(settingsOfDomains.is_object() ? &settingsOfDomains : nullptr);
    }
    const std::string& key = player().config().keys.server_values;
    auto decipher = [&](const char* name) -> std::string {
        if (!record->contains(name)) {
            return "";
        }
        try {
            return qx::Utility::Decrypt(TextForm((*record)[name]), key);
        } catch (const std::exception& e) {
            Log::Error(std::string("version check: \"") + name +
                       "\" does not decipher and counts as empty: " + e.what());
            return "";
        }
    };
    domains.UpdateDoinaList(decipher("updateDomainSwitch"), decipher("updateTime"));
    span.reset();

    if (noted < qx::Values::BundleCode()) {
        StopTask(kManifestTask);
        StartTask(kManifestTask, DownloadAssetBundleInfo());
    } else {
        StartTask(kLocalCopyTask, CopyStreamingAssets());
    }
}

void OpenMovie::OnConfirmDownloadApk() {
    player().OpenURL(qx::Values::apkUrl);
    player().Quit(kExitForcedUpdate);
}

engine::Task OpenMovie::DownloadAssetBundleInfo() {
    // The manifest comparison runs here.
    co_return;
}

engine::Task OpenMovie::CopyStreamingAssets() {
    // The installation of the packaged content runs here.
    co_return;
}

void OpenMovie::OnNetworkReachability(bool isReachable, const std::string& data) {
    if (!isReachable) {
        ShowNetworkError(true, 3, data);
        return;
    }
    DomainNameMgr& domains = Domains();
    if (domains.UpdateCurDoainName()) {
        CheckVersion();
        return;
    }
    engine::ComponentRef<OpenMovie> self(this);
    domains.GetNewDomainNames(
        [self](bool bUpdate) {
            if (OpenMovie* movie = self.get()) {
                movie->ReqDomainNameBack(bUpdate);
            }
        },
        true);
}

void OpenMovie::ReqDomainNameBack(bool bUpdate) {
    if (bUpdate) {
        CheckVersion();
    } else {
        ShowNetworkError(true, 4, "");
    }
}

void OpenMovie::ShowNetworkError(bool bNotConnectServer, int itype, const std::string& data) {
    const std::string title = Localize(20000020, "提示");
    std::string text;
    if (bNotConnectServer) {
        text = Localize(20001204, "无法连接服务器，请稍后重启游戏重试。");
        SendCollect(itype, data);
    } else {
        text = Localize(20000236, "无法连接网络，请检查设置后重新进入游戏");
    }
    ShowMessageOK(title, text, [this] { player().Quit(kExitNetworkError); });
}

// Every report runs to its end under the same name, so that a quitting app can wait for the
// ones still being posted.
void OpenMovie::SendCollect(int itype, const std::string& data) {
    StartTask(kReportTask, SubmitNetWorkError(itype, data));
}

engine::Task OpenMovie::SubmitNetWorkError(int itype, std::string data) {
    const std::string uri = Domains().GetDomainName() + "_" + std::to_string(itype) + "_" + data;
    const std::string code = std::to_string(qx::Values::BundleVersionCode);
    const std::string channel = SDKConstValue::platformName();
    const std::string version = qx::Values::BundleVersion;
    const std::string time = std::to_string(ServerTime::Instance().LocalCurrent());
    std::string sign = qx::Utility::MD5Str(uri + code + channel + version + time + token);
    std::transform(sign.begin(), sign.end(), sign.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto request = player().http().PostForm(strUrl, {{"uri", uri},
                                                           {"code", code},
                                                           {"channel", channel},
                                                           {"version", version},
                                                           {"time", time},
                                                           {"sign", sign}});
    co_await *request;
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
