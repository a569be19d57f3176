// OpenMovie: what follows a failed version check (the next domain, a fresh domain list) and the
// error box with its signed failure report.
#include <algorithm>
#include <cctype>
#include <string>

#include "common/server_time.h"
#include "common/utility.h"
#include "common/values.h"
#include "domains/domain_name_mgr.h"
#include "engine/log.h"
#include "engine/player.h"
#include "launcher/open_movie.h"
#include "launcher/open_movie_internal.h"
#include "sdk/nuva.h"  // the platform name that the report carries
#include "tavelo/http_client.h"

namespace tavelo {
namespace {

using namespace launcher;

}  // namespace

// Tries the nearer remedy first: a switch to another known domain goes straight back to the
// version check, and only when that switch returns false is a new domain list asked for.
void OpenMovie::OnNetworkReachability(bool isReachable, const std::string& data) {
    if (!isReachable) {
        ShowNetworkError(kServerUnreachable, kFailureNoNetwork, data);
        return;
    }
    DomainNameMgr& domains = Domains();
    if (domains.UpdateCurDoainName()) {
        CheckVersion();
        return;
    }
    // The answer can come after this component is gone; the reference then yields null and the
    // answer is dropped, where a captured `this` would dangle.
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
        // Noted before the box is shown, because ShowNetworkError builds its reason from
        // failures_.
        NoteFailure("no domain list named another domain");
        ShowNetworkError(kServerUnreachable, kFailureNoServer, "");
    }
}

void OpenMovie::ShowNetworkError(bool bNotConnectServer, int itype, const std::string& data) {
    // The last few failures tell what the player was waiting for; the log, where there is
    // one, has them all.
    constexpr std::size_t kShownFailures = 6;
    const bool logged = engine::Log::HasSinks();
    const std::size_t skipped = failures_.size() - std::min(failures_.size(), kShownFailures);
    std::string tried;
    for (std::size_t i = skipped; i < failures_.size(); ++i) {
        tried += (tried.empty() ? "tried " : "; ") + failures_[i];
    }
    if (skipped > 0) {
        tried += " (and " + std::to_string(skipped) + " earlier failures" +
                 (logged ? " in the log)" : ")");
    }
    endReason_ = itype == 3 ? "the network looks down (no echo from " + data + ")" : "";
    if (!tried.empty()) {
        endReason_ += (endReason_.empty() ? "" : "; ") + tried;
    }
    if (endReason_.empty()) {
        endReason_ = logged ? "see the launcher's log" : "no cause was noted";
    }
    if (!versionPath_.empty()) {
        endReason_ += " (" + versionPath_ + ")";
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
    reportPosts_.push_back(request);
    co_await *request;
}

bool OpenMovie::ReportsInFlight() const {
    return std::any_of(reportPosts_.begin(), reportPosts_.end(),
                       [](const auto& post) { return !post->IsDone(); });
}

// Appends in order of occurrence; ShowNetworkError relies on the newest being last.
void OpenMovie::NoteFailure(std::string failure) { failures_.push_back(std::move(failure)); }

}  // namespace tavelo
