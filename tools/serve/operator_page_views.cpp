// The operator page's views as JSON: the releases and the version record under ROOT, the
// requests of this run, the failure reports, the accounts (read from their SQLite file, for
// reading only), the push registrations and the faults in force.
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "common/content_signature.h"
#include "common/text.h"
#include "engine/json_text.h"
#include "launcher/asset_bundle_info.h"
#include "tavelo/files.h"
#include "tools/content/release_statement.h"
#include "tools/content/rollout.h"
#include "tools/serve/operator_page_internal.h"

namespace tavelo::tools {
namespace fs = std::filesystem;
using page::ChartOf;
using page::Json;

namespace {

// Builds the operator page's views, one JSON object per function, gathered afresh on each call
// from files under the root, the account database or state in memory. The releases view draws on
// the most sources: it joins the version record, the release folders, the cached manifest results
// and the health counts, then adds shares and warnings. The release cache, the request list, the
// downloads and the health counts are used under one mutex, while the report log has its own. A
// missing or malformed version record becomes text in the view, but a database that cannot be read
// throws.
constexpr std::size_t kReportsListed = 500;
constexpr std::size_t kAccountsListed = 20;
constexpr std::size_t kPushListed = 50;

// Faults indexes this with the numeric value of ServerFault::Kind, so the order must follow that
// enum. A kind added there needs its name here, or the index runs past the end.
constexpr const char* kFaultKinds[] = {"delay", "status", "reply", "body", "cut", "stall", "extra"};

std::optional<double> NumberOf(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number: "12x" stops before the end and "" fails to parse, so both
    // give none. from_chars also accepts "inf" and "nan", which JSON cannot hold, hence the
    // isfinite test.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A time in Unix seconds from outside, within the years that the page can write (to 9999).
std::optional<double> TimeOf(std::string_view text) {
    const std::optional<double> time = NumberOf(text);
    // The upper bound is the first second of the year 10000 and is itself excluded. Callers may
    // therefore cast the result to a 64-bit integer without overflow.
    return time && *time >= 0 && *time < 253402300800.0 ? time : std::nullopt;
}

// Dotted versions in numeric order ("1.14.223" before "1.14.1000"); other parts as text.
bool VersionBefore(const std::string& a, const std::string& b) {
    const std::vector<std::string_view> x = SplitText(a, '.');
    const std::vector<std::string_view> y = SplitText(b, '.');
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
        const std::optional<double> p = NumberOf(x[i]);
        const std::optional<double> q = NumberOf(y[i]);
        // Parts that are equal as numbers, such as "01" and "1", do not decide the order, and the
        // next pair is compared.
        if (p && q ? *p != *q : x[i] != y[i]) {
            return p && q ? *p < *q : x[i] < y[i];
        }
    }
    // With all shared parts equal the shorter version comes first, so "1.14" is before "1.14.0".
    // Equal versions give false, as std::sort requires of its comparison.
    return x.size() < y.size();
}

// The lines of a JSON Lines file that are objects, in order.
std::vector<Json> JsonLines(const fs::path& file) {
    std::vector<Json> objects;
    // A file that cannot be read counts as an empty one, so the caller gets an empty list and no
    // error.
    std::istringstream lines(engine::Files::ReadAll(file.string()).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            continue;
        }
        Json value = engine::ParseJson<Json>(line);
        if (value.is_object()) {
            objects.push_back(std::move(value));
        }
    }
    return objects;
}

std::string TextMember(const Json& object, const char* key) {
    // A missing member and one of another type both give "", so a report or registration with odd
    // fields still makes a row.
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The release panel's warning of a statement that expires within days or has expired, with
// the command that renews it; "" while it holds longer.
std::string ExpiryWarningOf(const Json& record, const fs::path& root) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return RecordExpiryWarning(record, now.count(), root.string()).value_or("");
}

// The share of the devices that the record offers `version` to, in percent.
int ShareOf(const std::string& version, const std::string& offered,
            const std::optional<ReleaseRollout>& rollout) {
    // With a rollout at 20 percent the offered version gets 20, the one before it 80 and any other
    // 0. Without a rollout the offered version gets 100.
    if (version == offered) {
        return rollout ? rollout->percent : 100;
    }
    return rollout && version == rollout->previousMinor ? 100 - rollout->percent : 0;
}

// The releases panel's warning of the offered release when it is marked, with the commands that
// halt and revoke it; "" while it is not.
std::string HealthWarningOf(const std::string& version, const ReleaseHealth::Counts& counts,
                            const std::optional<ReleaseRollout>& rollout, const Json& record,
                            const fs::path& root) {
    // A revoked rollout needs no warning, since the commands suggested below have nothing left to
    // do.
    if (!counts.Marked() || (rollout && rollout->revoked)) {
        return "";
    }
    const std::string command = "tavelo content rollout " + root.string();
    // A record that carries a signed manifest needs the key again when it is changed, so the
    // suggested commands then include the option for it.
    const std::string key = SignedManifestOf(record) ? " --sign-key KEY_FILE" : "";
    std::string text = "release " + version + " rolled back on " +
                       std::to_string(counts.rolledBack) + " of the " +
                       std::to_string(counts.installed) + " devices that installed it";
    // This case must come first, because the texts below read the rollout's percent and previous
    // version.
    if (!rollout) {
        return text +
               "; the record offers it to every device and names no release before it, so it "
               "cannot be halted: build a fixed release, and stage the next ones with tavelo "
               "content build --rollout PERCENT";
    }
    // A share of 0 is how a halted rollout shows itself, so only the stronger step, revoking, is
    // still offered.
    if (rollout->percent == 0) {
        return text + ", and is halted; " + command + " --revoke" + key +
               " sends the devices that confirmed it back to " + rollout->previousMinor + " too";
    }
    return text + ": halt it with " + command + " 0" + key +
           " (the devices that have it on trial roll back, and no other takes it), or send every "
           "device that installed it back to " +
           rollout->previousMinor + " with " + command + " --revoke" + key;
}

// A report's "uri" is the domain, the failure type and its data, joined by "_".
Json ReportRow(const Json& report) {
    const std::string uri = TextMember(report, "uri");
    const std::size_t first = uri.find('_');
    // Without a first "_" the search is skipped, because npos + 1 would wrap to 0 and start again
    // at the beginning. Only the first two "_" split the text, so the data may contain more of
    // them.
    const std::size_t second = first == std::string::npos ? first : uri.find('_', first + 1);
    const std::optional<double> time = TimeOf(TextMember(report, "time"));
    // For "host_7_a_b" the domain is "host", the type "7" and the data "a_b". For "host_7" the
    // count passed to substr is far too large and is clipped at the end, so the type is "7" and
    // the data "". Without any "_" the whole text is the domain. A time that is missing or out of
    // range becomes null.
    return Json{
        {"time", time ? Json(*time) : Json()},
        {"type", first == std::string::npos ? "" : uri.substr(first + 1, second - first - 1)},
        {"domain", uri.substr(0, first)},
        {"data", second == std::string::npos ? "" : uri.substr(second + 1)},
        {"code", TextMember(report, "code")},
        {"channel", TextMember(report, "channel")},
        {"version", TextMember(report, "version")},
    };
}

// An account database opened for reading only, or none when there is no file yet.
class ReadOnlyDatabase {
public:
    explicit ReadOnlyDatabase(const fs::path& file) {
        // Without a file db_ stays null, and callers must ask exists() before they call Rows.
        if (!engine::Files::IsRegularFile(file.string())) {
            return;
        }
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            // SQLite usually hands back a handle even when opening fails, and the message belongs
            // to that handle, so it is copied before the close. The close is needed here because
            // the destructor does not run when a constructor throws.
            const std::string problem = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw std::runtime_error("cannot read " + file.string() + ": " + problem);
        }
        // Another connection may be writing at the same time: a query waits up to two seconds for
        // its lock before it fails as busy.
        sqlite3_busy_timeout(db_, 2000);
    }
    // Closing a null handle does nothing, so this also holds when there was no file.
    ~ReadOnlyDatabase() { sqlite3_close(db_); }
    // A copy would close the same handle a second time.
    ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
    ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;

    bool exists() const { return db_ != nullptr; }

    // The rows of `sql`, each column as text or null.
    std::vector<std::vector<std::optional<std::string>>> Rows(const char* sql) const {
        sqlite3_stmt* stmt = nullptr;
        // A statement that fails to prepare leaves stmt null, so there is nothing to finalize
        // before the throw.
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("account database: ") + sqlite3_errmsg(db_));
        }
        std::vector<std::vector<std::optional<std::string>>> rows;
        int rc = 0;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            auto& row = rows.emplace_back();
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // SQLite owns this text and may release it at the next step, so it is copied into
                // the row. A null pointer stands for SQL NULL, which keeps NULL apart from an
                // empty string.
                const auto* text = sqlite3_column_text(stmt, i);
                row.push_back(text == nullptr ? std::nullopt
                                              : std::optional<std::string>(
                                                    reinterpret_cast<const char*>(text)));
            }
        }
        // The statement is released before the result is checked, so that the error path frees it
        // too. Any end other than SQLITE_DONE is an error, and the rows read so far are then
        // discarded.
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) {
            throw std::runtime_error(std::string("account database: ") + sqlite3_errmsg(db_));
        }
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace

std::string OperatorPage::Masked(std::string_view text) {
    // At most a quarter of the text shows at each end: "12345678901" has 11 characters, 11 / 4 is
    // 2, and the result is "12*******01". From 12 characters on the head is 3 and the tail 2, and
    // a text under 4 characters is all stars. The length stays visible.
    const std::size_t head = std::min<std::size_t>(3, text.size() / 4);
    const std::size_t tail = std::min<std::size_t>(2, text.size() / 4);
    return std::string(text.substr(0, head)) + std::string(text.size() - head - tail, '*') +
           std::string(text.substr(text.size() - tail));
}

Json OperatorPage::Impl::Release(const std::string& version, const std::string& manifest,
                                 const std::optional<std::string>& sig) const {
    // The page asks every second: a manifest is read again only when it changed, so that one
    // with bad lines does not repeat their error lines in the log.
    {
        // The lock covers just the lookup and is free again while the manifest is parsed and its
        // signature checked below.
        std::lock_guard lock(mutex);
        auto it = releaseCache.find(version);
        // The signature is compared too, so adding, replacing or removing the signature file alone
        // also refreshes the entry.
        if (it != releaseCache.end() && it->second.manifest == manifest && it->second.sig == sig) {
            return it->second.release;
        }
    }
    Json files = Json::array();
    std::uint64_t bytes = 0;
    for (const qx::AssetBundleInfo& bundle : qx::ParseManifestText(manifest)) {
        files.push_back({{"name", bundle.name + ".bundle"}, {"size", bundle.size}});
        bytes += static_cast<std::uint64_t>(bundle.size);
    }
    std::string signature = "unsigned";
    if (sig) {
        const std::vector<std::string>& keys = config.content.public_key;
        // A key handed over in the version record is not among the configured ones.
        const bool verifies = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
            // The signature is checked against the manifest's exact text, and one matching key is
            // enough.
            return ContentSignature::Verify(manifest, *sig, key);
        });
        // The empty list is tested first, because any_of over no keys is false and would read as a
        // signature by a foreign key.
        signature = keys.empty() ? "signed (no content.public_key to check it)"
                    : verifies   ? "signed, verifies"
                                 : "signed, not by a configured key";
    }
    // "offered" is only a default here: Releases sets it on its own copy, so a changed version
    // record does not make the cached entry stale.
    Json release{{"version", version},     {"bundles", files.size()}, {"bytes", bytes},
                 {"signature", signature}, {"offered", false},        {"files", files}};
    std::lock_guard lock(mutex);
    releaseCache[version] = {manifest, sig, release};
    return release;
}

Json OperatorPage::Impl::Releases() const {
    // Every top-level member is set up front, so the page gets the same shape whichever source
    // below is missing.
    Json view{{"record", Json()}, {"recordProblem", ""}, {"expiryWarning", ""},
              {"offer", ""},      {"healthWarning", ""}, {"releases", Json::array()}};
    const fs::path recordFile = root / "version.json";
    if (std::optional<std::string> text = engine::Files::ReadAll(recordFile.string())) {
        Json record = engine::ParseJson<Json>(*text);
        if (record.is_object()) {
            view["expiryWarning"] = ExpiryWarningOf(record, root);
            view["record"] = record;
        } else {
            view["recordProblem"] = recordFile.string() + " does not hold one JSON object";
        }
    } else {
        view["recordProblem"] = "no version record: " + recordFile.string() + " is missing";
    }
    // Without a text "minor" nothing is offered: no folder name is empty, so no release is then
    // flagged.
    const std::string offered = view["record"].is_object() && view["record"].contains("minor") &&
                                        view["record"]["minor"].is_string()
                                    ? view["record"]["minor"].get<std::string>()
                                    : "";
    std::vector<Json> releases;
    std::error_code ec;
    // With the error code a missing release folder gives an empty loop instead of an exception.
    for (const auto& entry : fs::directory_iterator(root / "release", ec)) {
        const fs::path folder = entry.path() / "android";
        std::optional<std::string> manifest =
            engine::Files::ReadAll((folder / "assetinfo.bundle").string());
        // A folder without a manifest is not listed as a release.
        if (!manifest) {
            continue;
        }
        const std::optional<std::string> sig =
            engine::Files::ReadAll((folder / "assetinfo.bundle.sig").string());
        Json release = Release(entry.path().filename().string(), *manifest, sig);
        release["offered"] = release["version"] == offered;
        releases.push_back(std::move(release));
    }
    std::sort(releases.begin(), releases.end(), [](const Json& a, const Json& b) {
        // The arguments are swapped, which sorts the newest version first.
        return VersionBefore(b["version"].get<std::string>(), a["version"].get<std::string>());
    });

    // Each release's share of the devices, and how it fared on those that took it.
    std::optional<ReleaseRollout> rollout;
    try {
        // A rollout that cannot be understood leaves `rollout` empty and is reported as the
        // record's problem, so the rest of the view is still built.
        rollout = RolloutOf(view["record"]);
    } catch (const std::invalid_argument& e) {
        view["recordProblem"] = e.what();
    }
    view["offer"] = offered.empty() ? "" : OfferText(offered, rollout);
    // Release takes this same mutex itself, so it is locked only after the loop that calls it.
    // Update must come before the counts are read, or they would miss the newest reports.
    std::lock_guard lock(mutex);
    health->Update();
    for (Json& release : releases) {
        const std::string version = release["version"].get<std::string>();
        const ReleaseHealth::Counts counts = health->Of(version);
        release["share"] = ShareOf(version, offered, rollout);
        release["installed"] = counts.installed;
        release["confirmed"] = counts.confirmed;
        release["failedTrial"] = counts.failedTrial;
        release["rolledBack"] = counts.rolledBack;
        release["marked"] = counts.Marked();
    }
    // With nothing offered the counts looked up for "" are zero unless reported otherwise, and
    // zero counts are not marked.
    std::string warning =
        HealthWarningOf(offered, health->Of(offered), rollout, view["record"], root);
    if (health->Full()) {
        warning += (warning.empty() ? "" : "; ") + std::string("more than ") +
                   std::to_string(ReleaseHealth::kDevicesKept) +
                   " devices reported in ROOT/reports.jsonl: the later ones are not counted";
    }
    view["healthWarning"] = warning;
    view["releases"] = releases;
    return view;
}

Json OperatorPage::Impl::Requests(std::uint64_t after) const {
    std::lock_guard lock(mutex);
    Json list = Json::array();
    for (const Json& request : requests) {
        // Stopping at the first entry already seen relies on the list running from the highest
        // number down: with 9, 8, 7 and `after` 7 the view holds 9 and 8.
        if (request["seq"].get<std::uint64_t>() <= after) {
            break;
        }
        list.push_back(request);
    }
    Json files = Json::array();
    // Downloads are sent whole on each call, whatever `after` is, since their totals keep
    // changing.
    for (const auto& [key, download] : downloads) {
        files.push_back({{"release", key.first},
                         {"file", key.second},
                         {"requests", download.requests},
                         {"bytes", download.bytes},
                         {"status", download.status},
                         {"time", download.time}});
    }
    return {{"total", total}, {"requests", list}, {"downloads", files}};
}

Json OperatorPage::Impl::Reports() const {
    ReportLog& log = *reportLog;
    std::lock_guard lock(log.mutex);
    log.tail.Read(
        [&] {
            // Everything gathered from earlier lines is dropped together, so that the totals, the
            // chart points and the list go on describing the same lines.
            log.total = 0;
            log.unreadable = 0;
            log.points.clear();
            log.recent.clear();
        },
        [&](std::string_view line) {
            if (line.empty()) {
                return;
            }
            const Json report = engine::ParseJson<Json>(line);
            if (!report.is_object()) {
                // An unreadable line is counted apart and is not part of the total.
                ++log.unreadable;
                return;
            }
            Json row = ReportRow(report);
            // Points are kept for every readable report, so the chart reaches further back than
            // the list. They are taken from the row before it is moved away below.
            log.points.push_back(
                {row["time"].is_number()
                     ? std::optional(static_cast<std::int64_t>(row["time"].get<double>()))
                     : std::nullopt,
                 row["type"].get<std::string>(), row["domain"].get<std::string>()});
            log.recent.push_back(std::move(row));
            // Dropping the oldest row bounds the list, while the total goes on counting.
            if (log.recent.size() > kReportsListed) {
                log.recent.pop_front();
            }
            ++log.total;
        });
    Json listed = Json::array();
    // Rows were appended in file order, so walking backwards lists the newest first.
    for (auto it = log.recent.rbegin(); it != log.recent.rend(); ++it) {
        listed.push_back(*it);
    }
    return {{"total", log.total},
            {"unreadable", log.unreadable},
            {"reports", listed},
            {"chart", ChartOf(log.points)}};
}

Json OperatorPage::Impl::Accounts() const {
    Json view{{"accounts", 0}, {"byMobile", 0}, {"visitors", 0}, {"recent", Json::array()}};
    ReadOnlyDatabase db(root / "accounts.sqlite3");
    // exists() is tested first because Rows needs an open handle. A database without the table yet
    // gives the same zeros as no file.
    if (!db.exists() || db.Rows("SELECT name FROM sqlite_master WHERE name = 'accounts'").empty()) {
        return view;
    }
    // count(mobile) skips NULL, so 10 accounts of which 7 have a number leave 3 visitors. One
    // statement yields both counts, so they agree with each other, and such a query always returns
    // one row.
    const auto counts = db.Rows("SELECT count(*), count(mobile) FROM accounts");
    const int accounts = std::stoi(counts[0][0].value_or("0"));
    const int byMobile = std::stoi(counts[0][1].value_or("0"));
    view["accounts"] = accounts;
    view["byMobile"] = byMobile;
    view["visitors"] = accounts - byMobile;
    // Only these columns are read: never the password's hash, the token's digest, the visitor
    // key or the e-mail address.
    const bool dated = !db.Rows(
                              "SELECT 1 FROM pragma_table_info('accounts') "
                              "WHERE name = 'created'")
                            .empty();
    // A table without the "created" column gets NULL in its place, so each row still has three
    // columns and the time becomes null.
    const std::string sql = std::string("SELECT uid, mobile, ") + (dated ? "created" : "NULL") +
                            " FROM accounts ORDER BY rowid DESC LIMIT " +
                            std::to_string(kAccountsListed);
    for (const auto& row : db.Rows(sql.c_str())) {
        const std::optional<double> created = TimeOf(row[2].value_or(""));
        // A NULL mobile makes the account a visitor, and a number leaves here only in masked form.
        view["recent"].push_back({{"registered", created ? Json(*created) : Json()},
                                  {"uid", row[0].value_or("")},
                                  {"kind", row[1] ? "mobile" : "visitor"},
                                  {"mobile", row[1] ? Masked(*row[1]) : ""}});
    }
    return view;
}

Json OperatorPage::Impl::Push() const {
    std::vector<Json> lines = JsonLines(root / "push.jsonl");
    Json recent = Json::array();
    // The newest registrations are at the end of the file, so it is walked backwards. The total
    // below counts every object line, including repeated ones for the same user.
    for (auto it = lines.rbegin(); it != lines.rend() && recent.size() < kPushListed; ++it) {
        recent.push_back(
            {{"uid", TextMember(*it, "uid")}, {"clientId", Masked(TextMember(*it, "clientId"))}});
    }
    return {{"registrations", lines.size()}, {"recent", recent}};
}

Json OperatorPage::Impl::Faults() const {
    Json list = Json::array();
    for (const ServerFault& fault : faults) {
        std::string value;
        switch (fault.kind) {
            case ServerFault::Kind::Delay:
                value = fmt::format("{} s", fault.seconds);
                break;
            case ServerFault::Kind::Status:
            case ServerFault::Kind::Reply:
                value = std::to_string(fault.status);
                break;
            case ServerFault::Kind::Body:
                value = fault.body;
                break;
            // The remaining kinds are measured in bytes, and a newly added kind would land here
            // too.
            default:
                value = std::to_string(fault.bytes) + " bytes";
                break;
        }
        // A trailing "*" marks a fault that applies to every path beginning with the given one.
        list.push_back({{"where", fault.host + fault.path + (fault.prefix ? "*" : "")},
                        {"kind", kFaultKinds[static_cast<int>(fault.kind)]},
                        {"value", value}});
    }
    return {{"faults", list}};
}

}  // namespace tavelo::tools
