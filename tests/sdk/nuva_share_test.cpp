#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nuva_fixture.h"
#include "sdk/native_callback_result.h"
#include "tavelo/clipboard.h"

namespace qx::sdk {
namespace {

using tavelo::NativeHost;
using tavelo::engine::LogLevel;
using tavelo::engine::java::ObjectRef;
using ::testing::ElementsAre;

// A picture with a NUL and a byte above 0x7f, and its standard Base64 text.
const std::string kPicture("\x89PNG\0\xff", 6);
const std::string kPictureBase64 = "iVBORwD/";

class NUVAShare : public NUVATest {
protected:
    // A callback that records what it receives as "code message".
    NUVA::ShareSaveCallback Record() {
        // The callback holds a pointer to the fixture, so it may run only while the test object
        // lives. An empty message leaves a trailing space: code 0 is recorded as "0 ".
        return [this](const ShareSaveCallbackResult& result) {
            received.push_back(std::to_string(result.code) + " " + result.message);
        };
    }

    // The calls of `method` on "com.tolvar.util.SaveAndShare", as "text id", after checking
    // that each one passes the host activity first.
    std::vector<std::string> SaveAndShareCalls(const std::string& method) {
        std::vector<std::string> calls;
        for (const auto& call : test.java().CallsOf(NativeHost::kSaveAndShareClass, method)) {
            EXPECT_EQ(call.kind, "CallStatic");
            // The expected arguments are activity, text, id. A missing argument or one of another
            // type makes at() or std::get throw, which fails the test rather than giving a wrong
            // string.
            EXPECT_EQ(std::get<ObjectRef>(call.args.at(0))->className(), kActivity);
            calls.push_back(std::get<std::string>(call.args.at(1)) + " " +
                            std::to_string(std::get<int>(call.args.at(2))));
        }
        return calls;
    }

    void Deliver(const std::string& channel, const std::string& outcome) {
        // The message is handled before SendMessageNow returns, so tests check results right after
        // this helper. A failed ASSERT_TRUE leaves only the helper, and the calling test goes on.
        ASSERT_TRUE(test.player().SendMessageNow(NUVA::SceneObjectName, channel, outcome));
    }

    // Filled in the order the callbacks run. Tests that go through several cases clear it or
    // expect it to stay empty.
    std::vector<std::string> received;
};

TEST_F(NUVAShare, SocialAppSharesSendTheirEnvelopesWithBase64Pictures) {
    struct Case {
        std::function<void(NUVA&)> call;
        std::string envelope;
    };
    // Flags and numbers are expected as strings, so true becomes "1" and a timeline value of 2
    // becomes "2". The six picture bytes give eight Base64 characters without padding; a picture
    // cut at its NUL would give a shorter, padded text instead. An empty picture still sends its
    // bmp field.
    const std::vector<Case> cases = {
        {[](NUVA& f) { f.SendWXText("gg", 1); },
         R"({"txt":"gg","isTimelineCb":"1","uri":"sendWXText","isLimit":true})"},
        {[](NUVA& f) { f.SendWXImage(kPicture, 0); },
         R"({"isTimelineCb":"0","bmp":"iVBORwD/","uri":"sendWXImage","isLimit":true})"},
        {[](NUVA& f) { f.SendWXWebpage("T", "D", "http://club.test/7", kPicture, 2); },
         R"({"title":"T","desc":"D","url":"http://club.test/7","isTimelineCb":"2",)"
         R"("bmp":"iVBORwD/","uri":"sendWXWebpage","isLimit":true})"},
        {[](NUVA& f) {
             f.SendBitmapAndWordsToFriends("T", "S", "http://u", true, kPicture, false);
         },
         R"({"title":"T","summary":"S","targetUrl":"http://u","isText":"1","isPokerRecord":"0",)"
         R"("bmp":"iVBORwD/","uri":"sendBitmapAndWordsToFriends","isLimit":true})"},
        {[](NUVA& f) { f.SendBitmapAndWordsToFriends("T", "S", "http://u", false, "", true); },
         R"({"title":"T","summary":"S","targetUrl":"http://u","isText":"0","isPokerRecord":"1",)"
         R"("bmp":"","uri":"sendBitmapAndWordsToFriends","isLimit":true})"},
        {[](NUVA& f) { f.SendBitmapAndWordsToQzone("T", "S", "http://u", false, kPicture); },
         R"({"title":"T","summary":"S","targetUrl":"http://u","isText":"0","bmp":"iVBORwD/",)"
         R"("uri":"sendBitmapAndWordsToQzone","isLimit":true})"},
        {[](NUVA& f) { f.ShareTextToFacebook("http://u", "T", "D"); },
         R"({"contentURL":"http://u","contentTitle":"T","contentDescription":"D",)"
         R"("uri":"sendFBText","isLimit":true})"},
        {[](NUVA& f) { f.SharePicToFacebook(kPicture); },
         R"({"bmp":"iVBORwD/","uri":"sendFBPhoto","isLimit":true})"},
    };
    for (const Case& c : cases) {
        // Without this, Envelopes() would also return those of the earlier cases and the match on
        // a single element would fail.
        test.java().ClearCalls();
        c.call(*facade);
        EXPECT_THAT(Envelopes(), ElementsAre(c.envelope));
    }
}

TEST_F(NUVAShare, OutcomesReachTheCallbackOfTheirIdInAnyOrder) {
    facade->SavePictureToAlbum("/pics/a.png", Record());
    facade->SharePictureToOther("/pics/b.png", [this](const ShareSaveCallbackResult& result) {
        received.push_back("share " + std::to_string(result.code) + " " + result.message);
    });
    EXPECT_THAT(SaveAndShareCalls("saveImage"), ElementsAre("/pics/a.png 1"));
    EXPECT_THAT(SaveAndShareCalls("shareImage"), ElementsAre("/pics/b.png 2"));
    EXPECT_TRUE(received.empty());

    // The second request is answered first, and the save is then answered on a channel other than
    // OnSaveResult. Both still reach their own callback, because the id alone chooses it.
    Deliver("OnShareResult", R"({"code":0,"message":"","requestId":2})");
    Deliver("OnIntallResult", R"({"code":-3,"message":"denied","requestId":1})");
    EXPECT_THAT(received, ElementsAre("share 0 ", "-3 denied"));

    // The ids go on; a call without callback takes one and leaves no entry.
    facade->Install("/dl/app.apk", {});
    facade->ShareTextToOther("hi", Record());
    EXPECT_THAT(SaveAndShareCalls("install"), ElementsAre("/dl/app.apk 3"));
    EXPECT_THAT(SaveAndShareCalls("shareText"), ElementsAre("hi 4"));
    // Asking for the next id also takes it: the four calls above used 1 to 4, so this returns 5
    // and a later call would get 6.
    EXPECT_EQ(facade->getNextId(), 5);
    Deliver("OnSaveResult", R"({"code":0,"message":"","requestId":3})");
    EXPECT_EQ(received.size(), 2u);
    // This channel logs the incoming text as well as the failed lookup, so two separate lines are
    // expected.
    EXPECT_TRUE(log->Contains(LogLevel::Info, "OnSaveResult->{\"code\":0"));
    EXPECT_TRUE(log->Contains(LogLevel::Info, "OnSaveResult not find requestId {\"code\":0"));
}

TEST_F(NUVAShare, AFailingJavaCallIsAnsweredAtOnceWithCodeOneOnItsChannel) {
    struct Case {
        std::string method;
        std::function<void(NUVA&, NUVA::ShareSaveCallback)> call;
        std::string prefix;
        std::string channel;
    };
    const std::vector<Case> cases = {
        {"saveImage", [](NUVA& f, auto cb) { f.SavePictureToAlbum("/p.png", std::move(cb)); },
         "Failed to save image to gallery: ", "OnSaveResult"},
        {"shareText", [](NUVA& f, auto cb) { f.ShareTextToOther("hi", std::move(cb)); },
         "Failed to save image to gallery: ", "OnSaveResult"},
        {"shareImage", [](NUVA& f, auto cb) { f.SharePictureToOther("/p.png", std::move(cb)); },
         "Failed to share image to gallery: ", "OnShareResult"},
        {"install", [](NUVA& f, auto cb) { f.Install("/a.apk", std::move(cb)); },
         "Failed to share image to gallery: ", "OnShareResult"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // The failure stays in force for both calls of this case, the one with a callback and the
        // one without.
        test.java().Throw(NativeHost::kSaveAndShareClass, c.method,
                          "java.lang.SecurityException: no permission");
        received.clear();
        // getNextId() uses up an id itself, so the call below gets the one after it. In the first
        // case it returns 1, the recorded call gets 2 and the call without a callback gets 3,
        // which is id + 1.
        const int id = facade->getNextId() + 1;
        c.call(*facade, Record());
        // Nothing was delivered by the test, so the callback must have run inside the call itself,
        // with code 1 and the prefix in front of the Java error text.
        EXPECT_THAT(received, ElementsAre("1 " + c.prefix +
                                          "java.lang.SecurityException: no "
                                          "permission"));
        // No entry is left: the same outcome again finds none.
        const std::string outcome = NUVA::CreateEidtorSuccessResult(0, "", id);
        Deliver(c.channel, outcome);
        EXPECT_EQ(received.size(), 1u);
        EXPECT_TRUE(log->Contains(LogLevel::Info, c.channel + " not find requestId " + outcome));

        // Without a callback the failure is fed to the channel all the same, and only logged.
        c.call(*facade, {});
        EXPECT_TRUE(log->Contains(
            LogLevel::Info,
            c.channel + " not find requestId " +
                NUVA::CreateEidtorSuccessResult(
                    1, c.prefix + "java.lang.SecurityException: no permission", id + 1)));
    }
    EXPECT_TRUE(log->Contains(LogLevel::Info, "OnSaveResult->{\"code\":1,\"message\":\"Failed"));
}

TEST_F(NUVAShare, TheClipboardTakesTheTextEvenWhenTheShareFails) {
    test.java().Throw(NativeHost::kSaveAndShareClass, "shareText", "java.lang.Error: x");
    facade->ShareTextToOther("club 42 invite", Record());
    // The copy must not depend on the Java call: if it came after the call on the success path
    // only, the error would leave the clipboard without the text.
    EXPECT_EQ(test.clipboard().Text(), "club 42 invite");
    EXPECT_THAT(received, ElementsAre("1 Failed to save image to gallery: java.lang.Error: x"));
}

TEST_F(NUVAShare, EachIdIsAnsweredOnce) {
    facade->SavePictureToAlbum("/p.png", Record());
    const std::string outcome = R"({"code":0,"message":"","requestId":1})";
    Deliver("OnSaveResult", outcome);
    // The first delivery used up the entry, so the same id on another channel finds nothing.
    Deliver("OnShareResult", outcome);
    EXPECT_THAT(received, ElementsAre("0 "));
    EXPECT_TRUE(log->Contains(LogLevel::Info, "OnShareResult not find requestId " + outcome));

    // An outcome that the callback itself brings for its own id finds no entry either.
    facade->SavePictureToAlbum("/p.png", [this](const ShareSaveCallbackResult& result) {
        received.push_back("inner " + std::to_string(result.code));
        // This runs while the callback for id 2 is still active. The entry has to be removed
        // before the callback is called; otherwise this delivery would find it again and call it
        // without end. Code 9 therefore never shows up in the record.
        Deliver("OnIntallResult", R"({"code":9,"requestId":2})");
    });
    Deliver("OnShareResult", R"({"code":5,"requestId":2})");
    EXPECT_THAT(received, ElementsAre("0 ", "inner 5"));
}

TEST_F(NUVAShare, OutcomesThatResolveNothingAreLoggedAndCallNobody) {
    facade->SavePictureToAlbum("/p.png", Record());
    struct Case {
        std::string outcome;
        LogLevel level;
        std::string line;
    };
    // Id 1 is pending during all cases, so a lenient reading would wrongly call its callback.
    // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits, and 1.0 equals 1 but is not an
    // integer. An object without an id is valid and merely finds no entry, hence Info rather than
    // Error.
    const std::vector<Case> cases = {
        {"", LogLevel::Error, "OnShareResult is empty"},
        {R"({"code":0,"message":"","requestId":99})", LogLevel::Info,
         R"(OnShareResult not find requestId {"code":0,"message":"","requestId":99})"},
        {R"({})", LogLevel::Info, "OnShareResult not find requestId {}"},
        {"/sdcard/DCIM/secret.png", LogLevel::Error, "OnShareResult is not a valid outcome"},
        {R"({"code":0,"requestId":1)", LogLevel::Error, "OnShareResult is not a valid outcome"},
        {R"([1])", LogLevel::Error, "OnShareResult is not a valid outcome"},
        {R"({"code":"0","requestId":1})", LogLevel::Error, "OnShareResult is not a valid outcome"},
        {R"({"message":7,"requestId":1})", LogLevel::Error, "OnShareResult is not a valid outcome"},
        {R"({"requestId":4294967297})", LogLevel::Error, "OnShareResult is not a valid outcome"},
        {R"({"requestId":1.0})", LogLevel::Error, "OnShareResult is not a valid outcome"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        log->Clear();
        Deliver("OnShareResult", c.outcome);
        EXPECT_TRUE(received.empty());
        // Exactly one line, so a rejected text is not logged beside the error, and that error line
        // does not repeat it.
        ASSERT_EQ(log->Lines().size(), 1u);
        EXPECT_EQ(log->Lines()[0].level, c.level);
        EXPECT_EQ(log->Lines()[0].text, c.line);
    }
    // The entry is still there for its real outcome; absent and null fields keep their defaults.
    Deliver("OnShareResult", R"({"message":null,"requestId":1})");
    EXPECT_THAT(received, ElementsAre("0 "));
}

TEST(NativeCallbackResult, WritesItsFieldsInOrderAndChecksForAQuietOutcome) {
    EXPECT_EQ(NUVA::CreateEidtorSuccessResult(1, "x", 3),
              R"({"code":1,"message":"x","requestId":3})");
    // The quotes and the line break must be escaped in the JSON. In the raw string, \n is a
    // backslash and a letter, not a real line break.
    EXPECT_EQ(NUVA::CreateEidtorSuccessResult(-2, "\"quoted\"\n", 0),
              R"({"code":-2,"message":"\"quoted\"\n","requestId":0})");

    struct Case {
        NativeCallbackResult result;
        bool check;
    };
    // Check() looks at the message and the id but not the code: code 1 with an empty message and
    // id -5 passes, while id 0 or a non-empty message fails.
    for (const Case& c : {Case{{0, "", 1}, true}, Case{{1, "", -5}, true}, Case{{0, "", 0}, false},
                          Case{{0, "failed", 1}, false}}) {
        EXPECT_EQ(c.result.Check(), c.check) << c.result.ToJson();
    }
}

}  // namespace
}  // namespace qx::sdk
