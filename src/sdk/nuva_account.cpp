// NUVA: the account operations (login, registration, passwords, binding, token, logout) and the
// security questions, which go to the account server's web service directly.
#include <algorithm>
#include <cctype>

#include "common/utility.h"
#include "common/values.h"
#include "engine/json_text.h"
#include "engine/player.h"
#include "engine/uri.h"
#include "requestkit/async_request_string.h"
#include "sdk/nuva.h"
#include "sdk/sdk_envelopes.h"
#include "sdk/sdk_json.h"

namespace qx::sdk {
namespace {

// Gathers the account operations: most fill a JSON object with text fields and hand it to Send
// under an envelope's uri, without reading any outcome. Values is the shared state: registering
// and binding store userId there, and login and the club exit read it back, so it must be set
// before they run. The two security-question calls post JSON to strSDKUrl themselves; one passes
// its reply to the OnSetSecurityCompleted slot through HttpCallback, the other parses the reply
// and calls its own callback. Passwords and answers are hashed before they enter any field.
std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Passwords travel as the lower-case hex MD5 of their text, security answers as that of their
// UTF-8 bytes (the same bytes here, as our texts are UTF-8).
std::string HashPassword(const std::string& password) { return Lower(Utility::MD5Str(password)); }
std::string HashAnswer(const std::string& answer) { return Lower(Utility::MD5Str1(answer)); }

}  // namespace

// Takes the number and password from Values, so both must be stored there before the call; the
// argument is ignored.
void NUVA::NUVAStartLogin(const std::string& /*code*/) {
    JsonObject fields;
    fields["mobileNum"] = Values::userId;
    // The hash goes under "mima" here, while registration, binding and the password change use
    // "password".
    fields["mima"] = HashPassword(Values::userPassword);
    fields["deviceId"] = player().deviceUniqueIdentifier();
    Send(envelopes::sLogin.uri, std::move(fields));
    // Runs whatever becomes of the login, and repeated logins are harmless: it returns early when
    // there is no service address or the module is already initialised.
    NotificationInitialize();
}

// Sends the number alone, with no password or device id, and leaves Values::userId as it was.
void NUVA::NUVAStartVisLogin(const std::string& strNum) {
    JsonObject fields;
    fields["mobileNum"] = strNum;
    Send(envelopes::visitorLogin.uri, std::move(fields));
}

void NUVA::NUVAStartFacebookLogin() { Send(envelopes::sFacebookLogin.uri, JsonObject::object()); }

// The old token is the caller's to supply; Values::token is neither read nor replaced here.
void NUVA::GetNewToken(const std::string& oldToken) {
    JsonObject fields;
    fields["oldtoken"] = oldToken;
    Send(envelopes::getNewToken.uri, std::move(fields));
}

void NUVA::NUVAStartRegister(const std::string& userId, const std::string& password,
                             const std::string& /*code*/) {
    JsonObject fields;
    fields["mobileNum"] = userId;
    fields["password"] = HashPassword(password);
    fields["deviceId"] = player().deviceUniqueIdentifier();
    // Stored before Send, so whatever runs from then on sees the new number, and kept whatever the
    // outcome. The password is not stored, so a later NUVAStartLogin still needs
    // Values::userPassword set.
    Values::userId = userId;
    Send(envelopes::sRregisterByMobileNums.uri, std::move(fields));
}

void NUVA::NUVAStartChangePassWord(const std::string& strUserName, int iQuestionidx,
                                   const std::string& strAnswer, const std::string& password) {
    JsonObject fields;
    fields["username"] = strUserName;
    // Numbers travel as decimal text: index 2 becomes "2".
    fields["question"] = std::to_string(iQuestionidx);
    fields["answer"] = HashAnswer(strAnswer);
    fields["password"] = HashPassword(password);
    Send(envelopes::sUpdateMima.uri, std::move(fields));
}

void NUVA::NUVAGetExitClubVaildNum(int question, const std::string& strAnswer, int club_id) {
    JsonObject fields;
    // The name comes from Values, unlike in NUVAStartChangePassWord, where the caller passes it.
    fields["username"] = Values::userId;
    fields["question"] = std::to_string(question);
    fields["answer"] = HashAnswer(strAnswer);
    fields["clubid"] = std::to_string(club_id);
    Send(envelopes::sGetExitClubVaildNum.uri, std::move(fields));
}

void NUVA::NUVAStartAccountbinding(const std::string& userId, const std::string& password,
                                   const std::string& code) {
    JsonObject fields;
    // The plus is added here, so areaCode must hold the bare digits: "86" goes out as "+86".
    fields["code"] = "+" + Values::areaCode;
    fields["mobileNum"] = userId;
    fields["vnum"] = code;
    fields["password"] = HashPassword(password);
    fields["uid"] = Values::uid;
    // As in NUVAStartRegister, the number replaces the stored one before the outcome is known.
    Values::userId = userId;
    Send(envelopes::sVisAccount.uri, std::move(fields));
}

// Only sends the envelope: the values in Values stay, and the notification module has its own
// NotificationLogout.
void NUVA::NUVALogout() { Send(envelopes::sLogout.uri, JsonObject::object()); }

std::optional<std::string> NUVA::NUVABindUserAttrs(
    const std::optional<std::vector<std::string>>& attrs) {
    // No list sends nothing, while an empty list still sends an envelope with "attrs" as empty
    // text. The return value is std::nullopt either way.
    if (attrs) {
        std::string joined;
        for (std::size_t i = 0; i < attrs->size(); ++i) {
            // The comma goes before each element but the first: "a", "b" grows from "a" to "a,b".
            joined += (i == 0 ? "" : ",") + (*attrs)[i];
        }
        JsonObject fields;
        fields["attrs"] = joined;
        Send(envelopes::sBindUserAttrs.uri, std::move(fields));
    }
    return std::nullopt;
}

// ---- Security questions ----

void NUVA::NUVAStartSetQuestions(
    const std::vector<std::pair<std::string, std::string>>& questions) {
    JsonObject body;
    body["token"] = Values::token;
    // Made an array up front, so that an empty list of questions travels as [] and the member is
    // never missing.
    body["questions"] = JsonObject::array();
    for (const auto& [question, answer] : questions) {
        JsonObject item;
        item["question"] = question;
        // The question stays readable text; only its answer is hashed.
        item["answer"] = HashAnswer(answer);
        body["questions"].push_back(std::move(item));
    }
    // The request lives on the kit's host object and may outlive this facade.
    tavelo::engine::ComponentRef<NUVA> self = this;
    duvosdk::Plexa::AsyncRequestString::Post(tavelo::engine::Uri(strSDKUrl + "/set_questions"),
                                             body.dump(),
                                             [self](const tavelo::engine::HttpRequest& request) {
                                                 // False once the facade is gone; the reply is then
                                                 // dropped.
                                                 if (self) {
                                                     self->HttpCallback(request);
                                                 }
                                             });
}

void NUVA::HttpCallback(const tavelo::engine::HttpRequest& request) {
    // Calls a copy of the slot, so a handler may replace or clear OnSetSecurityCompleted while it
    // runs. The reply is passed on unparsed.
    if (auto slot = OnSetSecurityCompleted) {
        slot(request);
    }
}

void NUVA::GetQuestions(
    const std::string& /*password*/,
    std::function<void(int code, const std::optional<JsonObject>& answers)> callback) {
    // The server checks the stored password, not the argument.
    JsonObject body;
    body["token"] = Values::token;
    body["password"] = HashPassword(Values::userPassword);
    // The handler captures only the callback and nothing of this object, so it needs no
    // ComponentRef and still answers after the facade is gone.
    duvosdk::Plexa::AsyncRequestString::Post(
        tavelo::engine::Uri(strSDKUrl + "/get_answer"), body.dump(),
        [callback = std::move(callback)](const tavelo::engine::HttpRequest& request) {
            // The body holds the answers: it is read here and never logged.
            int code = -1;
            std::optional<JsonObject> answers;
            // A reply that does not parse to an object leaves the code at -1 and the answers
            // empty.
            const JsonObject reply = tavelo::engine::ParseJson<JsonObject>(request.Text());
            if (reply.is_object()) {
                // A status that is not a decimal integer is no status: the reply counts as
                // failed (-1) but still hands over what answers it holds.
                if (const auto rs = reply.find("rs"); rs != reply.end()) {
                    // For example, "12" gives 12 and "ok" gives -1.
                    code = ParseInt32(JsonText(*rs)).value_or(-1);
                }
                if (const auto found = reply.find("answers");
                    found != reply.end() && !found->is_null()) {
                    answers = *found;
                }
            }
            // Called for failed replies too, so the caller must check the code before using the
            // answers.
            if (callback) {
                callback(code, answers);
            }
        });
}

}  // namespace qx::sdk
