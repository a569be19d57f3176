/*
 * Drives the facade's two payment calls and compares the JSON envelopes they send as whole text,
 * so field order counts as much as the values. Values::review_sid and Values::isLimit are shared
 * state that is read when a payment starts, so each is set before the call it should affect. The
 * last test goes the other way: a payment answer comes in through the scene object, and a Java
 * error comes out of the call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "nuva_fixture.h"

namespace qx::sdk {
namespace {

using ::testing::ElementsAre;

using NUVAPayment = NUVATest;

TEST_F(NUVAPayment, ShortEnvelopeCarriesTheSidOnlyWhileLimited) {
    // Set while the limit is still off, so the missing sid in the first envelope is due to the
    // flag and not to an empty value.
    Values::review_sid = "rv-9";
    Values::isLimit = false;
    facade->NUVAStartPay(7, 12, 55);
    Values::isLimit = true;
    facade->NUVAStartPay(7, 12, 55);
    EXPECT_THAT(
        Envelopes(),
        ElementsAre(R"({"uri":"sPay","id":"12","clubId":"55","roleid":"7","isLimit":false})",
                    R"({"uri":"sPay","id":"12","clubId":"55","roleid":"7","sid":"rv-9",)"
                    R"("isLimit":true})"));
}

TEST_F(NUVAPayment, AndroidEnvelopeTakesTheClubLastAndSendsTextsInArgumentOrder) {
    Values::review_sid = "rv-9";
    Values::isLimit = false;
    facade->NUVAStartPayAndroid(7, 12, 2, "100 chips", "CNY 6", "6.00", 55);
    Values::isLimit = true;
    // Edge values: 2147483647 is the largest int and must print unchanged, and empty texts stay as
    // empty fields instead of being left out.
    facade->NUVAStartPayAndroid(-1, 0, 0, "", "", "", 2147483647);
    EXPECT_THAT(
        Envelopes(),
        ElementsAre(R"({"uri":"sPay","id":"12","clubId":"55","roleid":"7",)"
                    R"("platformName":"android_quiver","langType":"2","name":"100 chips",)"
                    R"("code":"CNY 6","price":"6.00","isLimit":false})",
                    R"({"uri":"sPay","id":"0","clubId":"2147483647","roleid":"-1","sid":"rv-9",)"
                    R"("platformName":"android_quiver","langType":"0","name":"","code":"",)"
                    R"("price":"","isLimit":true})"));
}

TEST_F(NUVAPayment, TheAnswerReachesOnPayCompletedAndJavaErrorsReachTheCaller) {
    std::string paid;
    facade->OnPayCompleted = [&paid](const JsonObject& json) { paid = json.dump(); };
    test.player().SendMessageNow(NUVA::SceneObjectName, "NUVAPlatformCallBack",
                                 R"({"uri":"sPayCall","r":"200","id":"12"})");
    EXPECT_EQ(paid, R"({"uri":"sPayCall","r":"200","id":"12"})");

    test.java().Throw(kActivity, "NUVAPlatformRequest", "java.lang.IllegalStateException: gone");
    EXPECT_THROW(facade->NUVAStartPay(1, 2, 3), tavelo::engine::java::JavaError);
}

}  // namespace
}  // namespace qx::sdk
