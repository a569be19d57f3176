// The operator's page of the development server, read over HTTP as a browser and a script read it.
#include "tools/serve/operator_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/content_signature.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"
#include "tools/content/content_tools.h"
#include "tools/content/rollout.h"
#include "tools/serve/dev_server.h"

namespace tavelo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tools::OperatorPage;
using Json = nlohmann::json;

// What an account database holds that the page must never show.
constexpr const char* kSecrets[] = {"$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA",
                                    "9c1f0ddeadbeefdigestofthetoken",
                                    "visitor-key-7f3a",
                                    "someone@example.test",
                                    "13812345678",
                                    "push-client-id-0123456789"};

// Each test writes its reports, registrations, accounts or version record into root and then calls
// Start, and the helpers read the answers over real HTTP. Files may also change while the server
// runs: the page reads them again for a later request, which several tests rely on.
class OperatorPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 1.14.223 is built with the private key and 1.14.1000 with an empty one, so one release
        // carries a signature and the other shows as "unsigned". Both take the same two bundles,
        // of 9 and 3000 bytes, and the byte counts in the tests come from these sizes.
        const ContentSignature::KeyPair keys = ContentSignature::GenerateKeyPair();
        source.Write("hybridscripts.bundle", "return {}");
        source.Write("cards.bundle", std::string(3000, 'c'));
        tools::BuildRelease(source.path(), root.path(), "1.14.223", keys.privateKey);
        tools::BuildRelease(source.path(), root.path(), "1.14.1000", "");
        // The record offers the lower version on purpose: the highest release in root is not the
        // offered one, so the page has to take the offer from version.json and not from the order
        // of versions.
        root.Write("version.json",
                   tools::VersionRecordText("1.14.223", {77, "http://dl.test/app.apk"}));
        // The page can report "signed, verifies" because the configuration holds the public half
        // of the key that signed 1.14.223. It has to be set before Start hands config to the
        // server and the page.
        config.content.public_key = {keys.publicKey};
    }

    // The faults go to both objects: the server acts on them and the page lists them. The page is
    // mounted before the server starts, so its paths are answered from the first request on. An
    // empty token leaves the page open to a reader without one.
    void Start(std::string token = "", std::vector<tools::ServerFault> faults = {}) {
        server = std::make_unique<tools::DevServer>(root.path(), config, faults);
        page = std::make_unique<OperatorPage>(root.path(), config, faults, std::move(token));
        page->MountOn(*server);
        port = server->Start();
    }

    // A new client for each request keeps the tests independent of connections left by earlier
    // ones. The headers are a multimap, so adding a Host without looking first would send two when
    // a test brings its own. A failed exchange gives an empty result, which callers must test
    // before they use ->.
    httplib::Result Get(const std::string& path, httplib::Headers headers = {}) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(5);
        if (!headers.count("Host")) {
            headers.emplace("Host", "127.0.0.1");
        }
        return client.Get(path.c_str(), headers);
    }

    // The name may carry a query, as in "requests?after=3". A failure is recorded here with the
    // view's name, where -1 stands for no answer at all, and the caller gets a null value to go on
    // with.
    Json View(const std::string& name) {
        httplib::Result res = Get("/_tavelo/api/" + name);
        if (!res || res->status != 200) {
            ADD_FAILURE() << name << ": " << (res ? res->status : -1);
            return Json();
        }
        return Json::parse(res->body);
    }

    // What a browser renders: the page and its chart.
    std::string Rendered() { return Get("/_tavelo/")->body + Get("/_tavelo/chart.svg")->body; }

    // The page, its chart and every view, as one text to search.
    std::string Everything() {
        std::string all = Rendered();
        for (const char* view : {"releases", "requests", "reports", "accounts", "push", "faults"}) {
            all += Get(std::string("/_tavelo/api/") + view)->body;
        }
        return all;
    }

    // The requests view once it lists `count` requests: the server records an exchange just
    // after its answer went out, so the client may ask before that.
    Json Requests(std::size_t count) {
        // Waits up to 200 times 10 ms, about two seconds besides the requests themselves. Polling
        // does not disturb the count, since the page's own requests are not listed. If the count
        // is not reached, the last view is returned and the caller's own expectations fail on it.
        Json view;
        for (int i = 0; i < 200; ++i) {
            view = View("requests");
            if (view["total"] == count) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return view;
    }

    // Writes two accounts: 100000001 with a mobile number, password, email and token, and
    // 100000002 with a td value alone, which the page counts as a visitor. Without withCreated the
    // column is missing from the table altogether, not merely null. The texts are spliced into the
    // SQL unescaped, which works because none of kSecrets holds a single quote.
    void WriteAccounts(bool withCreated) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((root.path() + "/accounts.sqlite3").c_str(), &db), SQLITE_OK);
        const std::string created = withCreated ? ", created INTEGER" : "";
        const std::string sql =
            "CREATE TABLE accounts (uid TEXT PRIMARY KEY, mobile TEXT, td TEXT, password TEXT, "
            "email TEXT NOT NULL, token TEXT" +
            created +
            ");"
            "INSERT INTO accounts VALUES ('100000001', '" +
            kSecrets[4] + "', NULL, '" + kSecrets[0] + "', '" + kSecrets[3] + "', '" + kSecrets[1] +
            "'" + (withCreated ? ", 1766650000" : "") +
            ");"
            "INSERT INTO accounts VALUES ('100000002', NULL, '" +
            kSecrets[2] + "', NULL, '', NULL" + (withCreated ? ", 1766650100" : "") + ");";
        // EXPECT and not ASSERT, so that the database is closed even if a statement fails. The
        // server opens the file only after this handle is gone.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // Members are destroyed in reverse order: the server goes first, then the page, then the
    // configuration and the folders. Moving the server up would leave it running over things
    // already destroyed.
    TempDir source;
    TempDir root;
    engine::Config config;
    std::unique_ptr<OperatorPage> page;  // outlives the server, which calls it
    std::unique_ptr<tools::DevServer> server;
    int port = 0;
};

TEST_F(OperatorPageTest, ViewsShowTheReleasesReportsAccountsPushAndFaultsOfRoot) {
    // The uri packs domain, type and data with underscores between them: "b.test_3_probe.test"
    // reads as b.test, 3 and probe.test, and "a.test_4_" has empty data. The second line is not
    // JSON and has to be counted without stopping the lines after it.
    root.Write(
        "reports.jsonl",
        R"({"uri":"a.test_4_","code":"77","channel":"android_quiver","version":"1.14.222","time":"1766650000","sign":"x"}
not a report
{"uri":"b.test_3_probe.test","code":"77","channel":"android_quiver","version":"1.14.222","time":"1766650030","sign":"x"}
{"uri":"a.test_4_","code":"77","channel":"android_quiver","version":"1.14.222","time":"1766653600","sign":"x"}
)");
    root.Write("push.jsonl",
               std::string(R"({"uid":"100000001","clientId":")") + kSecrets[5] + "\"}\n");
    WriteAccounts(true);
    // A fault is written as a place, an equals sign, a kind and a value. The parts return in the
    // faults view, where the delay of 0.5 gains its unit as "0.5 s".
    Start("", {tools::ServerFault::Parse("gm.a.test/v=status:503"),
               tools::ServerFault::Parse("/release/*=delay:0.5")});

    const Json releases = View("releases");
    EXPECT_EQ(releases["record"]["minor"], "1.14.223");
    EXPECT_EQ(releases["record"]["major"], 77);
    ASSERT_EQ(releases["releases"].size(), 2u);
    // Newest version first, by number rather than by text.
    EXPECT_EQ(releases["releases"][0]["version"], "1.14.1000");
    EXPECT_EQ(releases["releases"][0]["signature"], "unsigned");
    EXPECT_EQ(releases["releases"][0]["offered"], false);
    const Json& offered = releases["releases"][1];
    EXPECT_EQ(offered["signature"], "signed, verifies");
    EXPECT_EQ(offered["offered"], true);
    EXPECT_EQ(offered["bundles"], 2);
    EXPECT_EQ(offered["bytes"], 3000 + 9);

    const Json reports = View("reports");
    // The total counts the three readable reports; the broken line is counted apart, under
    // unreadable.
    EXPECT_EQ(reports["total"], 3);
    EXPECT_EQ(reports["unreadable"], 1);
    EXPECT_EQ(reports["reports"][0]["time"], 1766653600);  // newest first
    EXPECT_EQ(reports["reports"][1]["domain"], "b.test");
    EXPECT_EQ(reports["reports"][1]["type"], "3");
    EXPECT_EQ(reports["reports"][1]["data"], "probe.test");
    const Json& chart = reports["chart"];
    EXPECT_EQ(chart["bucketSeconds"], 300);  // an hour of reports in 13 buckets of 5 minutes
    // Buckets start at multiples of their width: 1766650000 rounded down to a multiple of 300 is
    // 1766649900. The first two reports lie 100 and 130 seconds after that, in bucket 0, and the
    // last one 3700 seconds after, in bucket 3700 / 300 = 12. Hence 13 buckets for one hour, not
    // 12.
    EXPECT_EQ(chart["start"], 1766649900);
    ASSERT_EQ(chart["buckets"], 13);
    ASSERT_EQ(chart["series"].size(), 2u);
    EXPECT_EQ(chart["series"][0]["domain"], "a.test");  // the largest series first
    EXPECT_EQ(chart["series"][0]["type"], "4");
    EXPECT_EQ(chart["series"][0]["counts"][0], 1);
    EXPECT_EQ(chart["series"][0]["counts"][12], 1);
    EXPECT_EQ(chart["series"][0]["total"], 2);
    EXPECT_EQ(chart["series"][1]["counts"][0], 1);
    EXPECT_EQ(chart["series"][1]["total"], 1);

    const Json accounts = View("accounts");
    EXPECT_EQ(accounts["accounts"], 2);
    EXPECT_EQ(accounts["byMobile"], 1);
    EXPECT_EQ(accounts["visitors"], 1);
    // The visitor was registered 100 seconds after the other account and so comes first. Its
    // mobile number is NULL in the table and an empty string in the view.
    EXPECT_EQ(
        accounts["recent"][0],
        Json::parse(R"({"registered":1766650100,"uid":"100000002","kind":"visitor","mobile":""})"));
    EXPECT_EQ(accounts["recent"][1]["mobile"], "13*******78");

    const Json push = View("push");
    EXPECT_EQ(push["registrations"], 1);
    EXPECT_EQ(push["recent"][0]["uid"], "100000001");

    EXPECT_EQ(View("faults")["faults"], Json::parse(R"([
        {"where": "gm.a.test/v", "kind": "status", "value": "503"},
        {"where": "/release/*", "kind": "delay", "value": "0.5 s"}])"));

    // The page itself says the same without any script.
    httplib::Result html = Get("/_tavelo/");
    // The same facts as in the views are looked for as table cells, which shows that the HTML is
    // filled in on the server.
    ASSERT_TRUE(html);
    EXPECT_EQ(html->status, 200);
    EXPECT_THAT(html->body, HasSubstr("<td>1.14.1000</td>"));
    EXPECT_THAT(html->body, HasSubstr("<td>signed, verifies</td>"));
    EXPECT_THAT(html->body, HasSubstr("<td>probe.test</td>"));
    EXPECT_THAT(html->body, HasSubstr("<td>13*******78</td>"));
    EXPECT_THAT(html->body, HasSubstr("<td>gm.a.test/v</td>"));
}

// The reports view reads on as reports arrive, and afresh when the file is replaced.
TEST_F(OperatorPageTest, TheReportsViewTakesTheReportsAddedSinceAndAReplacedFileAfresh) {
    // Each report is one line and ends with its newline, the sign that it is complete.
    auto report = [](const std::string& domain, int time) {
        return R"({"uri":")" + domain + R"(_4_","code":"77","channel":"android_quiver",)" +
               R"("version":"1.14.222","time":")" + std::to_string(time) + R"(","sign":"x"})" +
               "\n";
    };
    const std::string first = report("a.test", 1766650000);
    const std::string file = root.Write("reports.jsonl", first);
    Start();
    EXPECT_EQ(View("reports")["total"], 1);

    const std::string second = report("b.test", 1766650060);
    // Thirty bytes of the second report without a newline: the view must leave them for later,
    // neither counting them nor moving past them. If it took them as a line, the rest of b.test
    // would be unreadable on the next look and the report lost.
    root.Write("reports.jsonl", first + second.substr(0, 30));  // a report being written
    EXPECT_EQ(View("reports")["total"], 1);
    root.Write("reports.jsonl", first + second + "not a report\n");
    Json reports = View("reports");
    EXPECT_EQ(reports["total"], 2);
    EXPECT_EQ(reports["unreadable"], 1);
    EXPECT_EQ(reports["reports"][0]["domain"], "b.test");  // newest first
    EXPECT_EQ(reports["chart"]["series"].size(), 2u);

    const std::string fresh = root.Write("fresh.jsonl", report("c.test", 1766650120));
    // The new file holds one report where the old one held two and a broken line. Reading on from
    // the old position would miss c.test, and keeping the old counts would give a total above 1
    // and an unreadable line that is no longer there.
    std::filesystem::rename(fresh, file);
    reports = View("reports");
    EXPECT_EQ(reports["total"], 1);
    EXPECT_EQ(reports["unreadable"], 0);
    EXPECT_EQ(reports["reports"][0]["domain"], "c.test");
    // A missing file counts as no reports, and those read before it went are dropped too.
    std::filesystem::remove(file);
    EXPECT_EQ(View("reports")["total"], 0);
}

TEST_F(OperatorPageTest, EachReleaseShowsItsShareAndHealthAndAMarkedOneTheCommandsThatStopIt) {
    // The rollout names the previous release together with the SHA-256 of its manifest, so the
    // hash is taken from the manifest that SetUp built. If that file could not be read, the hash
    // would be of an empty text.
    const std::string manifest =
        engine::Files::ReadAll(tools::ReleaseFolder(root.path(), "1.14.223") + "assetinfo.bundle")
            .value_or("");
    root.Write(
        "version.json",
        tools::VersionRecordText("1.14.1000", {77, ""}, "",
                                 tools::RolloutJson({50, "1.14.223", Sha256Hex(manifest), false})));
    // 1.14.1000 rolled back on 3 of the 4 devices that installed it; 1.14.223 is well.
    std::string reports;
    // Health is read from the text of the reports, so the wording "release ... installed on ...",
    // "confirmed on" and "rolled back on" is part of what is tested, as is the device name after
    // it.
    auto report = [&](const char* type, const std::string& data) {
        reports += Json{{"uri", std::string("a.test_") + type + "_" + data}, {"time", "1766650000"}}
                       .dump() +
                   "\n";
    };
    for (const char* device :
         {"00000000000000a1", "00000000000000a2", "00000000000000a3", "00000000000000a4"}) {
        report("7", std::string("release 1.14.1000 installed on ") + device);
        report("7", std::string("release 1.14.223 confirmed on ") + device);
    }
    // Type 6 carries the rollbacks and type 7 the steps that went well. Three of the four devices
    // that installed 1.14.1000 report one, which is enough to mark it; the reason after the colon
    // must not become part of the device name.
    for (const char* device : {"00000000000000a1", "00000000000000a2", "00000000000000a3"}) {
        report("6", std::string("release 1.14.1000 rolled back on ") + device +
                        ": hybridscripts.bundle:1: the table service is down");
    }
    root.Write("reports.jsonl", reports);
    Start();

    const Json view = View("releases");
    EXPECT_EQ(view["offer"], "1.14.1000 to 50 % of the devices and 1.14.223 to the others");
    ASSERT_EQ(view["releases"].size(), 2u);
    const Json& staged = view["releases"][0];
    EXPECT_EQ(staged["version"], "1.14.1000");
    EXPECT_EQ(staged["share"], 50);
    EXPECT_EQ(staged["installed"], 4);
    EXPECT_EQ(staged["confirmed"], 0);
    // One kind of report feeds both numbers: these devices rolled back without having confirmed
    // the release, so each counts as a failed trial and as a rollback.
    EXPECT_EQ(staged["failedTrial"], 3);
    EXPECT_EQ(staged["rolledBack"], 3);
    EXPECT_EQ(staged["marked"], true);
    const Json& previous = view["releases"][1];
    EXPECT_EQ(previous["share"], 50);
    // No report says that 1.14.223 was installed; a device that confirmed a release counts among
    // those that installed it.
    EXPECT_EQ(previous["installed"], 4);
    EXPECT_EQ(previous["confirmed"], 4);
    EXPECT_EQ(previous["marked"], false);
    const std::string command = "tavelo content rollout " + root.path();
    // The whole sentence is compared, since an operator may copy the commands out of it. They
    // therefore hold the real path of root.
    const std::string warning =
        "release 1.14.1000 rolled back on 3 of the 4 devices that installed it: halt it with " +
        command +
        " 0 (the devices that have it on trial roll back, and no other takes it), or send every "
        "device that installed it back to 1.14.223 with " +
        command + " --revoke";
    EXPECT_EQ(view["healthWarning"], warning);

    const std::string html = Get("/_tavelo/")->body;
    EXPECT_THAT(html, HasSubstr("<td class=\"percent\">50 %</td>"));
    EXPECT_THAT(html, HasSubstr("<td class=\"alarm bad\">yes</td>"));
    EXPECT_THAT(html, HasSubstr(warning));

    // Halted, the release is offered to no device, and the warning names what is left: revoking.
    Json halted = Json::parse(engine::Files::ReadAll(root.path() + "/version.json").value_or(""));
    // The record is changed in place while the server runs, and the next view must show it. The
    // shares add up to 100, so with 0 for the new release the previous one goes to all devices.
    halted["rollout"]["percent"] = 0;
    root.Write("version.json", halted.dump());
    const Json after = View("releases");
    EXPECT_EQ(after["releases"][0]["share"], 0);
    EXPECT_EQ(after["releases"][1]["share"], 100);
    EXPECT_THAT(after["healthWarning"].get<std::string>(),
                HasSubstr("and is halted; " + command +
                          " --revoke sends the devices that "
                          "confirmed it back to 1.14.223 too"));
}

TEST_F(OperatorPageTest, NoSecretOfTheAccountsOrThePushRegistrationsIsShown) {
    root.Write("push.jsonl",
               std::string(R"({"uid":"100000001","clientId":")") + kSecrets[5] + "\"}\n");
    WriteAccounts(false);  // a file from before registrations were dated reads as well
    Start();
    // A table without the created column gives a null registration time, and the view is still
    // answered with 200.
    EXPECT_EQ(View("accounts")["recent"][1]["registered"], nullptr);
    // The search covers the HTML, the chart and the JSON of all six views, because a value kept
    // out of the tables could still come out in a view. The mobile number may appear masked, which
    // does not match the full text searched for.
    const std::string all = Everything();
    for (const char* secret : kSecrets) {
        EXPECT_THAT(all, Not(HasSubstr(secret)));
    }
}

TEST_F(OperatorPageTest, OutsideTextIsEscapedInThePageAndTheChart) {
    // The text tries two ways out: a tag of its own in element content, and a quote and bracket
    // that would end an attribute. It has no underscore, so the uri built from it still splits
    // into domain, type and data.
    const std::string hostile = "<script>alert(1)</script>\"><img src=x onerror=alert(2)>";
    root.Write(
        "reports.jsonl",
        Json{{"uri", hostile + "_4_" + hostile}, {"code", hostile}, {"time", "1766650000"}}.dump() +
            "\n");
    Start();
    // The foreign Host makes this a request for the services, since the page answers under the
    // server's own address. That is why it enters the list of requests, and waiting for it
    // matters: the page rendered below would otherwise lack it.
    Get("/" + hostile, {{"Host", "evil.test"}});  // a request of a client, listed with its path
    Requests(1);

    const std::string all = Rendered();
    EXPECT_THAT(all, Not(HasSubstr("<script>alert")));
    EXPECT_THAT(all, Not(HasSubstr("<img src=x")));
    // The escaped form must be present as well; without this check the two above would also pass
    // if the text were simply left out.
    EXPECT_THAT(all, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&gt;&lt;img src=x"));
    // The JSON twins carry the text itself, for scripts.
    EXPECT_EQ(View("reports")["reports"][0]["code"], hostile);
    EXPECT_EQ(View("requests")["requests"][0]["path"], "/" + hostile);

    httplib::Result res = Get("/_tavelo/");
    // The policy keeps inline scripts from running even if a text got through unescaped, and
    // nosniff makes the browser keep to the declared content type.
    EXPECT_THAT(res->get_header_value("Content-Security-Policy"), HasSubstr("script-src 'self'"));
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
}

// Reports from far apart in time, from many domains, with times out of range or control
// characters: the chart keeps a bounded number of bars and series, and its XML stays well formed.
TEST_F(OperatorPageTest, TheChartStaysSmallAndWellFormedWhateverTheReportsSay) {
    std::string lines;
    auto report = [&](const std::string& domain, const std::string& time) {
        lines += Json{{"uri", domain + "_4_"}, {"time", time}}.dump() + "\n";
    };
    // Second 0 and the last second of 9999 still count as dates; one second more, or 1e300, does
    // not. The two dated ones alone stretch the chart over 253402300799 seconds, which in buckets
    // of 300 seconds would be about 845 million bars.
    report("first.test", "0");
    report("last.test", "253402300799");  // the last second of the year 9999
    report("late.test", "253402300800");
    report("huge.test", "1e300");
    // Twelve domains, each with a control character after its number and then eight characters of
    // three bytes, long enough for the legend to have to shorten the name.
    for (int i = 0; i < 12; ++i) {
        report("d" + std::to_string(i) +
                   "\x01\xe7\x89\x8c\xe5\xb1\x80\xe7\x89\x8c\xe5\xb1\x80"
                   "\xe7\x89\x8c\xe5\xb1\x80\xe7\x89\x8c\xe5\xb1\x80.test",
               "1766650000");
    }
    root.Write("reports.jsonl", lines);
    Start();

    const Json chart = View("reports")["chart"];
    EXPECT_EQ(chart["undated"], 2);
    EXPECT_LE(chart["buckets"].get<int>(), 31);
    // Fourteen domains have a dated report: first.test, last.test and the twelve of the loop.
    // Seven keep a series of their own and the other 14 - 7 = 7 share the eighth. The undated two
    // are in none, or the label would say 9.
    ASSERT_EQ(chart["series"].size(), 8u);
    EXPECT_EQ(chart["series"][7]["domain"], "7 others");
    const std::string svg = Get("/_tavelo/chart.svg")->body;
    // XML 1.0 does not allow this character even as a numeric reference, so the chart has to spell
    // it out as the four visible characters \x01.
    EXPECT_EQ(svg.find('\x01'), std::string::npos);
    EXPECT_THAT(svg, HasSubstr("d0\\x01"));
    // The legend shortens names between characters, never inside one.
    EXPECT_THAT(svg, Not(HasSubstr("\xe7\x89...")));
    EXPECT_THAT(svg, Not(HasSubstr("\xe7...")));
}

TEST_F(OperatorPageTest, RequestsOfThisRunAreListedNewestFirstAndFetchedFilesGrouped) {
    // The bundle has 3000 bytes and the answer breaks off after 1000. The client then has no
    // complete response, which the table below expects as -1.
    Start("", {tools::ServerFault::Parse("/release/1.14.223/android/cards.bundle=cut:1000")});
    const std::string bundle = "/release/1.14.223/android/hybridscripts.bundle";
    const std::vector<std::pair<std::string, int>> requests = {
        {bundle, 200},
        {"/release/1.14.223/android/cards.bundle", -1},
        {bundle, 200},
        {"/nothing", 404}};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        httplib::Result res = Get(requests[i].first, {{"Host", "update.tavelo-a.example"}});
        EXPECT_EQ(res ? res->status : -1, requests[i].second) << requests[i].first;
        Requests(i + 1);  // each in its turn, since each is recorded as its answer ends
    }

    // The wait after each request fixes the order of the records, so the sequence numbers 4, 3, 2,
    // 1 stand at the indexes 0 to 3. Index 2 is therefore the cut download.
    const Json view = Requests(requests.size());
    EXPECT_EQ(view["total"], 4);  // the page's own requests are not among them
    ASSERT_EQ(view["requests"].size(), 4u);
    const Json& newest = view["requests"][0];
    EXPECT_EQ(newest["seq"], 4);
    EXPECT_EQ(newest["path"], "/nothing");
    EXPECT_EQ(newest["status"], 404);
    EXPECT_EQ(view["requests"][2]["bytes"], 1000);  // as far as the cut answer went
    const Json& first = view["requests"][3];
    EXPECT_EQ(first["host"], "update.tavelo-a.example");
    EXPECT_EQ(first["client"], "127.0.0.1");
    EXPECT_EQ(first["method"], "GET");
    EXPECT_EQ(first["bytes"], 9);
    EXPECT_GE(first["ms"].get<double>(), 0);

    // Four requests make two groups: the two fetches of hybridscripts.bundle are added up to 2
    // times 9 = 18 bytes, and /nothing is no file of a release.
    ASSERT_EQ(view["downloads"].size(), 2u);
    EXPECT_EQ(view["downloads"][1]["file"], "hybridscripts.bundle");
    EXPECT_EQ(view["downloads"][1]["release"], "1.14.223");
    EXPECT_EQ(view["downloads"][1]["requests"], 2);
    EXPECT_EQ(view["downloads"][1]["bytes"], 18);

    // The number after "after" is exclusive: 3 leaves out request 3 and gives request 4, so a
    // script can pass the last number it has seen.
    const Json newer = View("requests?after=3");
    ASSERT_EQ(newer["requests"].size(), 1u);
    EXPECT_EQ(newer["requests"][0]["seq"], 4);
}

// Who may read the page: with a token only its holder, and only under the server's own address.
TEST_F(OperatorPageTest, ATokenIsNeededOnceSetAndOnlyTheServersOwnAddressAnswers) {
    const std::string token = "0123456789abcdef0123";
    Start(token);
    struct Case {
        const char* name;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // One wrong token differs in its last character and the other is a true prefix, so neither a
    // partial nor a shortened comparison would pass. A service's host name gives 404 even with the
    // right token, while localhost is accepted with a port that is not the server's.
    const std::vector<Case> cases = {
        {"no token", "/_tavelo/", {}, 401},
        {"no token for a view", "/_tavelo/api/reports", {}, 401},
        {"a wrong token", "/_tavelo/?token=0123456789abcdef0124", {}, 401},
        {"a shorter token", "/_tavelo/?token=0123456789", {}, 401},
        {"the token in the address", "/_tavelo/api/faults?token=" + token, {}, 200},
        {"the token as a bearer",
         "/_tavelo/api/faults",
         {{"Authorization", "Bearer " + token}},
         200},
        {"a service's host name",
         "/_tavelo/?token=" + token,
         {{"Host", "gm.tavelo-a.example"}},
         404},
        {"localhost", "/_tavelo/api/faults?token=" + token, {{"Host", "localhost:1"}}, 200},
    };
    for (const Case& c : cases) {
        httplib::Result res = Get(c.path, c.headers);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name;
        // No answer repeats the token in its body, whether it was accepted or not.
        EXPECT_THAT(res->body, Not(HasSubstr(token))) << c.name;
    }

    // The page's address with the token sets a cookie and sends the browser on without it.
    httplib::Result entry = Get("/_tavelo/?token=" + token);
    // httplib does not follow redirects unless told to, so the 303 itself can be examined. The
    // redirect takes the token out of the address bar and the browser's history.
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, 303);
    EXPECT_EQ(entry->get_header_value("Location"), "/_tavelo/");
    // HttpOnly hides the cookie from scripts, and SameSite=Strict keeps the browser from sending
    // it with requests that start on other sites.
    const std::string cookie = entry->get_header_value("Set-Cookie");
    EXPECT_THAT(cookie, HasSubstr("HttpOnly"));
    EXPECT_THAT(cookie, HasSubstr("SameSite=Strict"));
    // Like a browser, this sends back the name and value alone, cut off before the first
    // semicolon. The other cookie in front means the page has to find its own among several.
    httplib::Result withCookie =
        Get("/_tavelo/", {{"Cookie", "other=1; " + cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(withCookie);
    EXPECT_EQ(withCookie->status, 200);
    EXPECT_THAT(withCookie->body, HasSubstr("<h2>Releases</h2>"));

    // Read-only: a POST is no request of the page's, and goes to the services.
    httplib::Client client("127.0.0.1", port);
    httplib::Result post = client.Post("/_tavelo/?token=" + token, "", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 404);
}

TEST(OperatorPageText, MasksAllButAFewCharactersAndKnowsAToken) {
    // How much stays visible depends on the length: one character at each end of 5, two at each
    // end of 11, three and two of 26. Three characters are hidden entirely, since showing both
    // ends would leave almost nothing masked.
    const std::vector<std::pair<std::string, std::string>> masks = {
        {"13812345678", "13*******78"},
        {"12345", "1***5"},
        {"123", "***"},
        {"", ""},
        {"abcdefghijklmnopqrstuvwxyz", "abc*********************yz"},
    };
    for (const auto& [text, masked] : masks) {
        EXPECT_EQ(OperatorPage::Masked(text), masked) << text;
    }
    EXPECT_TRUE(OperatorPage::IsToken(OperatorPage::NewToken()));
    EXPECT_NE(OperatorPage::NewToken(), OperatorPage::NewToken());
    // Too short, a space, a semicolon, which would end a cookie's value, and 129 characters, which
    // is over the longest length allowed.
    for (const std::string& bad : std::vector<std::string>{
             "short", "0123456789abcdef ", "0123456789abcdef;x", std::string(129, 'a')}) {
        EXPECT_FALSE(OperatorPage::IsToken(bad)) << bad;
    }
}

}  // namespace
}  // namespace tavelo::testing
