/*
 * Checks when the push component registers a user id and client id pair, and where it sends it. A
 * registration needs both values and goes out when one of them changes to a new, non-empty value.
 * The tests feed ids in, step a frame and read the POSTs the fake client has recorded.
 */
#include "requestkit/duvo_push.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "request_kit_fixture.h"

namespace duvosdk::Plexa {
namespace {

const std::string kPushSave = "http://nuva-card./push/save";

class DuvoPushTest : public RequestKitTest {
protected:
    // The pairs registered so far, as "uid,clientId".
    std::vector<std::string> Registrations() {
        // A registration is sent in a frame, not during the call that caused it.
        test.Step();
        std::vector<std::string> pairs;
        for (const auto& sent : http.SentTo(kPushSave)) {
            EXPECT_EQ(sent.method, "POST");
            EXPECT_EQ(sent.fields.size(), 2u);
            // Guards the indexing and the field order. A request of another shape is left out of
            // the list, so the comparison in the test fails too.
            if (sent.fields.size() == 2 && sent.fields[0].first == "uid" &&
                sent.fields[1].first == "clientId") {
                pairs.push_back(sent.fields[0].second + "," + sent.fields[1].second);
            }
        }
        return pairs;
    }

    DuvoPush& push = ComponentFactory::AddComponent<DuvoPush>();
};

TEST_F(DuvoPushTest, RegistersOncePerChangeOfAKnownPair) {
    push.RecuveClientId("");
    push.RecuveClientId("c1");
    push.RecuveClientId("c1");
    EXPECT_TRUE(Registrations().empty());  // no user id yet
    push.ReciveUid("u1");
    EXPECT_EQ(Registrations(), (std::vector<std::string>{"u1,c1"}));
    // A repeated id and empty ids change nothing, and an empty one doesn't erase the stored value:
    // "u2" below is still paired with "c1".
    push.ReciveUid("u1");
    push.ReciveUid("");
    push.RecuveClientId("");
    EXPECT_EQ(Registrations().size(), 1u);
    push.ReciveUid("u2");
    EXPECT_EQ(Registrations(), (std::vector<std::string>{"u1,c1", "u2,c1"}));
    push.RecuveClientId("c2");
    // The list covers all requests since the test began, so earlier pairs stay in it.
    EXPECT_EQ(Registrations(), (std::vector<std::string>{"u1,c1", "u2,c1", "u2,c2"}));
}

TEST_F(DuvoPushTest, TheRegistrationGoesToTheServiceChosenByTheSettings) {
    tavelo::SDKConstValue::domain = "b.test";
    AppConfig::Debug = true;
    push.RecuveClientId("c");
    push.ReciveUid("u");
    test.Step();
    ASSERT_EQ(http.sent().size(), 1u);
    EXPECT_EQ(http.sent()[0].url, "http://nuva-card-test.b.test/push/save");
}

}  // namespace
}  // namespace duvosdk::Plexa
