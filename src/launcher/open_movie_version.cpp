// OpenMovie: the version check, which fetches the version record and decides between a forced
// app update, the manifest comparison and the installation of the packaged content.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/settings_keys.h"
#include "common/text.h"
#include "common/utility.h"
#include "common/values.h"
#include "domains/domain_name_mgr.h"
#include "engine/json_text.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/trace.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/open_movie.h"
#include "launcher/open_movie_internal.h"
#include "tavelo/config.h"
#include "tavelo/http_client.h"
#include "tavelo/settings_store.h"

namespace tavelo {
namespace {

using engine::Log;
using namespace launcher;

constexpr int kVersionTimeoutSeconds = 5;

// A JSON value's text form: a string as it is, a whole number in its shortest form, without a
// decimal part (78.0 is "78"), anything else as its JSON text.
std::string TextForm(const nlohmann::ordered_json& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::trunc(number) == number && std::abs(number) < 1e15) {
            return std::to_string(static_cast<std::int64_t>(number));
        }
    }
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The version record of a finished version request: the first element of the JSON array it
// answered. Nothing, with the reason logged and in `why`, when the answer is not usable. A first
// element that is not an object, or a "major" that is not a whole number, makes the record as
// unusable as no answer: the flow could not go on from it, and the next domain's service may do
// better.
std::optional<nlohmann::ordered_json> VersionRecord(const engine::HttpRequest& request,
                                                    std::string& why) {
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
    nlohmann::ordered_json answer =
        tavelo::engine::ParseJson<nlohmann::ordered_json>(request.Text());
    if (answer.is_discarded() || !answer.is_array() || answer.empty()) {
        return unusable("not a JSON array with an element");
    }
    nlohmann::ordered_json record = std::move(answer[0]);
    if (!record.is_object()) {
        return unusable("its first element is not an object");
    }
    if (record.contains("major") && !ParseDecimal<std::int32_t>(TextForm(record["major"]))) {
        return unusable("\"major\" is not a whole number");
    }
    return record;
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

}  // namespace

std::string OpenMovie::InstalledContentVersion() const {
    std::ifstream manifest(Content().Manifest(), std::ios::binary);
    std::string header;
    std::getline(manifest, header);
    return std::string(qx::ManifestContentVersion(header));
}

engine::Task OpenMovie::DownloadVersionInfo() {
    std::optional<engine::TraceSpan> span(std::in_place, "version-check");
    DomainNameMgr& domains = Domains();
    const std::string url = domains.CheckVersionUrl();
    engine::HttpOptions options;
    options.timeoutSeconds = kVersionTimeoutSeconds;
    const auto request = player().http().Get(url, options);
    co_await *request;  // the check goes on in the first frame after its answer

    std::string why;
    std::optional<nlohmann::ordered_json> record = VersionRecord(*request, why);
    if (!record || !AcceptRelease(*record, url, why) || !ChooseRelease(*record, why)) {
        NoteFailure(url + ": " + why);
        ProbeNetwork();
        co_return;
    }
    failures_.clear();
    auto& settings = player().settings();
    settings.SetString(settings_keys::kCheckUrl, url);
    settings.SetString(settings_keys::kFastDomain, domains.GetDomainName());

    const int noted = qx::Values::BundleCode();
    const std::string packaged = qx::Values::BundleVersion;
    if (!ApplyVersions(*record) || !ApplyDomainSettings(*record, url)) {
        co_return;
    }
    span.reset();
    StartContentStep(noted, packaged);
}

bool OpenMovie::ApplyVersions(const nlohmann::ordered_json& record) {
    const std::string major = record.contains("major") ? TextForm(record["major"]) : "";
    if (record.contains("minor")) {
        qx::Values::BundleVersion = TextForm(record["minor"]);
    }
    if (record.contains("download")) {
        qx::Values::apkUrl = TextForm(record["download"]);
    }
    // Without "major" no minimum build is asked for.
    if (ParseDecimal<std::int32_t>(major).value_or(qx::Values::BundleVersionCode) >
        qx::Values::BundleVersionCode) {
        ShowMessageOK(Localize(20000001, "提示"),
                      Localize(20000002, "游戏客户端必须更新才能继续游戏!"),
                      [this] { OnConfirmDownloadApk(); });
        return false;
    }
    return true;
}

bool OpenMovie::ApplyDomainSettings(const nlohmann::ordered_json& record, const std::string& url) {
    DomainNameMgr& domains = Domains();
    if (record.contains("domains")) {
        const nlohmann::ordered_json& settingsOfDomains = record["domains"];
        domains.SetDomains(settingsOfDomains.is_object() ? &settingsOfDomains : nullptr);
    }
    for (const std::string& root : {domains.AssetURL(), domains.AssetURL2()}) {
        if (!IsWebAddress(root)) {
            Log::Error("version check: " + url + " named the content root " + root +
                       ", which is no http or https address: the record is not usable");
            NoteFailure(url + ": the content root " + root + " is no http or https address");
            ProbeNetwork();
            return false;
        }
    }
    const std::string& key = player().config().keys.server_values;
    auto decipher = [&](const char* name) -> std::string {
        if (!record.contains(name)) {
            return "";
        }
        try {
            return qx::Utility::Decrypt(TextForm(record[name]), key);
        } catch (const std::exception& e) {
            Log::Error(std::string("version check: \"") + name +
                       "\" does not decipher and counts as empty: " + e.what());
            return "";
        }
    };
    domains.UpdateDoinaList(decipher("updateDomainSwitch"), decipher("updateTime"));
    return true;
}

// Which way the content goes is said once, and again by the line that ends a launch that
// stopped on that way: a release numbered below the app's own is a common mistake. The offer is
// compared with the content version held before the record, the app's packaged one; the
// content installed since may be another, which the line names beside it.
void OpenMovie::StartContentStep(int noted, const std::string& before) {
    const bool newer = noted < qx::Values::BundleCode();
    std::string against = "the app's packaged " + before;
    if (const std::string installed = InstalledContentVersion();
        !installed.empty() && installed != before) {
        against += " (" + installed + " is installed)";
    }
    versionPath_ =
        playsExpired_ ? "the statement of the installed release " + qx::Values::BundleVersion +
                            " expired: playing it as installed"
        : playsInstalled_
            ? "the release offered failed its trial here: playing the installed " +
                  qx::Values::BundleVersion
            : "the server offers " + qx::Values::BundleVersion +
                  (newer ? ", newer than " + against + ": comparing manifests"
                         : ", not newer than " + against + ": installing the packaged content");
    Log::Info("version check: " + versionPath_);
    if (playsExpired_ || playsInstalled_) {
        StartTask(kPlayInstalledTask, PlayInstalledRelease());
    } else if (newer) {
        StopTask(kManifestTask);
        StartTask(kManifestTask, DownloadAssetBundleInfo());
    } else {
        StartTask(kLocalCopyTask, CopyStreamingAssets());
    }
}

// An unusable record: is the network there at all, or is it this domain's service?
void OpenMovie::ProbeNetwork() {
    engine::ComponentRef<OpenMovie> self(this);
    Domains().IsNetworkReachable([self](bool isReachable, const std::string& data) {
        if (OpenMovie* movie = self.get()) {
            movie->OnNetworkReachability(isReachable, data);
        }
    });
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

}  // namespace tavelo
