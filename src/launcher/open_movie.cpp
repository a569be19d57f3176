#include "launcher/open_movie.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/content_signature.h"
#include "common/server_time.h"
#include "common/text.h"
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
#include "engine/url.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/file_digests.h"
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
constexpr const char* kDownloadTask = "DownloadAssetBundle";
constexpr const char* kCopyTask = "CopyAssetBundleToPersistent";
constexpr const char* kManifestName = "assetinfo.bundle";
constexpr const char* kSignatureName = "assetinfo.bundle.sig";
// A download waits under this suffix beside its bundle until its content is checked;
// AtomicFile's temporary files end in ".tmp-" and six characters.
constexpr std::string_view kStagingSuffix = ".download";
constexpr std::string_view kTemporarySuffix = ".tmp-XXXXXX";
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

// The version record of a finished version request: the first element of the JSON array it
// answered. Nothing, with the reason logged and in `why`, when the answer is not usable. A first
// element that is not an object, or a "major" that is not a whole number, makes the record as
// unusable as no answer: the flow could not go on from it, and the next domain's service may do
// better.
std::optional<nlohmann::json> VersionRecord(const engine::HttpRequest& request, std::string& why) {
    auto unusable = [&](const std::string& reason) {
        Log::Warning("version check: " + request.url() +
                     " gave no usable version record: " + reason);
        why = reason;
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
    if (record.contains("major") && !ParseDecimal<std::int32_t>(TextForm(record["major"]))) {
        return unusable("\"major\" is not a whole number");
    }
    return record;
}

// The size in megabytes as the pattern "0.#" shows it: at most one decimal, none when it is 0.
std::string OneDecimal(float megabytes) {
    const double tenths = std::round(static_cast<double>(megabytes) * 10.0);
    char text[32];
    if (std::fmod(tenths, 10.0) == 0.0) {
        std::snprintf(text, sizeof text, "%.0f", tenths / 10.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f", tenths / 10.0);
    }
    return text;
}

// Manifests, signatures and bundles may take long on a slow network, but not stand still.
engine::HttpOptions ContentOptions(const engine::Player& player) {
    engine::HttpOptions options;
    options.stallSeconds = player.config().content.stall_timeout_s;
    return options;
}

// The packaged content folder is the one place that may be read through a file:// address.
engine::HttpOptions PackagedOptions(const engine::Player& player) {
    engine::HttpOptions options = ContentOptions(player);
    options.allowFile = true;
    return options;
}

// Whether an address that the version record named (a content root, the app download link) is
// a web address; any other (a file:// one would read the device's own files) is refused.
bool IsWebAddress(std::string_view url) {
    auto startsWith = [&](std::string_view scheme) {
        return url.size() > scheme.size() &&
               std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
                   return a == std::tolower(static_cast<unsigned char>(b));
               });
    };
    return startsWith("http://") || startsWith("https://");
}

// The address of a packaged file that is not a plain file here: the packaged folder may be an
// address itself, or else is reached as a file:// one.
std::string PackagedUrl(const std::string& location) {
    if (location.find("://") != std::string::npos) {
        return location;
    }
    std::string url = "file://";
    for (const auto& part : std::filesystem::absolute(location).relative_path()) {
        url += "/" + engine::EscapeDataString(part.string());
    }
    return url;
}

void CreateBundlesFolder(const engine::Player& player) {
    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(player.files().persistentDataPath()) / "Bundles", error);
}

// Copies a packaged bundle file in pieces, so memory does not grow with its size, through a
// temporary file renamed over the target. False when there is no such file or it is empty.
bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!engine::Files::IsRegularFile(from) || !in ||
        in.peek() == std::ifstream::traits_type::eof()) {
        return false;
    }
    engine::AtomicFile file(to);
    std::vector<char> piece(1 << 20);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        file.Write({piece.data(), static_cast<std::size_t>(in.gcount())});
    }
    if (in.bad()) {
        throw std::runtime_error("cannot read " + from);
    }
    file.Commit();
    return true;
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
    if (player().config().content.public_key.empty()) {
        Log::Warning(
            "content: signatures are not checked: no content.public_key in the configuration");
    }
    RemoveInterruptedWrites();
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

    // An unusable record: is the network there at all, or is it this domain's service?
    auto probe = [this, &domains] {
        engine::ComponentRef<OpenMovie> self(this);
        domains.IsNetworkReachable([self](bool isReachable, const std::string& data) {
            if (OpenMovie* movie = self.get()) {
                movie->OnNetworkReachability(isReachable, data);
            }
        });
    };
    std::string why;
    std::optional<nlohmann::json> record = VersionRecord(*request, why);
    if (!record) {
        NoteFailure(url + ": " + why);
        probe();
        co_return;
    }
    failures_.clear();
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
    if (ParseDecimal<std::int32_t>(major).value_or(qx::Values::BundleVersionCode) >
        qx::Values::BundleVersionCode) {
        ShowMessageOK(Localize(20000001, "提示"),
                      Localize(20000002, "游戏客户端必须更新才能继续游戏!"),
                      [this] { OnConfirmDownloadApk(); });
        co_return;
    }

    if (record->contains("domains")) {
        const nlohmann::json& settingsOfDomains = (*record)["domains"];
        domains.SetDomains(settingsOfDomains.is_object() ? &settingsOfDomains : nullptr);
    }
    for (const std::string& root : {domains.AssetURL(), domains.AssetURL2()}) {
        if (!IsWebAddress(root)) {
            Log::Error("version check: " + url + " named the content root " + root +
                       ", which is no http or https address: the record is not usable");
            NoteFailure(url + ": the content root " + root + " is no http or https address");
            probe();
            co_return;
        }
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

// The link comes from the version record: only a web address goes to the system's handler,
// which would open any other kind (a local file, another app) as readily.
void OpenMovie::OnConfirmDownloadApk() {
    if (IsWebAddress(qx::Values::apkUrl)) {
        player().OpenURL(qx::Values::apkUrl);
    } else {
        Log::Error("version check: the app download link \"" + qx::Values::apkUrl +
                   "\" is no http or https address and is not opened");
    }
    player().Quit(kExitForcedUpdate);
}

// ---- The content ----

std::string OpenMovie::PackagedLocation(const std::string& file) const {
    return player().files().packagePath() + "/" + file;
}

// Files of interrupted writes: a bundle or manifest written only in part, or a downloaded
// bundle not yet checked. They never stand under a bundle's name; this only frees their space.
void OpenMovie::RemoveInterruptedWrites() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(player().files().persistentDataPath()) / "Bundles", error)) {
        const std::string name = entry.path().filename().string();
        const bool temporary = name.size() > kTemporarySuffix.size() &&
                               name.compare(name.size() - kTemporarySuffix.size(), 5, ".tmp-") == 0;
        if (temporary || name.ends_with(kStagingSuffix)) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

engine::Task OpenMovie::ReadPackaged(const std::string& location,
                                     std::optional<std::string>& bytes) {
    if (engine::Files::IsRegularFile(location)) {
        bytes = engine::Files::ReadAll(location);
        co_return;
    }
    const auto request = player().http().Get(PackagedUrl(location), PackagedOptions(player()));
    co_await *request;
    if (!request->HasError()) {
        bytes = request->Body();
    }
}

engine::Task OpenMovie::HashBundles(const std::vector<std::string>& names, BundleDigests& digests) {
    std::vector<std::string> unknown;
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        if (!digests.contains(name)) {
            unknown.push_back(name);
            paths.push_back(BundlePath(name));
        }
    }
    FileDigests hashed(std::move(paths));
    co_await hashed;
    for (std::size_t i = 0; i < unknown.size(); ++i) {
        digests[unknown[i]] = hashed.digests()[i];
    }
}

engine::Task OpenMovie::ParseAssetBundleInfo(const std::string& data, bool isPersistent,
                                             BundleList& bundles, BundleDigests& digests) {
    bundles = qx::ParseManifestText(data);
    if (!isPersistent) {
        co_return;
    }
    engine::TraceSpan span("verify-local");
    std::vector<std::string> names;
    for (const qx::AssetBundleInfo& entry : bundles) {
        names.push_back(entry.name);
    }
    co_await HashBundles(names, digests);
    std::erase_if(bundles, [&](const qx::AssetBundleInfo& entry) {
        return digests[entry.name].empty() || digests[entry.name] != entry.md5;
    });
}

engine::Task OpenMovie::FetchServerManifest(const std::string& base, ServerManifest& manifest) {
    const auto request = player().http().Get(base + kManifestName, ContentOptions(player()));
    co_await *request;
    if (request->HasError() || request->Body().empty()) {
        const std::string why = request->HasError() ? request->Error() : "an empty answer";
        Log::Warning("content: no manifest from " + request->url() + ": " + why);
        NoteFailure(request->url() + ": " + why);
        co_return;
    }
    const std::string& publicKey = player().config().content.public_key;
    if (publicKey.empty()) {
        manifest = {request->Body(), ""};
        co_return;
    }
    // A signed release: the manifest counts only with the signature that lies beside it.
    const auto signature = player().http().Get(base + kSignatureName, ContentOptions(player()));
    co_await *signature;
    bool verified = false;
    if (!signature->HasError()) {
        try {
            verified = ContentSignature::Verify(request->Body(), signature->Body(), publicKey);
        } catch (const std::exception& e) {
            Log::Error(std::string("content: the configured public key is not usable: ") +
                       e.what());
        }
    }
    if (!verified) {
        const std::string why = signature->HasError()
                                    ? "no signature (" + signature->Error() + ")"
                                    : std::string("its signature does not verify");
        Log::Error("content: refused the manifest of " + base + ": " + why);
        NoteFailure(request->url() + ": refused, " + why);
        co_return;
    }
    manifest = {request->Body(), signature->Body()};
}

// The manifest goes in after its signature's old copy is gone, so the folder never shows a
// signature beside a manifest that it does not sign. A manifest that cannot be written is only
// logged: the bundles are in place, and the next launch checks them against the server again.
void OpenMovie::InstallManifest(const ServerManifest& manifest) {
    const std::string bundles = player().files().persistentDataPath() + "/Bundles/";
    try {
        std::error_code error;
        std::filesystem::remove(bundles + kSignatureName, error);
        engine::Files::WriteAtomic(bundles + kManifestName, manifest.data);
        if (!manifest.signature.empty()) {
            engine::Files::WriteAtomic(bundles + kSignatureName, manifest.signature);
        }
    } catch (const std::exception& e) {
        Log::Error(std::string("content: cannot install the manifest: ") + e.what());
    }
}

engine::Task OpenMovie::HandOffAfterCopies(int frameEnds) {
    for (int i = 0; i < frameEnds; ++i) {
        co_await engine::EndOfFrame();
    }
    // The game assembly may be among the copies: it is read only once none is in flight.
    co_await engine::WaitUntil([this] { return !IsTaskRunning(kCopyTask); });
    StartGame();
}

engine::Task OpenMovie::DownloadAssetBundleInfo() {
    std::optional<engine::TraceSpan> span(std::in_place, "manifest");
    CreateBundlesFolder(player());
    BundleList externalBundles;
    BundleList internalBundles;
    BundleList serverBundles;
    BundleDigests digests;

    const std::optional<std::string> installed =
        engine::Files::ReadAll(player().files().persistentDataPath() + "/Bundles/" + kManifestName);
    if (installed) {
        co_await ParseAssetBundleInfo(*installed, true, externalBundles, digests);
    }
    const std::string packagedManifest = PackagedLocation(kManifestName);
    std::optional<std::string> packaged;
    co_await ReadPackaged(packagedManifest, packaged);
    if (packaged) {
        internalBundles = qx::ParseManifestText(*packaged);
    }
    auto find = [](const BundleList& list, const std::string& name, auto&& accept) {
        return std::any_of(list.begin(), list.end(), [&](const qx::AssetBundleInfo& entry) {
            return entry.name == name && accept(entry);
        });
    };
    // A bundle installed earlier gives way to a newer one shipped in the package.
    std::erase_if(externalBundles, [&](const qx::AssetBundleInfo& local) {
        return find(internalBundles, local.name,
                    [&](const qx::AssetBundleInfo& p) { return p.version > local.version; });
    });

    ServerManifest manifest;
    const std::string primary = Domains().AssetURL();
    const std::string secondary = Domains().AssetURL2();
    std::string manifestBase = primary;  // where the manifest came from
    if (!primary.empty()) {
        co_await FetchServerManifest(primary, manifest);
        if (manifest.data.empty() && !secondary.empty()) {
            manifestBase = secondary;
            co_await FetchServerManifest(secondary, manifest);
        }
    }
    if (!manifest.data.empty()) {
        serverBundles = qx::ParseManifestText(manifest.data);
        if (serverBundles.empty()) {
            NoteFailure(manifestBase + kManifestName + ": lists no bundles");
        }
    }
    if (serverBundles.empty()) {
        ShowNetworkError(true, 4, "");
        co_return;
    }

    // Last entry first: up to date, in the package (copied), already on disk, or to download.
    std::vector<bool> settled(serverBundles.size());
    std::vector<std::string> open;
    for (std::size_t i = serverBundles.size(); i-- > 0;) {
        const qx::AssetBundleInfo& server = serverBundles[i];
        auto atLeast = [&](const qx::AssetBundleInfo& e) { return e.version >= server.version; };
        if (find(externalBundles, server.name, atLeast)) {
            settled[i] = true;
        } else if (find(internalBundles, server.name, atLeast)) {
            StartTask(kCopyTask, CopyAssetBundleToPersistent(
                                     server.name, PackagedLocation(server.name + ".bundle")));
            settled[i] = true;
        } else {
            open.push_back(server.name);
        }
    }
    co_await HashBundles(open, digests);
    BundleList remaining;
    for (std::size_t i = 0; i < serverBundles.size(); ++i) {
        const auto digest = digests.find(serverBundles[i].name);
        if (!settled[i] && (digest == digests.end() || digest->second.empty() ||
                            digest->second != serverBundles[i].md5)) {
            remaining.push_back(std::move(serverBundles[i]));
        }
    }

    if (remaining.empty()) {
        InstallManifest(manifest);
        span.reset();
        co_await HandOffAfterCopies(3);
        co_return;
    }
    std::int64_t bytes = 0;
    for (const qx::AssetBundleInfo& entry : remaining) {
        bytes += entry.size;
    }
    const float megabytes = static_cast<float>(bytes) / 1024.0f / 1024.0f;
    span.reset();
    if (megabytes < 40.0f) {
        StartTask(kDownloadTask, DownloadAssetBundle(std::move(remaining), std::move(manifest)));
        co_return;
    }
    // The box's callbacks outlive this task: they own what the download needs.
    auto download = std::make_shared<std::pair<BundleList, ServerManifest>>(std::move(remaining),
                                                                            std::move(manifest));
    ShowMessage(
        Localize(20000001, "提示"),
        ReplaceAll(Localize(20000154,
                            "亲爱的玩家，应用有更新，\n需要下载{0}M 更新文件，是否继续?\n"
                            "(取消更新应用会自动退出)"),
                   "{0}", OneDecimal(megabytes)),
        [this, download] {
            StartTask(kDownloadTask,
                      DownloadAssetBundle(std::move(download->first), std::move(download->second)));
        },
        [this] { player().Quit(kExitDownloadDeclined); });
}

engine::Task OpenMovie::DownloadAssetBundle(BundleList serverBundles, ServerManifest manifest) {
    std::optional<engine::TraceSpan> span(std::in_place, "downloads");  // the whole phase
    int completed = 0;
    const int total = static_cast<int>(serverBundles.size());
    SetProgress(0.01f);
    for (int pass = 0; pass < 2 && !serverBundles.empty(); ++pass) {
        const std::string base = pass == 0 ? Domains().AssetURL() : Domains().AssetURL2();
        bool failed = false;
        co_await DownloadPass(base, serverBundles, completed, total, failed);
        if (failed) {
            ShowNetworkError(true, 4, "");
            co_return;
        }
    }
    SetLodingTips(Localize(10020004, "Loading..."));
    if (!serverBundles.empty()) {
        // Both servers sent bytes that are not the listed bundles: without them there is no
        // game to start, so the player hears it as a failed download.
        Log::Error("content: " + std::to_string(serverBundles.size()) +
                   " bundles could not be written from either content server");
        ShowNetworkError(true, 4, "");
        co_return;
    }
    if (!manifest.data.empty()) {
        InstallManifest(manifest);
    }
    span.reset();
    co_await HandOffAfterCopies(0);
}

// Every download of the pass is made at once into one queue of `download_concurrency` places,
// so the transport starts each as soon as one ends; the frames only look at what changed.
// A download lands beside its bundle and takes the bundle's name only once its size and digest
// are those of the manifest, checked off the main thread while the next ones arrive. So the
// tip line may name the next bundle while the percentage still counts the one being checked.
engine::Task OpenMovie::DownloadPass(const std::string& base, BundleList& serverBundles,
                                     int& completed, int total, bool& failed) {
    struct Download {
        qx::AssetBundleInfo entry;
        std::string staging;
        std::shared_ptr<engine::HttpRequest> request;
        std::unique_ptr<FileDigests> check;
        std::unique_ptr<engine::TraceSpan> span;
        bool settled = false;
    };
    engine::HttpOptions options = ContentOptions(player());
    options.queue = std::make_shared<engine::HttpQueue>(
        std::max(1, player().config().content.download_concurrency));
    std::vector<Download> downloads;
    for (auto it = serverBundles.rbegin(); it != serverBundles.rend(); ++it) {
        Download& d = downloads.emplace_back();
        d.entry = *it;
        d.staging = BundlePath(it->name) + std::string(kStagingSuffix);
        options.downloadPath = d.staging;
        options.maxBytes = it->size;  // so a longer answer never fills the disk
        d.request = player().http().Get(base + it->name + ".bundle", options);
    }
    // Whatever way the pass ends, no download of it is left to be checked. An abort returns
    // only once its transfer can no longer put the staging file in place, so the removal after
    // it is the last word.
    struct Cleanup {
        std::vector<Download>& downloads;
        ~Cleanup() {
            for (Download& d : downloads) {
                if (d.request) {
                    d.request->Abort();
                }
                d.request.reset();
                d.check.reset();
                std::error_code error;
                std::filesystem::remove(d.staging, error);
            }
        }
    } cleanup{downloads};

    std::size_t started = 0;  // downloads whose start the tip line has shown
    std::size_t left = downloads.size();
    auto startedNext = [&] {
        return !failed && started < downloads.size() && downloads[started].request->IsStarted();
    };
    auto changed = [&] {
        return startedNext() ||
               std::any_of(downloads.begin(), downloads.end(), [](const Download& d) {
                   return !d.settled && (d.check ? d.check->IsDone() : d.request->IsDone());
               });
    };
    while (left > 0) {
        co_await engine::WaitUntil(changed);
        const std::size_t shown = started;
        while (startedNext()) {
            downloads[started].span =
                std::make_unique<engine::TraceSpan>("download " + downloads[started].entry.name);
            ++started;
        }
        if (started != shown) {
            SetLodingTips("Downloading " + downloads[started - 1].entry.name + "...");
        }
        for (Download& d : downloads) {
            if (d.settled) {
                continue;
            }
            if (!d.check && d.request->IsDone() &&
                d.request->Result() == engine::HttpResult::DataProcessingError) {
                // Longer than listed, or not storable here: as with a wrong digest, the entry
                // stays for the next pass.
                Log::Error("content: refused " + d.request->url() + ": " + d.request->Error());
                NoteFailure(d.request->url() + ": refused, " + d.request->Error());
                d.settled = true;
                --left;
                d.span.reset();
                continue;
            }
            if (!d.check && d.request->IsDone()) {
                std::error_code error;
                if (d.request->HasError() || std::filesystem::file_size(d.staging, error) == 0 ||
                    error) {
                    const std::string why =
                        d.request->HasError() ? d.request->Error() : "an empty answer";
                    Log::Error("content: cannot download " + d.request->url() + ": " + why);
                    NoteFailure(d.request->url() + ": " + why);
                    // No further transfer; what arrived whole before is still checked and kept.
                    failed = true;
                    for (Download& other : downloads) {
                        if (!other.settled && !other.check) {
                            other.request->Abort();
                            other.settled = true;
                            --left;
                        }
                    }
                    continue;
                }
                d.check = std::make_unique<FileDigests>(std::vector<std::string>{d.staging});
            }
            if (!d.check || !d.check->IsDone()) {
                continue;
            }
            d.settled = true;
            --left;
            d.span.reset();
            std::error_code error;
            const auto size = std::filesystem::file_size(d.staging, error);
            const std::string& digest = d.check->digests().front();
            if (error || size != static_cast<std::uintmax_t>(d.entry.size) ||
                digest != d.entry.md5) {
                Log::Error("content: refused " + d.request->url() + ": " + std::to_string(size) +
                           " bytes with SHA-1 " + digest + ", the manifest lists " +
                           std::to_string(d.entry.size) + " bytes with " + Printable(d.entry.md5));
                NoteFailure(d.request->url() + ": refused, not the bundle that the manifest lists");
                std::filesystem::remove(d.staging, error);
                continue;
            }
            try {
                engine::Files::Replace(d.staging, BundlePath(d.entry.name));
            } catch (const std::exception& e) {
                Log::Error(std::string("content: ") + e.what());
                continue;
            }
            const auto written =
                std::find_if(serverBundles.begin(), serverBundles.end(),
                             [&](const qx::AssetBundleInfo& e) { return e.name == d.entry.name; });
            if (written != serverBundles.end()) {
                serverBundles.erase(written);
            }
            ++completed;
            SetProgress(static_cast<float>(completed) / static_cast<float>(total));
        }
    }
}

engine::Task OpenMovie::CopyStreamingAssets() {
    CreateBundlesFolder(player());
    const std::string packagedManifest = PackagedLocation(kManifestName);
    std::optional<std::string> packaged;
    co_await ReadPackaged(packagedManifest, packaged);
    BundleList internalBundles;
    if (packaged) {
        internalBundles = qx::ParseManifestText(*packaged);
        InstallManifest({std::move(*packaged), ""});
    }
    for (const qx::AssetBundleInfo& entry : internalBundles) {
        StartTask(kCopyTask, CopyAssetBundleToPersistent(entry.name,
                                                         PackagedLocation(entry.name + ".bundle")));
    }
    co_await HandOffAfterCopies(5);
}

engine::Task OpenMovie::CopyAssetBundleToPersistent(std::string assetName, std::string assetPath) {
    engine::TraceSpan span("copy " + assetName);
    const std::string target = BundlePath(assetName);
    try {
        if (CopyFile(assetPath, target)) {
            co_return;
        }
    } catch (const std::exception& e) {
        Log::Error("content: cannot copy " + assetPath + ": " + e.what());
        co_return;
    }
    // Not a file here, or an empty one: the package may lie where only a request reaches it.
    const std::string staging = target + std::string(kStagingSuffix);
    engine::HttpOptions options = PackagedOptions(player());
    options.downloadPath = staging;
    const auto request = player().http().Get(PackagedUrl(assetPath), options);
    co_await *request;
    std::error_code error;
    if (request->HasError() || std::filesystem::file_size(staging, error) == 0 || error) {
        std::filesystem::remove(staging, error);
        co_return;
    }
    try {
        engine::Files::Replace(staging, target);
    } catch (const std::exception& e) {
        Log::Error(std::string("content: ") + e.what());
    }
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
        NoteFailure("no domain list named another domain");
        ShowNetworkError(true, 4, "");
    }
}

void OpenMovie::ShowNetworkError(bool bNotConnectServer, int itype, const std::string& data) {
    // The last few failures tell what the player was waiting for; the log has them all.
    constexpr std::size_t kShownFailures = 6;
    const std::size_t skipped = failures_.size() - std::min(failures_.size(), kShownFailures);
    std::string tried;
    for (std::size_t i = skipped; i < failures_.size(); ++i) {
        tried += (tried.empty() ? "tried " : "; ") + failures_[i];
    }
    if (skipped > 0) {
        tried += " (and " + std::to_string(skipped) + " earlier failures in the log)";
    }
    endReason_ = itype == 3 ? "the network looks down (no echo from " + data + ")" : "";
    if (!tried.empty()) {
        endReason_ += (endReason_.empty() ? "" : "; ") + tried;
    }
    if (endReason_.empty()) {
        endReason_ = "see the launcher's log";
    }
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
        throw std::runtime_error("cannot read " + shown + ": it is missing or unreadable");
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
    engine::TraceSpan span("hand-off");
    LoadMetadataForAOTAssemblies();
    try {
        const std::string image = ReadCheckedBundle(kGameAssembly);
        auto assembly = [&] {
            try {
                return player().runtime().LoadAssembly(image);
            } catch (const std::exception& e) {
                throw std::runtime_error(std::string("the game assembly does not load: ") +
                                         e.what());
            }
        }();
        engine::RuntimeType* launch = assembly->GetType("QX.Launch");
        if (launch == nullptr) {
            throw std::runtime_error("the game assembly has no type QX.Launch");
        }
        engine::RuntimeMethod* start = launch->GetMethod("Start");
        if (start == nullptr) {
            throw std::runtime_error("the type QX.Launch has no method Start");
        }
        try {
            start->Invoke();
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("QX.Launch.Start failed: ") + e.what());
        }
        handedOff_ = true;
    } catch (const std::exception& e) {
        // Without a hand-off the launcher would stand still; say so and let the player quit.
        Log::Error(std::string("StartGame: the game could not be started: ") + e.what());
        ShowNoHandOff(e.what());
        return;
    }
    player().settings().SetString(kHandOffTimeKey,
                                  std::to_string(engine::Clock::Current().LocalNowTicks()));
}

void OpenMovie::ShowNoHandOff(const std::string& reason) {
    endReason_ = reason;
    ShowMessageOK(Localize(20000020, "提示"),
                  Localize(20001204, "无法连接服务器，请稍后重启游戏重试。"),
                  [this] { player().Quit(kExitNoHandOff); });
}

void OpenMovie::OnTaskFailed(const std::string& task, const std::string& error) {
    if (task == kReportTask || handedOff_) {
        return;  // the flow has its end already: a box, or the game
    }
    // Nothing of the flow goes on behind the box; reports already being posted still go out.
    for (const char* flow :
         {kVersionTask, kManifestTask, kLocalCopyTask, kDownloadTask, kCopyTask}) {
        StopTask(flow);
    }
    ShowNoHandOff("the step " + task + " failed: " + error);
}

void OpenMovie::NoteFailure(std::string failure) { failures_.push_back(std::move(failure)); }

}  // namespace tavelo
