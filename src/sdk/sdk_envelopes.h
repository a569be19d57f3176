#pragma once
// The names that the SDK's envelopes carry, each written once. A row is one operation of the
// native SDK: the request envelope's "uri", the "fnName" under which the in-process SDK asks the
// account server for it, and the "uri" of the answer envelope that comes back. The facade, the
// in-process SDK, the desktop's native SDK and the development account server all take their
// names from here.
//
// The names are the native side's and the servers': they are matched letter for letter,
// misspellings included, so none may be "corrected". An empty name is none: no server call, no
// answer, or no request (an answer that the native side sends unasked).
namespace qx::sdk {

struct SdkEnvelope {
    const char* uri;
    const char* fnName;
    const char* answer;
};

namespace envelopes {

// Accounts. Every kind of login answers "sLoginCall"; the desktop's native SDK serves a visitor
// login as an in-process "sLogin" of "type" "1". A registration that succeeds is a login and
// answers "sLoginCall" as well; "sRregisterByMobileNumsCall" is its failure.
inline constexpr SdkEnvelope sInit{"sInit", "", "sInitCall"};
inline constexpr SdkEnvelope sLogin{"sLogin", "loginByMobileNums", "sLoginCall"};
inline constexpr SdkEnvelope visitorLogin{"visitorLogin", "visitorLogin", "sLoginCall"};
inline constexpr SdkEnvelope sFacebookLogin{"sFacebookLogin", "", "sLoginCall"};
inline constexpr SdkEnvelope sLogout{"sLogout", "", "sLogoutCall"};
inline constexpr SdkEnvelope sRregisterByMobileNums{
    "sRregisterByMobileNums", "registerByMobileNums", "sRregisterByMobileNumsCall"};
inline constexpr SdkEnvelope sUpdateMima{"sUpdateMima", "sUpdateMima", "sUpdateMimaCall"};
// Verification codes: the facade has no handler for their answers, which it drops.
inline constexpr SdkEnvelope sGetVaildNum{"sGetVaildNum", "sendVaildNum", "sGetVaildNumCall"};
inline constexpr SdkEnvelope sVaildNum{"sVaildNum", "vaildNums", "sVaildNumCall"};
inline constexpr SdkEnvelope getNewToken{"getNewToken", "", "sGetNewTokenCall"};
inline constexpr SdkEnvelope sVisAccount{"sVisAccount", "", "sVisAccountCall"};
inline constexpr SdkEnvelope sGetExitClubVaildNum{"sGetExitClubVaildNum", "",
                                                  "sGetExitClubVaildNumCall"};
inline constexpr SdkEnvelope sBindUserAttrs{"sBindUserAttrs", "", ""};

// Payment.
inline constexpr SdkEnvelope sPay{"sPay", "", "sPayCall"};

// Shares to social apps, which the native SDK does not answer.
inline constexpr SdkEnvelope sendWXText{"sendWXText", "", ""};
inline constexpr SdkEnvelope sendWXImage{"sendWXImage", "", ""};
inline constexpr SdkEnvelope sendWXWebpage{"sendWXWebpage", "", ""};
inline constexpr SdkEnvelope sendBitmapAndWordsToFriends{"sendBitmapAndWordsToFriends", "", ""};
inline constexpr SdkEnvelope sendBitmapAndWordsToQzone{"sendBitmapAndWordsToQzone", "", ""};
inline constexpr SdkEnvelope sendFBText{"sendFBText", "", ""};
inline constexpr SdkEnvelope sendFBPhoto{"sendFBPhoto", "", ""};

// Answers that the native side sends unasked.
inline constexpr SdkEnvelope sGetPushClientId{"", "", "sGetPushClientId"};
inline constexpr SdkEnvelope sShowNotMessage{"", "", "sShowNotMessage"};
inline constexpr SdkEnvelope sNonetwork{"", "", "sNonetwork"};

}  // namespace envelopes
}  // namespace qx::sdk
