// `tavelo launch` against damaged local state and against broken or hostile servers. Each row
// names the box and the exit status that its launch must end with; and whatever the launch met,
// it changed nothing outside its data folder, left no half-written bundle behind, stayed within
// 64 MiB of memory, kept its log small, and the next launch against a good server hands over to
// the game.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "e2e/launch_world.h"
#include "support/process.h"
#include "support/read_only.h"
#include "tavelo/files.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// How a launch ends: the exit status, and whether the box that says the server cannot be reached
// was shown (without a terminal it is printed as two lines). The network error box and the box of
// a launch that cannot hand over carry that same text; their statuses tell them apart.
// After a box, one line on stderr says why the launch ended there.
struct Ending {
    const char* name;
    int status;
    const char* box = nullptr;  // the text of the box it ends at
    const char* why = nullptr;  // how that line begins
};
const Ending kHandOff{"the hand-off to the game", 0};
const Ending kNetworkErrorBox{"the network error box", 3, "无法连接服务器，请稍后重启游戏重试。",
                              "tavelo: no server could be used: "};
const Ending kNoHandOffBox{"the no-hand-off box", 6, "游戏内容无法启动，请稍后重启游戏重试。",
                           "tavelo: the game was not started: "};
const Ending kNoStorageBox{"the storage box", 8, "存储空间不可用，请检查设置后重新进入游戏",
                           "tavelo: the app's storage cannot be used: "};
constexpr long kMemoryLimit = 64L << 20;
// Sanitizers keep memory of their own (shadow memory, a quarantine of freed blocks), and so
// does an emulator (qemu's translated code, in the launch's own process): the limit is the
// shipped launcher's, and under them only the ceiling that stops a runaway applies.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(TAVELO_EMULATED)
constexpr bool kMemoryOfItsOwn = true;
#else
constexpr bool kMemoryOfItsOwn = false;
#endif
constexpr std::uintmax_t kLogLimit = 1u << 20;
constexpr std::uintmax_t kDiskCeiling = 256u << 20;
// A body that never ends, as far as any launch can tell.
constexpr const char* kEndless = "extra:1000000000000";

const std::string kRelease = "/release/1.14.223/android/";
const std::string kManifest = kRelease + "assetinfo.bundle";
// A bundle of the release, 92 bytes long.
const std::string kBundle = kRelease + "cards.bundle";

// Size, modification time and permissions of every file and folder under `root`, by path, except
// those under the folders of `skip`. Logs of the world's programs, the server's reports and its
// account database are left out: they are the test's and the server's, not the app's.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& skip) {
    std::map<std::string, std::string> seen;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
         it.increment(ec)) {
        const std::string path = it->path().string();
        const std::string name = it->path().filename().string();
        if (path == skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (name.ends_with(".out") || name.ends_with(".err") || name == "reports.jsonl" ||
            name.starts_with("accounts.sqlite3")) {
            continue;
        }
        const fs::file_status status = it->symlink_status(ec);
        std::string state = std::to_string(static_cast<int>(status.permissions()));
        if (fs::is_regular_file(status)) {
            state += " " + std::to_string(it->file_size(ec)) + " " +
                     std::to_string(it->last_write_time(ec).time_since_epoch().count());
        }
        seen[path] = state;
    }
    return seen;
}

std::uintmax_t BytesUnder(const std::string& root) {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
         it.increment(ec)) {
        // A file the launch renames or removes while the walk passes counts as nothing, not
        // as the error's size of -1.
        if (it->is_regular_file(ec)) {
            const std::uintmax_t size = it->file_size(ec);
            bytes += ec ? 0 : size;
        }
    }
    return bytes;
}

std::uintmax_t SizeOf(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// Files of writes that never finished and cannot be used: temporary files, and downloads not
// yet checked that have no validators to be resumed with (nor validators without a download).
std::vector<std::string> PartialFiles(const std::string& bundles) {
    std::vector<std::string> partial;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(bundles, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string path = entry.path().string();
        if (name.find(".tmp-") != std::string::npos ||
            (name.ends_with(".download") && !fs::exists(path + ".validators")) ||
            (name.ends_with(".download.validators") &&
             !fs::exists(path.substr(0, path.size() - std::string(".validators").size())))) {
            partial.push_back(name);
        }
    }
    return partial;
}

// A loopback port on which nothing listens.
std::string RefusingAddress() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Every name of `label` + a domain of the world, pointed at `address`.
LaunchWorld::Resolve AllHosts(const std::string& label, const std::string& address) {
    LaunchWorld::Resolve resolve;
    for (const auto* list :
         {&LaunchWorld::kPrimary, &LaunchWorld::kOverseas, &LaunchWorld::kListed}) {
        for (const std::string& domain : *list) {
            resolve[label + domain] = address;
        }
    }
    return resolve;
}

nlohmann::ordered_json ServedRecord(const LaunchWorld& world) {
    return nlohmann::ordered_json::parse(
        engine::Files::ReadAll(world.servedDir() + "/version.json").value_or("{}"));
}

// The served record with content roots of its own: the update hosts are no longer asked.
void ServeContentRoot(const LaunchWorld& world, const std::string& root) {
    nlohmann::ordered_json record = ServedRecord(world);
    record["domains"] = {{"clientResource", root}, {"clientResource1", root}};
    world.ServeRecord(record);
}

std::string ServedManifest(const LaunchWorld& world) {
    return engine::Files::ReadAll(world.releaseDir() + "/assetinfo.bundle").value_or("");
}

std::string Setting(const LaunchWorld& world, const std::string& key) {
    ProcessResult result = RunTavelo({"settings", "get", key, "--data-dir", world.dataDir()});
    return result.status == 0 ? result.out : "(absent: " + result.err + ")";
}

// What a row's launch did, as seen from outside.
struct LaunchSeen {
    ProcessResult result;
    long peakResidentBytes = 0;
    bool killedForMemory = false;
    std::uintmax_t peakDataBytes = 0;  // the most the data folder held at any moment
    bool killedForDisk = false;
    std::uintmax_t logBytes = 0;  // what the launch added to its log and standard error
    std::map<std::string, std::string> before, after;  // everything outside the data folder
};

class HostileLaunch {
protected:
    HostileLaunch() {
        world.SetContent("stall_timeout_s", "2");  // stalls end in seconds, not in half a minute
        world.Publish();
    }

    // Runs a launch, watching its memory and its data folder, which must hold little more than
    // the `releaseBytes` of the release served. A launch that fills the disk is killed early.
    LaunchSeen Watch(std::uintmax_t releaseBytes) {
        LaunchSeen seen;
        const std::string log = world.dataDir() + "/launcher.log";
        const std::uintmax_t logBefore = SizeOf(log);
        seen.before = Snapshot(world.path(), world.dataDir());
        std::unique_ptr<ChildProcess> launch = world.StartLaunch();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!launch->Poll() && std::chrono::steady_clock::now() < deadline) {
            seen.peakDataBytes = std::max(seen.peakDataBytes, BytesUnder(world.dataDir()));
            if (seen.peakDataBytes > releaseBytes + kDiskCeiling) {
                seen.killedForDisk = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        seen.result.status = launch->Wait(0);
        seen.result.out = launch->Out();
        seen.result.err = launch->Err();
        seen.peakResidentBytes = launch->peakResidentBytes();
        seen.killedForMemory = launch->killedForMemory();
        seen.logBytes = SizeOf(log) - std::min(logBefore, SizeOf(log)) + seen.result.err.size();
        seen.after = Snapshot(world.path(), world.dataDir());
        ::testing::Test::RecordProperty("peakResidentKiB",
                                        std::to_string(seen.peakResidentBytes >> 10));
        return seen;
    }

    // The checks that every row makes of its launch.
    void ExpectEndingAndNoHarm(const LaunchSeen& seen, const Ending& ending,
                               std::uintmax_t releaseBytes) {
        EXPECT_FALSE(seen.killedForDisk)
            << "the data folder grew 256 MiB past the release and the launch was killed";
        const std::string said = seen.result.out + seen.result.err;
        EXPECT_EQ(seen.result.status, ending.status) << "expected " << ending.name << ":\n" << said;
        if (ending.box) {
            EXPECT_THAT(seen.result.out, HasSubstr(ending.box));
            EXPECT_THAT("\n" + seen.result.err, HasSubstr(std::string("\n") + ending.why)) << said;
        } else {
            EXPECT_THAT(seen.result.out, Not(HasSubstr(kNetworkErrorBox.box)));
        }
        EXPECT_EQ(seen.after, seen.before) << "files outside the data folder changed";
        EXPECT_THAT(PartialFiles(world.bundlesDir()), IsEmpty());
        EXPECT_FALSE(seen.killedForMemory) << "the launch passed 1 GiB and was killed";
        if (!kMemoryOfItsOwn) {
            EXPECT_LT(seen.peakResidentBytes, kMemoryLimit);
        }
        EXPECT_LT(seen.peakDataBytes, releaseBytes + (4u << 20))
            << "the data folder held far more than the release";
        EXPECT_LT(seen.logBytes, kLogLimit);
    }

    // The next launch, against the good server, hands over with the release installed.
    void ExpectNextLaunchHandsOff() {
        world.Serve();
        ProcessResult next = world.Launch();
        EXPECT_EQ(next.status, 0) << "the next launch did not hand over:\n" << next.out << next.err;
        EXPECT_THAT(world.ContentProblems(true), IsEmpty());
    }

    LaunchWorld world;
};

// ---- Damaged local state, against a good server ----

struct LocalRow {
    const char* name;
    // Damages the data folder; what it returns lasts until the launch has ended.
    std::function<std::unique_ptr<ReadOnly>(const LaunchWorld&)> damage;
    Ending ending;
    // Further checks of the launch and the data folder it left.
    std::function<void(const LaunchWorld&, const LaunchSeen&)> also;
};

void PrintTo(const LocalRow& row, std::ostream* os) { *os << row.name; }

class DamagedLocalState : public HostileLaunch, public ::testing::TestWithParam<LocalRow> {};

TEST_P(DamagedLocalState, EndsAsItsRowSaysAndTheNextLaunchHandsOver) {
    const LocalRow& row = GetParam();
    world.Serve();
    LaunchSeen seen;
    {
        std::unique_ptr<ReadOnly> lasting;
        try {
            lasting = row.damage(world);
        } catch (const std::runtime_error& e) {
            if (ReadOnly::Possible()) {
                throw;
            }
            GTEST_SKIP() << e.what() << ": " << ReadOnly::kNotPossible;
        }
        seen = Watch(BytesUnder(world.releaseDir()));
    }
    ExpectEndingAndNoHarm(seen, row.ending, BytesUnder(world.releaseDir()));
    if (row.also) {
        row.also(world, seen);
    }
    ExpectNextLaunchHandsOff();
}

const std::string kGarbage = "this is no database\n" + std::string(5000, '\x9c');

std::string Store(const LaunchWorld& world) { return world.dataDir() + "/settings.sqlite3"; }

// A store with a few pages of values, as an earlier run leaves it in its data folder.
void WriteStore(const LaunchWorld& world) {
    fs::create_directories(world.dataDir());
    for (const std::vector<std::string>& set :
         {std::vector<std::string>{"JW_LastChooseLanguage", "4", "--int"},
          std::vector<std::string>{"padding", std::string(20000, 'p')}}) {
        std::vector<std::string> args = {"settings", "set"};
        args.insert(args.end(), set.begin(), set.end());
        args.insert(args.end(), {"--data-dir", world.dataDir()});
        const ProcessResult result = RunTavelo(args);
        EXPECT_EQ(result.status, 0) << result.err;
    }
}

// Blank lines, and a line that deciphers to the empty text.
std::string BlankDomainFile() {
    ProcessResult empty = RunTavelo({"cipher", "encrypt", "--", ""});
    return "\n\n" + empty.out + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Launch, DamagedLocalState,
    ::testing::Values(
        // A store that is no database is set aside, kept, and a fresh one takes its place.
        LocalRow{"SettingsFileOfGarbage",
                 [](const LaunchWorld& world) {
                     fs::create_directories(world.dataDir());
                     engine::Files::WriteAtomic(Store(world), kGarbage);
                     return nullptr;
                 },
                 kHandOff,
                 [](const LaunchWorld& world, const LaunchSeen&) {
                     bool kept = false;
                     for (const auto& entry : fs::directory_iterator(world.dataDir())) {
                         kept = kept || (entry.path() != Store(world) &&
                                         engine::Files::ReadAll(entry.path().string()) == kGarbage);
                     }
                     EXPECT_TRUE(kept) << "the damaged store was not kept";
                     EXPECT_EQ(Setting(world, "QX_FAST_DOMAIN"), LaunchWorld::kPrimary[0] + "\n");
                 }},
        LocalRow{"SettingsFileTruncated",
                 [](const LaunchWorld& world) {
                     WriteStore(world);
                     fs::resize_file(Store(world), SizeOf(Store(world)) / 2);
                     return nullptr;
                 },
                 kHandOff,
                 [](const LaunchWorld& world, const LaunchSeen&) {
                     EXPECT_EQ(Setting(world, "QX_FAST_DOMAIN"), LaunchWorld::kPrimary[0] + "\n");
                 }},
        // A store that cannot be written: the launch goes on with the values in memory.
        LocalRow{"SettingsFileReadOnly",
                 [](const LaunchWorld& world) {
                     WriteStore(world);
                     return std::make_unique<ReadOnly>(Store(world));
                 },
                 kHandOff, nullptr},
        // Nothing can be installed, so the launch ends before any request, at the box that says
        // storage is not available.
        LocalRow{"DataFolderUnwritable",
                 [](const LaunchWorld& world) {
                     fs::create_directories(world.dataDir());
                     return std::make_unique<ReadOnly>(world.dataDir());
                 },
                 kNoStorageBox, nullptr},
        // Only the file log is lost, and standard error says so.
        LocalRow{"LogFileUnwritable",
                 [](const LaunchWorld& world) {
                     fs::create_directories(world.dataDir());
                     engine::Files::WriteAtomic(world.dataDir() + "/launcher.log", "");
                     return std::make_unique<ReadOnly>(world.dataDir() + "/launcher.log");
                 },
                 kHandOff,
                 [](const LaunchWorld&, const LaunchSeen& seen) {
                     EXPECT_THAT(seen.result.err, HasSubstr("launcher.log"));
                 }},
        // Lines that decipher to nothing are no lines: the configured domains stay.
        LocalRow{"BlankDomainFiles",
                 [](const LaunchWorld& world) {
                     fs::create_directories(world.dataDir());
                     engine::Files::WriteAtomic(world.dataDir() + "/UpdateNames.txt",
                                                BlankDomainFile());
                     engine::Files::WriteAtomic(world.dataDir() + "/UpdateNames2.txt",
                                                BlankDomainFile());
                     return nullptr;
                 },
                 kHandOff,
                 [](const LaunchWorld& world, const LaunchSeen&) {
                     EXPECT_EQ(Setting(world, "QX_FAST_DOMAIN"), LaunchWorld::kPrimary[0] + "\n");
                 }}),
    [](const ::testing::TestParamInfo<LocalRow>& param) { return std::string(param.param.name); });

// ---- Broken and hostile servers ----

// What a row serves: --fault options and name overrides, after it may have changed the served
// content on disk.
struct Hostile {
    std::vector<std::string> faults;
    LaunchWorld::Resolve resolve;
};

struct ServerRow {
    const char* name;  // the phase first: Version, Manifest, Bundle or List
    std::function<Hostile(LaunchWorld&)> serve;
    Ending ending;
    bool needsIcmp = false;  // the row goes on to another domain after a failure
};

void PrintTo(const ServerRow& row, std::ostream* os) { *os << row.name; }

class ServerFault : public HostileLaunch, public ::testing::TestWithParam<ServerRow> {};

TEST_P(ServerFault, EndsAsItsRowSaysAndTheNextLaunchHandsOver) {
    const ServerRow& row = GetParam();
    if (row.needsIcmp && !IcmpAvailable()) {
        GTEST_SKIP() << "going on to the next domain needs the reachability probe's ICMP echoes";
    }
    // The good release, to serve again once the row is done.
    const std::string good = world.path() + "/served-good";
    fs::copy(world.servedDir(), good, fs::copy_options::recursive);

    Hostile hostile = row.serve(world);
    const std::uintmax_t releaseBytes = BytesUnder(world.releaseDir());
    world.Serve(hostile.faults, hostile.resolve);
    LaunchSeen seen = Watch(releaseBytes);
    ExpectEndingAndNoHarm(seen, row.ending, releaseBytes);
    // Whatever the launch installed is whole.
    for (const std::string& problem : ContentProblems(world.bundlesDir(), good + kRelease, false)) {
        if (!problem.starts_with("assetinfo.bundle")) {  // a hostile manifest may be installed
            ADD_FAILURE() << problem;
        }
    }

    // The good release comes back as a newer one than the row served: an older counter would
    // be refused as a replay.
    const std::string served = world.RecordText();
    fs::remove_all(world.servedDir());
    fs::rename(good, world.servedDir());
    world.SignAfter(served);
    ExpectNextLaunchHandsOff();
}

Hostile Faults(std::vector<std::string> faults) { return {std::move(faults), {}}; }

// The launch on the first domain fails; the second domain's version service answers.
std::vector<std::string> OnFirstDomain(const std::string& fault) {
    return {"gm." + LaunchWorld::kPrimary[0] + "/v=" + fault};
}

INSTANTIATE_TEST_SUITE_P(
    Launch, ServerFault,
    ::testing::Values(
        // The version service of every domain fails: no domain and no list is left to try.
        ServerRow{"VersionRefused",
                  [](LaunchWorld&) {
                      return Hostile{{}, AllHosts("gm.", RefusingAddress())};
                  },
                  kNetworkErrorBox},
        ServerRow{"Version500", [](LaunchWorld&) { return Faults({"/v=status:500"}); },
                  kNetworkErrorBox},
        // A 404 page that carries a good record is still no record.
        ServerRow{"Version404WithABody", [](LaunchWorld&) { return Faults({"/v=reply:404"}); },
                  kNetworkErrorBox},
        ServerRow{"VersionEmptyBody", [](LaunchWorld&) { return Faults({"/v=body:"}); },
                  kNetworkErrorBox},
        ServerRow{
            "VersionGarbageJson",
            [](LaunchWorld&) { return Faults({R"(/v=body:[{"major": 77, "minor": "1.14.2)"}); },
            kNetworkErrorBox},
        ServerRow{"VersionCutMidBody", [](LaunchWorld&) { return Faults({"/v=cut:20"}); },
                  kNetworkErrorBox},
        // Copying or writing it would recurse once per level and exhaust the stack.
        ServerRow{"VersionNestedSixtyThousandDeep",
                  [](LaunchWorld&) {
                      return Faults({"/v=body:[{\"major\": 77, \"deep\": " +
                                     std::string(60000, '[') + std::string(60000, ']') + "}]"});
                  },
                  kNetworkErrorBox},
        ServerRow{"VersionNameDoesNotResolve",
                  [](LaunchWorld&) {
                      return Hostile{{}, AllHosts("gm.", "")};
                  },
                  kNetworkErrorBox},
        ServerRow{"VersionEndlessBody",
                  [](LaunchWorld&) { return Faults({std::string("/v=") + kEndless}); },
                  kNetworkErrorBox},
        // Slow on the first domain only: the version check gives up after 5 seconds and the
        // second domain answers.
        ServerRow{"VersionStall", [](LaunchWorld&) { return Faults(OnFirstDomain("stall:20")); },
                  kHandOff, true},
        ServerRow{"VersionAnswerAfterSixSeconds",
                  [](LaunchWorld&) { return Faults(OnFirstDomain("delay:6")); }, kHandOff, true},
        // A record whose content roots are local files is refused like one that cannot be
        // used, on every domain in turn.
        ServerRow{"VersionFileContentRoot",
                  [](LaunchWorld& world) {
                      ServeContentRoot(world, "file://" + world.servedDir());
                      return Faults({});
                  },
                  kNetworkErrorBox},

        // The manifest cannot be had from either content root: the network error box.
        ServerRow{"ManifestRefused",
                  [](LaunchWorld&) {
                      return Hostile{{}, AllHosts("update.", RefusingAddress())};
                  },
                  kNetworkErrorBox},
        ServerRow{"Manifest500", [](LaunchWorld&) { return Faults({kManifest + "=status:500"}); },
                  kNetworkErrorBox},
        ServerRow{"Manifest404WithABody",
                  [](LaunchWorld&) { return Faults({kManifest + "=reply:404"}); },
                  kNetworkErrorBox},
        ServerRow{"ManifestEmptyBody",
                  [](LaunchWorld& world) {
                      world.ServeManifest("");
                      return Faults({});
                  },
                  kNetworkErrorBox},
        // Signed, so that it is the manifest's reading that refuses it.
        ServerRow{"ManifestGarbage",
                  [](LaunchWorld& world) {
                      world.ServeManifest("\x89PNG\r\n\x1a\n" + std::string(3000, '\xfe') + ":::");
                      return Faults({});
                  },
                  kNetworkErrorBox},
        ServerRow{"ManifestWrongSignature",
                  [](LaunchWorld& world) {
                      const std::string manifest = ServedManifest(world);
                      world.ServeManifest(manifest + "\n");
                      world.WriteServed(kManifest.substr(1), manifest);
                      return Faults({});
                  },
                  kNetworkErrorBox},
        ServerRow{"ManifestCutMidBody",
                  [](LaunchWorld&) { return Faults({kManifest + "=cut:40"}); }, kNetworkErrorBox},
        ServerRow{"ManifestStall", [](LaunchWorld&) { return Faults({kManifest + "=stall:40"}); },
                  kNetworkErrorBox},
        ServerRow{"ManifestNameDoesNotResolve",
                  [](LaunchWorld& world) {
                      ServeContentRoot(world, "http://cdn.nowhere.e2e.test");
                      return Faults({});
                  },
                  kNetworkErrorBox},
        ServerRow{"ManifestEndlessBody",
                  [](LaunchWorld&) { return Faults({kManifest + "=" + kEndless}); },
                  kNetworkErrorBox},
        // The first entry of a name counts; a later line of that name is skipped, also when
        // downloads run side by side.
        ServerRow{"ManifestDuplicateNames",
                  [](LaunchWorld& world) {
                      world.SetContent("download_concurrency", "4");
                      world.ServeManifest(
                          ServedManifest(world) +
                          "cards.bundle:cards:223:0000000000000000000000000000000000000000:7\n");
                      return Faults({});
                  },
                  kHandOff},
        // A line with a 10 MB name is refused, that line only, and the log stays small.
        ServerRow{"ManifestTenMegabyteName",
                  [](LaunchWorld& world) {
                      world.ServeManifest(ServedManifest(world) +
                                          "x:" + std::string(10u << 20, 'n') +
                                          ":223:0000000000000000000000000000000000000000:7\n");
                      return Faults({});
                  },
                  kHandOff},

        // A bundle that cannot be had whole from either content root: the network error box.
        ServerRow{"Bundle500", [](LaunchWorld&) { return Faults({kBundle + "=status:500"}); },
                  kNetworkErrorBox},
        ServerRow{"Bundle404WithABody",
                  [](LaunchWorld&) { return Faults({kBundle + "=reply:404"}); }, kNetworkErrorBox},
        ServerRow{"BundleEmptyBody",
                  [](LaunchWorld& world) {
                      world.WriteServed(kBundle.substr(1), "");
                      return Faults({});
                  },
                  kNetworkErrorBox},
        ServerRow{"BundleWrongDigest",
                  [](LaunchWorld& world) {
                      world.WriteServed(kBundle.substr(1), std::string(92, 'w'));
                      return Faults({});
                  },
                  kNetworkErrorBox},
        // Every answer breaks off after 10 bytes: the kept bytes go on three times, and 40 of the
        // 92 bytes are still not the bundle.
        ServerRow{"BundleCutMidBody", [](LaunchWorld&) { return Faults({kBundle + "=cut:10"}); },
                  kNetworkErrorBox},
        ServerRow{"BundleStall", [](LaunchWorld&) { return Faults({kBundle + "=stall:10"}); },
                  kNetworkErrorBox},
        // Breaks of 40 bytes each: the bundle is whole on its second resume.
        ServerRow{"BundleCutTwiceGoesOnFromItsKeptBytes",
                  [](LaunchWorld&) { return Faults({kBundle + "=cut:40"}); }, kHandOff},
        ServerRow{"BundleEndlessBody",
                  [](LaunchWorld&) { return Faults({kBundle + "=" + kEndless}); },
                  kNetworkErrorBox},
        // 1,000 MB after the 92 bytes listed: the download stops once it passes them.
        ServerRow{"BundleLongerThanListed",
                  [](LaunchWorld&) { return Faults({kBundle + "=extra:1000000000"}); },
                  kNetworkErrorBox},

        // Every version service is down and the fallback host's list comes on a 404 page: it is
        // no list.
        ServerRow{"List404WithABody",
                  [](LaunchWorld& world) {
                      world.WriteServed("domain/updateDomainFinal.text",
                                        LaunchWorld::kListed[0] + ";" + LaunchWorld::kListed[1]);
                      std::vector<std::string> faults = {
                          std::string(LaunchWorld::kFallbackHost) +
                          "/domain/updateDomainFinal.text=reply:404"};
                      for (const auto* list : {&LaunchWorld::kPrimary, &LaunchWorld::kOverseas}) {
                          for (const std::string& domain : *list) {
                              faults.push_back("gm." + domain + "/v=status:503");
                          }
                      }
                      return Faults(faults);
                  },
                  kNetworkErrorBox, true}),
    [](const ::testing::TestParamInfo<ServerRow>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tavelo::testing
