// The walk-through of a content server of one's own (docs/own-server.md), followed literally: its
// commands and its client.toml, taken from the page itself, run in a folder laid out as the
// repository's root. The one liberty is the one the page offers: a free port in place of 8080.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/launch_world.h"
#include "support/doc_block.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Each command line of a shell block as its words, comments dropped.
std::vector<std::vector<std::string>> Lines(const std::string& block) {
    std::vector<std::vector<std::string>> commands;
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line.substr(0, line.find(" #")));
        std::vector<std::string> command;
        for (std::string word; words >> word;) {
            command.push_back(word);
        }
        if (!command.empty()) {
            commands.push_back(command);
        }
    }
    return commands;
}

// Each command line of a shell block as its words after "tavelo", comments dropped.
std::vector<std::vector<std::string>> Commands(const std::string& block) {
    std::vector<std::vector<std::string>> commands = Lines(block);
    for (std::vector<std::string>& command : commands) {
        EXPECT_EQ(command.front(), "tavelo") << command.front();
        command.erase(command.begin());
    }
    return commands;
}

// The statuses that a block's loop over the phones printed, "phone-N: STATUS" a line, by phone.
std::map<int, int> PhoneStatuses(const std::string& out) {
    std::map<int, int> statuses;
    const std::regex line("phone-(\\d+): (\\d+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it) {
        statuses[std::stoi((*it)[1])] = std::stoi((*it)[2]);
    }
    return statuses;
}

// The eight phones of the staged releases, each with `status` but those of `others`.
std::map<int, int> Phones(int status, const std::map<int, int>& others = {}) {
    std::map<int, int> phones;
    for (int n = 1; n <= 8; ++n) {
        phones[n] = others.contains(n) ? others.at(n) : status;
    }
    return phones;
}

// The release of a release view by its version.
nlohmann::json ReleaseIn(const nlohmann::json& view, const std::string& version) {
    for (const nlohmann::json& release : view.value("releases", nlohmann::json::array())) {
        if (release["version"] == version) {
            return release;
        }
    }
    ADD_FAILURE() << "no release " << version << " on the page";
    return nlohmann::json::object();
}

class ReadmeWalkThrough : public ::testing::Test {
protected:
    ReadmeWalkThrough() {
        fs::create_directory_symlink(fs::path(TAVELO_SOURCE_DIR) / "demo", root.path() + "/demo");
    }

    // Runs tavelo with `args` in the walk-through's folder and waits for it.
    ProcessResult Run(const std::vector<std::string>& args, const std::string& name) {
        ChildProcess child(TAVELO_BINARY, args, root.path(), name);
        ProcessResult result;
        result.status = child.Wait(120);
        result.out = child.Out();
        result.err = child.Err();
        return result;
    }

    // A line of a shell block as it ran, and the release that each phone had installed after it.
    struct Step : ProcessResult {
        std::map<int, std::string> installed;
    };

    // Runs each line of the page's block `name` in a shell in the walk-through's folder, with
    // `tavelo` on its path and `port` in place of 8080; every line must succeed.
    std::vector<Step> Shell(const std::string& name, const std::string& port) {
        const std::string bin = root.path() + "/bin";
        if (!fs::exists(bin)) {
            fs::create_directory(bin);
            fs::create_symlink(TAVELO_BINARY, bin + "/tavelo");
        }
        std::vector<Step> results;
        std::istringstream lines(DocBlock("docs/own-server.md", name));
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) {
                continue;
            }
            line =
                std::regex_replace(line, std::regex("127\\.0\\.0\\.1:8080"), "127.0.0.1:" + port);
            ChildProcess shell("/bin/sh", {"-c", "PATH=" + bin + ":\"$PATH\"; " + line},
                               root.path(), name + "-" + std::to_string(results.size()));
            Step& result = results.emplace_back();
            result.status = shell.Wait(300);
            result.out = shell.Out();
            result.err = shell.Err();
            result.installed = InstalledOnPhones();
            EXPECT_EQ(result.status, 0) << line << "\n" << result.out << result.err;
        }
        return results;
    }

    // The release that phone `n` has installed: its manifest's version.
    std::string Installed(int n) {
        const std::string manifest =
            engine::Files::ReadAll(root.path() + "/phones/" + std::to_string(n) +
                                   "/Bundles/assetinfo.bundle")
                .value_or("");
        const std::size_t at = manifest.find("= ");
        return at == std::string::npos ? "" : manifest.substr(at + 2, manifest.find('|') - at - 2);
    }
    std::map<int, std::string> InstalledOnPhones() {
        std::map<int, std::string> installed;
        for (int n = 1; n <= 8; ++n) {
            installed[n] = Installed(n);
        }
        return installed;
    }

    TempDir root;
};

TEST_F(ReadmeWalkThrough, AServerOfOnesOwnServesTheLaunchAsTheReadmeSays) {
    const auto setup = Commands(DocBlock("docs/own-server.md", "operator-commands"));
    const auto launch = Commands(DocBlock("docs/own-server.md", "operator-launch"));
    const std::string config = DocBlock("docs/own-server.md", "client.toml");
    ASSERT_EQ(setup.size(), 3u);
    ASSERT_EQ(launch.size(), 1u);
    ASSERT_EQ(setup[0].front(), "keygen");
    ASSERT_EQ(setup[2].front(), "serve");
    ASSERT_THAT(config, HasSubstr("\"127.0.0.1:8080\""));

    root.Write("client.toml", config);
    const ProcessResult keygen = Run(setup[0], "keygen");
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    ASSERT_TRUE(keygen.out.starts_with("public key: ")) << keygen.out;
    const std::string publicKey = keygen.out.substr(12, keygen.out.find('\n') - 12);
    const ProcessResult build = Run(setup[1], "build");
    ASSERT_EQ(build.status, 0) << build.err;

    // The server on a free port, which then takes 8080's place in the [resolve] lines.
    std::vector<std::string> serveArgs = setup[2];
    auto port = std::find(serveArgs.begin(), serveArgs.end(), "--port");
    ASSERT_NE(port, serveArgs.end());
    ASSERT_EQ(*std::next(port), "8080");
    *std::next(port) = "0";
    ChildProcess server(TAVELO_BINARY, serveArgs, root.path(), "serve");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.Out().find('\n') == std::string::npos) {
        ASSERT_FALSE(server.Poll() || std::chrono::steady_clock::now() > deadline) << server.Err();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string served = server.Out().substr(0, server.Out().find('\n'));
    const std::string pointed =
        std::regex_replace(config, std::regex("127\\.0\\.0\\.1:8080"), "127.0.0.1:" + served);
    root.Write("client.toml", pointed);

    // As pasted: the release downloads, the game logic registers its account and quits.
    const ProcessResult first = Run(launch[0], "launch");
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    // The game logic comes only from the server: it was downloaded. (Eight downloads at once
    // may end within one frame, so the tip line that names a bundle need not be drawn.)
    const std::string gameLogic = root.path() + "/tavelo-data/Bundles/hybridscripts.bundle";
    EXPECT_TRUE(fs::is_regular_file(gameLogic));
    EXPECT_THAT(first.err, HasSubstr("demo: logged in (register) as uid "));
    // The next launch finds everything up to date.
    const ProcessResult next = Run(launch[0], "launch-again");
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_THAT(next.out, Not(HasSubstr("Downloading")));
    EXPECT_THAT(next.err, HasSubstr("demo: logged in (login) as uid "));

    // With the printed public key in its place, a fresh app takes the signed release.
    const std::string line = "public_key = \"\"";
    ASSERT_THAT(pointed, HasSubstr(line));
    std::string signedConfig = pointed;
    signedConfig.replace(signedConfig.find(line), line.size(),
                         "public_key = \"" + publicKey + "\"");
    root.Write("client.toml", signedConfig);
    fs::remove_all(root.path() + "/tavelo-data");
    const ProcessResult verified = Run(launch[0], "launch-signed");
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_THAT(verified.err, Not(HasSubstr("signatures are not checked")));
    EXPECT_TRUE(fs::is_regular_file(gameLogic));
    EXPECT_THAT(verified.err, HasSubstr("demo: logged in (login) as uid "));

    // A new key handed over from the first signs the next release, which the app takes; the
    // first release offered again is refused as a replay on every domain; the release built
    // after that has a counter of its own, and the app takes it.
    const auto rotate = Lines(DocBlock("docs/own-server.md", "operator-rotate"));
    ASSERT_EQ(rotate.size(), 8u);
    constexpr std::size_t kReplay = 5;
    ASSERT_EQ(rotate[kReplay][1], "launch");
    std::map<std::size_t, ProcessResult> ran;  // by the step's place in the block
    for (std::size_t i = 0; i < rotate.size(); ++i) {
        const std::vector<std::string>& step = rotate[i];
        if (step.front() == "cp") {
            ASSERT_EQ(step.size(), 3u);
            fs::copy_file(root.path() + "/" + step[1], root.path() + "/" + step[2],
                          fs::copy_options::overwrite_existing);
            continue;
        }
        ASSERT_EQ(step.front(), "tavelo");
        if (i == kReplay && !IcmpAvailable()) {
            // The failure loop asks whether the network is there with an ICMP echo first.
            std::cout << "the replay is not launched: this process can send no ICMP echo\n";
            continue;
        }
        ran[i] = Run({step.begin() + 1, step.end()}, step[1]);
        EXPECT_EQ(ran[i].status, i == kReplay ? 3 : 0) << ran[i].out << ran[i].err;
    }
    EXPECT_THAT(ran[1].out, HasSubstr("public key: "));
    EXPECT_THAT(ran[2].out, HasSubstr("release statement: counter 2"));
    EXPECT_THAT(ran[3].err, HasSubstr("version check: release 2, signed until "));
    if (ran.contains(kReplay)) {
        EXPECT_THAT(ran[kReplay].err,
                    HasSubstr("its release 1 is older than release 2, accepted before: a replay"));
    }
    EXPECT_THAT(ran[6].out, HasSubstr("release statement: counter 3"));
    EXPECT_THAT(ran[7].err, HasSubstr("version check: release 3, signed until "));

    // The renewal's crontab line, run once as cron would run it: daily, in the folder it names
    // (here the walk-through's), with the tavelo it names (here the one built).
    const auto renewal = Lines(DocBlock("docs/own-server.md", "operator-renew"));
    ASSERT_EQ(renewal.size(), 1u);
    const std::vector<std::string>& cron = renewal[0];
    ASSERT_GT(cron.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(cron.begin() + 2, cron.begin() + 5),
              (std::vector<std::string>{"*", "*", "*"}))
        << "the statement is renewed every day";
    std::string command;
    for (auto word = cron.begin() + 5; word != cron.end(); ++word) {
        command += (command.empty() ? "" : " ") + *word;
    }
    for (const auto& [stands, here] :
         {std::pair<std::string, std::string>{"/srv/tavelo", root.path()},
          {"/usr/local/bin/tavelo", TAVELO_BINARY}}) {
        ASSERT_THAT(command, HasSubstr(stands));
        command.replace(command.find(stands), stands.size(), here);
    }
    ChildProcess cronJob("/bin/sh", {"-c", command}, root.path(), "cron");
    EXPECT_EQ(cronJob.Wait(120), 0) << cronJob.Err();
    EXPECT_THAT(engine::Files::ReadAll(root.path() + "/resign.log").value_or(""),
                HasSubstr("release statement: counter 4, valid until "));
    const ProcessResult renewed = Run(launch[0], "launch-renewed");
    EXPECT_EQ(renewed.status, 0) << renewed.out << renewed.err;
    EXPECT_THAT(renewed.err, HasSubstr("version check: release 4, signed until "));

    // A broken release staged to half of eight phones rolls back on its half (three phones, by
    // their identifiers), is marked on the page and halted.
    const auto stage = Shell("operator-stage", served);
    ASSERT_EQ(stage.size(), 8u);
    EXPECT_EQ(PhoneStatuses(stage[0].out), Phones(0));
    const std::map<int, std::string> before = stage[0].installed;
    for (const auto& [phone, release] : before) {
        EXPECT_EQ(release, "1.14.225") << "phone-" << phone;
    }
    EXPECT_THAT(stage[3].out,
                HasSubstr("staged: 1.14.226 to 50 % of the devices and 1.14.225 to the others"));
    EXPECT_EQ(PhoneStatuses(stage[4].out), Phones(0, {{3, 6}, {6, 6}, {7, 6}}));
    for (int phone : {3, 6, 7}) {
        EXPECT_EQ(stage[4].installed.at(phone), "1.14.226") << "phone-" << phone;
    }
    EXPECT_EQ(PhoneStatuses(stage[5].out), Phones(0));
    EXPECT_EQ(stage[5].installed, before);
    const nlohmann::json marked = nlohmann::json::parse(stage[6].out, nullptr, false);
    const nlohmann::json broken = ReleaseIn(marked, "1.14.226");
    EXPECT_EQ(broken.value("share", -1), 50);
    EXPECT_EQ(broken.value("installed", -1), 3);
    EXPECT_EQ(broken.value("rolledBack", -1), 3);
    EXPECT_EQ(broken.value("marked", false), true);
    EXPECT_THAT(marked.value("healthWarning", ""),
                HasSubstr("rolled back on 3 of the 3 devices that installed it: halt it with "
                          "tavelo content rollout tavelo-root 0 --sign-key KEY_FILE"));
    EXPECT_THAT(stage[7].out, HasSubstr("offers 1.14.225 to every device (1.14.226 halted)"));
    EXPECT_THAT(stage[7].out, HasSubstr("release statement: counter 6, valid until "));

    // A good release, staged after the one every device had, then raised to all.
    const auto raise = Shell("operator-raise", served);
    ASSERT_EQ(raise.size(), 5u);
    EXPECT_THAT(raise[0].out,
                HasSubstr("staged: 1.14.227 to 50 % of the devices and 1.14.225 to the others"));
    EXPECT_EQ(PhoneStatuses(raise[1].out), Phones(0));
    for (const auto& [phone, release] : raise[1].installed) {
        const bool in = phone == 1 || phone == 3 || phone == 6 || phone == 7 || phone == 8;
        EXPECT_EQ(release, in ? "1.14.227" : "1.14.225") << "phone-" << phone;
    }
    EXPECT_THAT(raise[2].out, HasSubstr("offers 1.14.227 to every device"));
    EXPECT_EQ(PhoneStatuses(raise[3].out), Phones(0));
    for (const auto& [phone, release] : raise[3].installed) {
        EXPECT_EQ(release, "1.14.227") << "phone-" << phone;
    }
    const nlohmann::json raised = nlohmann::json::parse(raise[4].out, nullptr, false);
    const nlohmann::json good = ReleaseIn(raised, "1.14.227");
    EXPECT_EQ(good.value("share", -1), 100);
    EXPECT_EQ(good.value("installed", -1), 8);
    EXPECT_EQ(good.value("rolledBack", -1), 0);
    EXPECT_EQ(raised.value("healthWarning", "?"), "");

    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(10), 0) << server.Err();
}

}  // namespace
}  // namespace tavelo::testing
