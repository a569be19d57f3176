/*
 * Checks the cached Android display metrics against a fake Java side that gives prepared answers
 * and records calls. The first read of any value fills them all, and later reads use the stored
 * result, or raise the stored failure, without calling Java. The cache is static, so it outlives
 * each test's player and has to be reset around every test. The tests also count live Java objects
 * to prove that the fill lets go of its handles.
 */
#include "common/display_metrics_android.h"

#include <gtest/gtest.h>

#include "support/test_player.h"

namespace qx {
namespace {

using Metrics = Utility::DisplayMetricsAndroid;
using tavelo::engine::java::JavaError;

constexpr const char* kMetricsClass = "android.util.DisplayMetrics";

class DisplayMetricsTest : public ::testing::Test {
protected:
    void SetUp() override { Metrics::Reset(); }
    void TearDown() override { Metrics::Reset(); }
};

TEST_F(DisplayMetricsTest, FilledOnceFromTheDefaultDisplayAndHandlesReleased) {
    tavelo::testing::TestPlayer test;
    auto& java = test.java();
    java.Answer(kMetricsClass, "density", 2.75f);
    java.Answer(kMetricsClass, "densityDpi", 440);
    java.Answer(kMetricsClass, "heightPixels", 2400);
    java.Answer(kMetricsClass, "widthPixels", 1080);
    java.Answer(kMetricsClass, "scaledDensity", 3.0f);
    java.Answer(kMetricsClass, "xdpi", 401.5f);
    java.Answer(kMetricsClass, "ydpi", 402.5f);

    EXPECT_EQ(Metrics::WidthPixels(), 1080);
    // The width read above did the fill, so the number of calls must stay the same from here on.
    std::size_t calls = java.calls().size();
    EXPECT_FLOAT_EQ(Metrics::Density(), 2.75f);
    EXPECT_EQ(Metrics::DensityDPI(), 440);
    EXPECT_EQ(Metrics::HeightPixels(), 2400);
    EXPECT_FLOAT_EQ(Metrics::ScaledDensity(), 3.0f);
    EXPECT_FLOAT_EQ(Metrics::XDPI(), 401.5f);
    EXPECT_FLOAT_EQ(Metrics::YDPI(), 402.5f);
    EXPECT_EQ(java.calls().size(), calls) << "later reads make no Java call";

    ASSERT_EQ(java.CallsOf(tavelo::engine::java::kPlayerClass, "currentActivity").size(), 1u);
    auto getMetrics = java.CallsOf(std::string(tavelo::engine::java::kPlayerClass) +
                                       ".currentActivity.getWindowManager.getDefaultDisplay",
                                   "getMetrics");
    ASSERT_EQ(getMetrics.size(), 1u);
    // The object passed to getMetrics must be the DisplayMetrics instance that the values are then
    // read from.
    auto target = std::get<tavelo::engine::java::ObjectRef>(getMetrics[0].args.at(0));
    EXPECT_EQ(target->className(), kMetricsClass);
    // The test's own reference and the recorded calls can keep Java objects alive, so all are
    // dropped before counting; what remained would be a handle the fill had kept.
    target.reset();
    getMetrics.clear();
    java.ClearCalls();
    EXPECT_EQ(java.LiveObjects(), 0);
}

TEST_F(DisplayMetricsTest, OffAndroidEveryValueIsZeroWithoutAJavaCall) {
    // With android off, zero comes from the platform check and not from an unanswered Java call,
    // as the empty call list shows.
    tavelo::testing::TestPlayer test({.android = false});
    EXPECT_EQ(Metrics::WidthPixels(), 0);
    EXPECT_EQ(Metrics::HeightPixels(), 0);
    EXPECT_EQ(Metrics::Density(), 0);
    EXPECT_EQ(Metrics::YDPI(), 0);
    EXPECT_TRUE(test.java().calls().empty());
}

TEST_F(DisplayMetricsTest, AFailedFillReleasesItsHandlesAndRaisesOnEveryRead) {
    tavelo::testing::TestPlayer test;
    auto& java = test.java();
    java.Throw(
        std::string(tavelo::engine::java::kPlayerClass) + ".currentActivity.getWindowManager",
        "getDefaultDisplay", "java.lang.IllegalStateException: no display");
    EXPECT_THROW(Metrics::Density(), JavaError);
    std::size_t calls = java.calls().size();
    // Asking for a different value raises the same error, because the failure belongs to the whole
    // fill and not to one field.
    EXPECT_THROW(Metrics::WidthPixels(), JavaError);
    EXPECT_EQ(java.calls().size(), calls) << "the fill is not tried again";
    java.ClearCalls();
    EXPECT_EQ(java.LiveObjects(), 0);
}

}  // namespace
}  // namespace qx
