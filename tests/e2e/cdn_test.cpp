// Releases through the pieces that serve players: `tavelo content publish` into a docroot that
// nginx serves with the configuration of docs/production.md, and a second nginx in front of it
// as a CDN, caching with proxy_cache as the origin's Cache-Control allows. The app is the real
// `tavelo launch`; the world's `tavelo serve` answers only for the accounts and the reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "e2e/child_process.h"
#include "e2e/launch_world.h"
#include "support/doc_block.h"
#include "support/process.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string NginxBinary() {
    for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool Answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// `text` with every NAME of `values` replaced by its value.
std::string Filled(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

// One nginx in a folder of its own (DIR), one process, so no worker outlives it, serving the
// `server` configuration on a free loopback port (PORT).
class Nginx {
public:
    Nginx(const std::string& folder, const std::string& server) : folder_(folder) {
        fs::create_directories(folder);
        engine::Files::WriteAtomic(folder + "/nginx.conf", Filled(R"(daemon off;
master_process off;
pid DIR/nginx.pid;
events { worker_connections 256; }
http {
  access_log DIR/access.log;
  client_body_temp_path DIR/tmp;
  proxy_temp_path DIR/tmp;
  fastcgi_temp_path DIR/tmp;
  uwsgi_temp_path DIR/tmp;
  scgi_temp_path DIR/tmp;
  include DIR/server.conf;
}
)",
                                                                  {{"DIR", folder}}));
        // A port found free may be taken before nginx binds it: then another.
        for (int attempt = 0; attempt < 10 && !process_; ++attempt) {
            port_ = FreePort();
            engine::Files::WriteAtomic(
                folder + "/server.conf",
                Filled(server, {{"DIR", folder}, {"PORT", std::to_string(port_)}}));
            auto started = std::make_unique<ChildProcess>(
                NginxBinary(),
                std::vector<std::string>{"-p", folder, "-c", folder + "/nginx.conf", "-e",
                                         folder + "/error.log"},
                folder, "nginx-" + std::to_string(attempt));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!Answers(port_) && !started->Poll() &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!started->Poll() && Answers(port_)) {
                process_ = std::move(started);
            }
        }
        if (!process_) {
            ADD_FAILURE() << "nginx did not start: "
                          << engine::Files::ReadAll(folder + "/error.log").value_or("");
        }
    }

    int port() const { return port_; }
    std::string AccessLog() const {
        return engine::Files::ReadAll(folder_ + "/access.log").value_or("");
    }

private:
    std::string folder_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// The origin with the production page's configuration, serving `docroot`.
std::unique_ptr<Nginx> Origin(const std::string& folder, const std::string& docroot) {
    const std::string page = DocBlock("docs/production.md", "nginx-origin");
    for (const char* line : {"listen 80;", "root /srv/tavelo/www;"}) {
        EXPECT_NE(page.find(line), std::string::npos) << "the page's configuration has no " << line;
    }
    return std::make_unique<Nginx>(folder, Filled(page, {{"listen 80;", "listen 127.0.0.1:PORT;"},
                                                         {"/srv/tavelo/www", docroot}}));
}

// A CDN's edge: caches what the origin's Cache-Control allows, for as long as it says.
std::unique_ptr<Nginx> Cache(const std::string& folder, int originPort) {
    return std::make_unique<Nginx>(
        folder, Filled(R"(proxy_cache_path DIR/cache levels=1:2 keys_zone=edge:1m inactive=1d
                 use_temp_path=off;
server {
  listen 127.0.0.1:PORT;
  location / {
    proxy_pass http://127.0.0.1:ORIGIN;
    proxy_set_header Host $host;
    proxy_cache edge;
    proxy_cache_key $host$request_uri;
  }
}
)",
                       {{"ORIGIN", std::to_string(originPort)}}));
}

class Cdn : public ::testing::Test {
protected:
    void SetUp() override {
        if (NginxBinary().empty()) {
            GTEST_SKIP() << "nginx is not installed (./dev test installs it)";
        }
        fs::create_directories(docroot());
        origin = Origin(world.path() + "/origin", docroot());
    }

    std::string docroot() const { return world.path() + "/www"; }

    // Publishes the world's content root into the docroot.
    ProcessResult Publish(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {"content", "publish", world.servedDir(), docroot()};
        args.insert(args.end(), more.begin(), more.end());
        return RunTavelo(args);
    }

    // Serves the world's services, with the version service and the content server of every
    // domain at `port`.
    void PointAppAt(int port) {
        LaunchWorld::Resolve resolve;
        for (const std::string& domain : LaunchWorld::kPrimary) {
            for (const char* service : {"gm.", "update."}) {
                resolve[service + domain] = "127.0.0.1:" + std::to_string(port);
            }
        }
        world.Serve({}, resolve);
    }

    // A launch that ends once the game logic has been handed the release: the content is what
    // these tests are about, and the account service holds each client to 20 logins a minute.
    ProcessResult Launch() const { return world.Launch({"--exit-after-handoff"}); }

    std::string ReleaseOf(const std::string& version) const {
        return world.servedDir() + "/release/" + version + "/android";
    }

    LaunchWorld world;
    std::unique_ptr<Nginx> origin;
};

TEST_F(Cdn, FreshInstallPatchUpdateAndCachedRecordThroughOriginAndCache) {
    world.AddBundle("table.bundle", RandomBytes(256 * 1024, 1));
    world.Publish("1.14.223");
    ProcessResult published = Publish();
    ASSERT_EQ(published.status, 0) << published.err;
    auto edge = Cache(world.path() + "/edge", origin->port());
    PointAppAt(edge->port());

    // A fresh install of a signed release, through the edge.
    ProcessResult fresh = Launch();
    ASSERT_EQ(fresh.status, 0) << fresh.out << fresh.err;
    EXPECT_THAT(world.ContentProblems(true), IsEmpty());
    EXPECT_THAT(origin->AccessLog(), HasSubstr("GET /release/1.14.223/android/table.bundle "));

    // A new release with one changed bundle, published while the edge holds the old record.
    std::string changed = RandomBytes(256 * 1024, 1);
    changed.replace(1000, 16, "release 1.14.224");
    world.AddBundle("table.bundle", changed);
    world.Publish("1.14.224");
    ASSERT_EQ(Publish().status, 0);
    ASSERT_TRUE(fs::exists(ReleaseOf("1.14.224") + "/patches.index"));

    // Within its lifetime the cached record brings the previous release, never an error: to the
    // app that has it, and to a new install.
    ProcessResult cached = Launch();
    EXPECT_EQ(cached.status, 0) << cached.out << cached.err;
    fs::rename(world.dataDir(), world.dataDir() + ".kept");
    ProcessResult cachedFresh = Launch();
    EXPECT_EQ(cachedFresh.status, 0) << cachedFresh.out << cachedFresh.err;
    EXPECT_THAT(ContentProblems(world.bundlesDir(), ReleaseOf("1.14.223"), true), IsEmpty());
    fs::remove_all(world.dataDir());
    fs::rename(world.dataDir() + ".kept", world.dataDir());

    // An edge whose record is out of date (a fresh one here) brings the new release, the changed
    // bundle as a patch.
    auto freshEdge = Cache(world.path() + "/edge2", origin->port());
    PointAppAt(freshEdge->port());
    ProcessResult patched = Launch();
    ASSERT_EQ(patched.status, 0) << patched.out << patched.err;
    EXPECT_THAT(world.ContentProblems(true), IsEmpty());
    EXPECT_THAT(freshEdge->AccessLog(), HasSubstr(".patch HTTP/1.1\" 200"));
    EXPECT_THAT(freshEdge->AccessLog(),
                Not(HasSubstr("GET /release/1.14.224/android/table.bundle ")));
}

TEST_F(Cdn, LaunchesWhileReleasesArePublishedNeverEndAtTheBox) {
    world.AddBundle("table.bundle", RandomBytes(1024 * 1024, 7));
    world.Publish("1.14.223");
    ASSERT_EQ(Publish().status, 0);
    // Straight at the origin: every launch reads the newest record, so the order of the
    // publish is all that stands between a launch and a record whose files are not there.
    PointAppAt(origin->port());

    std::atomic<bool> publishing = true;
    std::atomic<int> launches = 0;
    std::vector<std::string> failures;
    std::thread loop([&] {
        while (publishing || launches < 3) {
            ProcessResult launch = Launch();
            ++launches;
            if (launch.status != 0) {
                failures.push_back("status " + std::to_string(launch.status) + ": " + launch.out +
                                   launch.err);
            }
        }
    });
    for (int release = 224; release <= 227; ++release) {
        std::string bytes = RandomBytes(1024 * 1024, 7);
        bytes.replace(static_cast<std::size_t>(release) * 100, 3, std::to_string(release));
        world.AddBundle("table.bundle", bytes);
        world.AddBundle("new" + std::to_string(release) + ".bundle",
                        RandomBytes(512 * 1024, static_cast<unsigned>(release)));
        world.Publish("1.14." + std::to_string(release));
        ProcessResult published = Publish();
        EXPECT_EQ(published.status, 0) << published.err;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    publishing = false;
    loop.join();

    EXPECT_THAT(failures, IsEmpty());
    EXPECT_GE(launches, 3);
    RecordProperty("launches", launches.load());
    ProcessResult last = Launch();
    EXPECT_EQ(last.status, 0) << last.out << last.err;
    EXPECT_THAT(world.ContentProblems(true), IsEmpty());
    // Releases beyond the three kept, which no record names any more, are gone from the docroot.
    EXPECT_FALSE(fs::exists(docroot() + "/release/1.14.223"));
    EXPECT_TRUE(fs::exists(docroot() + "/release/1.14.225"));
}

// The steps of a dry run, taken one at a time as an uploader to an object store takes them: after
// each, an app that has the previous release and a new install both launch. A record put up
// before its files would fail them at that step.
TEST_F(Cdn, EveryStepOfAPublishLeavesTheOriginLaunchable) {
    world.AddBundle("table.bundle", RandomBytes(64 * 1024, 3));
    world.Publish("1.14.223");
    ASSERT_EQ(Publish().status, 0);
    PointAppAt(origin->port());
    ASSERT_EQ(Launch().status, 0);
    const std::string before = world.path() + "/data-before";
    fs::copy(world.dataDir(), before, fs::copy_options::recursive);

    std::string changed = RandomBytes(64 * 1024, 3);
    changed.replace(0, 4, "next");
    world.AddBundle("table.bundle", changed);
    world.AddBundle("added.bundle", "a bundle that only the new release has");
    world.Publish("1.14.224");
    ProcessResult plan = Publish({"--dry-run"});
    ASSERT_EQ(plan.status, 0) << plan.err;
    std::istringstream steps(plan.out);
    int taken = 0;
    for (std::string step; std::getline(steps, step); ++taken) {
        const std::size_t space = step.find(' ');
        const std::string action = step.substr(0, space);
        const std::string path = step.substr(space + 1);
        if (action == "remove") {
            fs::remove_all(docroot() + "/" + path);
        } else {
            fs::create_directories(fs::path(docroot() + "/" + path).parent_path());
            engine::Files::WriteAtomic(
                docroot() + "/" + path,
                engine::Files::ReadAll(world.servedDir() + "/public/" + path).value_or(""));
        }
        fs::remove_all(world.dataDir());
        fs::copy(before, world.dataDir(), fs::copy_options::recursive);
        ProcessResult update = Launch();
        EXPECT_EQ(update.status, 0) << "after " << step << ": " << update.out << update.err;
        fs::remove_all(world.dataDir());
        ProcessResult install = Launch();
        EXPECT_EQ(install.status, 0) << "after " << step << ": " << install.out << install.err;
    }
    EXPECT_GE(taken, 4) << plan.out;
    EXPECT_THAT(world.ContentProblems(true), IsEmpty());  // the last install took 1.14.224
}

// `content rollout` writes the served record through the same place as a build: a halted
// release reaches no device through the origin, and its previous release stays published for the
// others until the release is raised.
TEST_F(Cdn, AStagedReleaseBringsThePreviousOneUntilItIsRaised) {
    world.Publish("1.14.223");
    const std::string key = world.path() + "/signing-key.txt";
    ASSERT_EQ(RunTavelo({"content", "build", world.sourceDir(), "--out", world.servedDir(),
                         "--version", "1.14.224", "--sign-key", key, "--rollout", "0"})
                  .status,
              0);
    ASSERT_EQ(Publish({"--keep", "1"}).status, 0);
    PointAppAt(origin->port());
    ProcessResult halted = Launch();
    ASSERT_EQ(halted.status, 0) << halted.out << halted.err;
    EXPECT_THAT(ContentProblems(world.bundlesDir(), ReleaseOf("1.14.223"), true), IsEmpty());

    ProcessResult raised =
        RunTavelo({"content", "rollout", world.servedDir(), "100", "--sign-key", key});
    ASSERT_EQ(raised.status, 0) << raised.err;
    ASSERT_EQ(Publish({"--keep", "1"}).status, 0);
    ProcessResult all = Launch();
    ASSERT_EQ(all.status, 0) << all.out << all.err;
    EXPECT_THAT(ContentProblems(world.bundlesDir(), ReleaseOf("1.14.224"), true), IsEmpty());
}

TEST(Publish, RefusesWhatIsNoContentRootOrNoFolderAndADryRunCopiesNothing) {
    LaunchWorld world;
    world.Publish("1.14.223");
    const std::string docroot = world.path() + "/www";
    fs::create_directories(docroot);
    EXPECT_EQ(
        RunTavelo({"content", "publish", world.servedDir(), world.path() + "/missing"}).status, 2);
    ProcessResult noTree = RunTavelo({"content", "publish", world.sourceDir(), docroot});
    EXPECT_EQ(noTree.status, 2);
    EXPECT_THAT(noTree.err, HasSubstr("tavelo content build"));
    ProcessResult dry = RunTavelo({"content", "publish", world.servedDir(), docroot, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_THAT(dry.out, HasSubstr("copy release/1.14.223/android/hybridscripts.bundle\n"));
    EXPECT_TRUE(dry.out.ends_with("replace v\n")) << dry.out;
    EXPECT_TRUE(fs::is_empty(docroot));
}

}  // namespace
}  // namespace tavelo::testing
