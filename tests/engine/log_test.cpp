#include "engine/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace tavelo::engine {
namespace {

TEST(Log, EveryLineReachesEverySinkWithItsLevel) {
    testing::TempDir dir;
    std::string path = dir.path() + "/tavelo.log";
    auto file = std::make_shared<FileLogSink>(path);
    ScopedMemoryLog memory;
    Log::AddSink(file);
    Log::Info("NUVA.IPOK: 10.0.0.1");
    Log::Warning("message OnBattery dropped");
    Log::RemoveSink(file);
    Log::Error("Load Data Error!");

    EXPECT_EQ(memory->Count(LogLevel::Info), 1u);
    EXPECT_EQ(memory->Count(LogLevel::Warning), 1u);
    EXPECT_TRUE(memory->Contains(LogLevel::Error, "Load Data Error!"));
    EXPECT_FALSE(memory->Contains(LogLevel::Info, "Load Data Error!"));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[info] NUVA.IPOK: 10.0.0.1\n[warning] message OnBattery dropped\n");
    EXPECT_THROW(FileLogSink(dir.path() + "/missing/tavelo.log"), std::runtime_error);
}

TEST(Log, ControlCharactersFromOutsideAreEscapedAndUtf8StaysAsItIs) {
    ScopedMemoryLog memory;
    constexpr char raw[] = "refused \x1b[2Jname\0\x7f\r\n[info] forged \u00e9\u2603 \xc2\x9b";
    Log::Error(std::string_view(raw, sizeof raw - 1));
    ASSERT_EQ(memory->Lines().size(), 1u);
    EXPECT_EQ(memory->Lines()[0].text,
              "refused \\x1b[2Jname\\x00\\x7f\\r\\n[info] forged \u00e9\u2603 \\u009b");
}

TEST(Log, AScopedSinkIsTakenOffWhenItsScopeEndsByAThrow) {
    auto sink = std::make_shared<MemoryLogSink>();
    try {
        ScopedLogSink added(sink);
        Log::Info("while the launch runs");
        throw std::runtime_error("the launch failed");
    } catch (const std::runtime_error&) {
    }
    Log::Info("after it");
    ASSERT_EQ(sink->Lines().size(), 1u);
    EXPECT_EQ(sink->Lines()[0].text, "while the launch runs");
}

}  // namespace
}  // namespace tavelo::engine
