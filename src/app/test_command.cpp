// tavelo test GAME: the game logic's own tests, run inside the game as the app runs it. The
// release of GAME's bundles is served on loopback and launched in this process on the desktop
// host, as `tavelo run` launches it, from a fresh data folder; at the hand-off the launcher
// starts the tests instead of QX.Launch.Start. Every file GAME/tests/*_test.lua then runs, in
// name order, with the whole game API and the game's own globals, and declares its tests with a
// few helpers of its own (kTestHelpers below, documented in docs/game-developer.md). One line per
// test, then "N passed, N failed"; the status is 0 only when every test passed.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>

#include "app/command.h"
#include "app/launch_command.h"
#include "app/launch_process.h"
#include "app/local_release.h"
#include "app/terminal_view.h"
#include "embed/launcher_scene.h"
#include "engine/component.h"
#include "engine/escape.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/scene_object.h"
#include "engine/stop_request.h"
#include "tavelo/desktop_platform.h"
#include "tavelo/game_api.h"
#include "tavelo/launcher.h"

namespace tavelo::app {
namespace {

namespace fs = std::filesystem;

// The runner inside the game: the helpers that test files use, and the table TaveloTests whose
// Start the launcher calls in place of the game's entry point and whose Step runs every frame.
// Each test runs in a coroutine, so that wait_until can let frames pass (and the answers they
// bring) while the test waits. During the tests tavelo.quit ends nothing: it is recorded, and
// check.quit looks at it.
constexpr const char* kTestHelpers = R"lua(
local tests, current, passed, failed = {}, nil, 0, 0
local loading
local quit = tavelo.quit
local function Say(line) io.write(line, "\n"); io.stdout:flush() end

function test(name, body)
    if type(name) ~= "string" or type(body) ~= "function" then
        error("test(name, body): a name and a function expected", 2)
    end
    tests[#tests + 1] = { name = name, body = body, file = loading }
end

local function Show(value)
    if type(value) == "string" then return string.format("%q", value) end
    if type(value) ~= "table" then return tostring(value) end
    local keys = {}
    for key in pairs(value) do keys[#keys + 1] = key end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    local parts = {}
    for _, key in ipairs(keys) do parts[#parts + 1] = tostring(key) .. " = " .. Show(value[key]) end
    return "{ " .. table.concat(parts, ", ") .. " }"
end

local function Same(a, b)
    if type(a) ~= "table" or type(b) ~= "table" then return a == b end
    for key, value in pairs(a) do if not Same(value, b[key]) then return false end end
    for key in pairs(b) do if a[key] == nil then return false end end
    return true
end

check = {}

function check.equal(actual, expected)
    if not Same(actual, expected) then
        error("expected " .. Show(expected) .. ", got " .. Show(actual), 2)
    end
end

function check.fails(body, text)
    local ok, message = pcall(body)
    if ok then error("expected an error, and there was none", 2) end
    if text and not string.find(tostring(message), text, 1, true) then
        error("expected an error that says " .. Show(text) .. ", got " .. Show(tostring(message)), 2)
    end
end

function check.quit(code)
    if current.quit ~= code then
        error("expected tavelo.quit(" .. tostring(code) .. "), got " ..
            (current.quit and "tavelo.quit(" .. current.quit .. ")" or "no tavelo.quit"), 2)
    end
end

function wait_until(condition, seconds)
    seconds = seconds or 5
    local start = os.time()
    while not condition() do
        if os.difftime(os.time(), start) > seconds then
            error("still waiting after " .. seconds .. " s", 2)
        end
        coroutine.yield()
    end
end

TaveloTests = {}

function TaveloTests.Start()
    tavelo.quit = function(code) current.quit = code or 0 end
    for _, file in ipairs(TaveloTests.files) do
        loading = file.name
        local source = io.open(file.path, "rb")
        local chunk, problem = load(source:read("a"), "@" .. file.name, "t")
        source:close()
        if chunk then
            local ok, message = pcall(chunk)
            problem = not ok and tostring(message) or nil
        end
        if problem then
            failed = failed + 1
            Say("FAIL " .. file.name .. " (the file does not load)\n     " .. problem)
        end
    end
    TaveloTests.Step()
end

function TaveloTests.Step()
    while true do
        if not current then
            current = table.remove(tests, 1)
            if not current then
                tavelo.quit = quit
                Say(passed .. " passed, " .. failed .. " failed")
                quit(failed == 0 and 0 or 1)
                TaveloTests.Step = function() end
                return
            end
            current.run = coroutine.create(current.body)
        end
        local ok, message = coroutine.resume(current.run)
        if ok and coroutine.status(current.run) ~= "dead" then
            return  -- waiting: the next frame goes on
        end
        if ok then
            passed = passed + 1
            Say("ok   " .. current.name .. " (" .. current.file .. ")")
        else
            failed = failed + 1
            Say("FAIL " .. current.name .. " (" .. current.file .. ")\n     " ..
                tostring(message):gsub("\n", "\n     "))
        end
        current = nil
    end
end
)lua";

// The type and methods of the runner above.
constexpr const char* kRunnerType = "TaveloTests";

// The game's assembly as the launcher sees it while the tests run: its entry point starts them.
class TestAssembly : public engine::RuntimeAssembly {
public:
    TestAssembly(std::shared_ptr<engine::RuntimeAssembly> game,
                 std::shared_ptr<engine::RuntimeAssembly> runner)
        : game_(std::move(game)), runner_(std::move(runner)) {}

    engine::RuntimeType* GetType(const std::string& fullName) override {
        return fullName == "QX.Launch" ? runner_->GetType(kRunnerType) : game_->GetType(fullName);
    }

private:
    std::shared_ptr<engine::RuntimeAssembly> game_;
    std::shared_ptr<engine::RuntimeAssembly> runner_;
};

// The Lua runtime of the game, which loads the runner right after the game's assembly, so that
// the tests see the game's globals.
class TestRuntime : public engine::HotUpdateRuntime {
public:
    TestRuntime(engine::LuaRuntime& lua, std::string runner)
        : lua_(lua), runner_(std::move(runner)) {}

    int LoadMetadataForAOTAssembly(std::string_view image, engine::MetadataMode mode) override {
        return lua_.LoadMetadataForAOTAssembly(image, mode);
    }
    std::shared_ptr<engine::RuntimeAssembly> LoadAssembly(std::string_view image) override {
        std::shared_ptr<engine::RuntimeAssembly> game = lua_.LoadAssembly(image);
        loaded_ = lua_.LoadAssembly(runner_);
        step_ = loaded_->GetType(kRunnerType)->GetMethod("Step");
        return std::make_shared<TestAssembly>(std::move(game), loaded_);
    }

    // The runner's Step, once the game's assembly has loaded.
    engine::RuntimeMethod* step() const { return step_; }

private:
    engine::LuaRuntime& lua_;
    std::string runner_;
    // Kept for Step, which it owns: the launcher lets the game's assembly go after the hand-off.
    std::shared_ptr<engine::RuntimeAssembly> loaded_;
    engine::RuntimeMethod* step_ = nullptr;
};

// Steps the runner once per frame. The runner catches what its tests raise; what it raises
// itself (the stop request's error) ends the run.
class TestStepper : public engine::Component {
public:
    explicit TestStepper(const TestRuntime& runtime) : runtime_(runtime) {}
    void Update() override {
        if (engine::RuntimeMethod* step = runtime_.step()) {
            try {
                step->Invoke();
            } catch (const engine::RuntimeError& e) {
                engine::Log::Error(std::string("tavelo test: ") + e.what());
                player().Quit(kFailure);
            }
        }
    }

private:
    const TestRuntime& runtime_;
};

// The runner with the list of test files set, each with its path and the name it is shown by.
std::string Runner(const std::string& game, const std::vector<fs::path>& files) {
    std::string list = "TaveloTests.files = {\n";
    // A Lua string literal of any bytes: quotes, backslashes and control characters escaped.
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\%03d", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
        return out + "\"";
    };
    for (const fs::path& file : files) {
        list += "    { path = " + quoted(file.string()) +
                ", name = " + quoted(file.lexically_relative(game).string()) + " },\n";
    }
    return std::string(kTestHelpers) + list + "}\n";
}

// A folder of the system's temporary folder, removed with everything in it at the end.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "tavelo-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw CommandError(kFailure, "cannot make a temporary folder in " +
                                             fs::temp_directory_path().string());
        }
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

int RunTests(const std::string& gameFolder, const CommandContext& context) {
    const std::string game = AbsolutePath(gameFolder);
    const std::string bundles = game + "/bundles";
    const std::string assets = game + "/assets";
    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(game + "/tests", ec)) {
        if (entry.is_regular_file() && entry.path().filename().string().ends_with("_test.lua")) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    if (!fs::is_directory(bundles, ec)) {
        throw CommandError(kUsageError, "no bundles/ in " + game +
                                            ": a game folder holds bundles/ (the game logic and "
                                            "the other bundles) and tests/ (its tests)");
    }
    if (files.empty()) {
        throw CommandError(kUsageError, "no tests in " + game +
                                            "/tests: a test file is named NAME_test.lua and "
                                            "declares its tests with test(name, function)");
    }

    // A fresh data folder every time, so that a run of the tests never depends on the last.
    TemporaryFolder work;
    LocalRelease release(
        {bundles, fs::is_directory(assets, ec) ? assets : "", work.path(), "launch.toml", false});
    release.Build();
    release.Serve();
    const engine::Config& config = release.config();

    // What the launch and the game log reaches stderr from warnings up (an error in a callback
    // among them), and all of it with -v; the tests' own lines are on stdout.
    const ScopedLogSink errLog(StderrLog(context.verbosity == Verbosity::Verbose ? LogLevel::Info
                                         : context.verbosity == Verbosity::Quiet
                                             ? LogLevel::Error
                                             : LogLevel::Warning));

    int status = 0;
    std::string endReason;
    {
        DesktopPlatform platform(config);
        engine::LuaRuntime lua;
        BindGameApi(lua);
        TestRuntime runtime(lua, Runner(game, files));
        ForwardedStopSignals signals;
        Launcher launcher(platform.Services(runtime),
                          {{"tavelo", "test", game}, DesktopPlatform::DeviceUniqueIdentifier()});
        engine::SceneObject& stepper = LauncherAccess::Player(launcher).CreateObject(kRunnerType);
        stepper.DontDestroyOnLoad();
        stepper.AddComponent<TestStepper>(runtime);
        // The loading screen is not shown; its questions are answered as a script's are, the
        // large download's with yes.
        std::ostream discard(nullptr);
        TerminalViewOptions viewOptions;
        viewOptions.out = &discard;
        viewOptions.err = &context.err;
        viewOptions.twoButtonAnswer = BoxAnswer::Confirm;
        TerminalView view(launcher, viewOptions);
        RunFrames(launcher, [&] { return launcher.quitRequested(); });
        status = engine::StopRequested() ? kExitInterrupted : launcher.exitCode();
        if (!launcher.handedOff()) {
            endReason = launcher.endReason();
        }
    }
    if (!endReason.empty() && status != kExitInterrupted) {
        throw CommandError(status, "the game was not started, so no test ran: " + endReason);
    }
    return status;
}

}  // namespace

void AddTestCommand(CLI::App& app, CommandContext& context) {
    auto game = std::make_shared<std::string>();
    CLI::App* test = app.add_subcommand(
        "test",
        "Run a game logic's tests (GAME/tests/*_test.lua) inside the game, on the desktop "
        "host, with the whole game API");
    test->add_option("GAME", *game,
                     "The game folder: bundles/ (the game logic and the other bundles), tests/ "
                     "(its tests) and, when it has any, assets/ (the text assets)")
        ->required()
        ->type_name("DIR");
    test->footer(
        "Example:\n"
        "  tavelo test mygame\n"
        "\n"
        "Exit statuses: 0 when every test passed, 1 when one failed, 2 for a game folder\n"
        "without tests, and those of tavelo launch when the game could not be started.");
    test->callback([game, &context] { context.status = RunTests(*game, context); });
}

}  // namespace tavelo::app
