// NUVA: the shares to social apps (envelopes to the native SDK), and the gallery save, system
// share and install of "com.tolvar.util.SaveAndShare", whose outcomes come back by request id.
#include <exception>
#include <string>
#include <utility>

#include "common/utility.h"
#include "device/native_host.h"
#include "engine/log.h"
#include "engine/player.h"
#include "sdk/native_callback_result.h"
#include "sdk/nuva.h"
#include "sdk/sdk_envelopes.h"
#include "tavelo/clipboard.h"

namespace qx::sdk {
namespace {

using tavelo::NativeHost;
using tavelo::engine::Log;
namespace java = tavelo::engine::java;

// Starts shares in two ways. The social-app calls pack their arguments as text fields and hand
// them to Send, with no callback. The gallery, system-share and install calls go through
// CallSaveAndShare, which takes a new id, stores the callback under it and calls the Java class
// with that id. The outcome returns as JSON text to one of the On...Result channels, and
// NotifyCallback uses the id in it to find, remove and call the stored callback. A start that
// throws is fed into the same path as an outcome with code 1.
std::string Flag(bool value) { return value ? "1" : "0"; }

}  // namespace

// ---- Social apps ----

void NUVA::SendWXText(const std::string& txt, int isTimelineCb) {
    JsonObject fields;
    fields["txt"] = txt;
    // Sent as decimal text, not as a JSON number: 1 becomes "1".
    fields["isTimelineCb"] = std::to_string(isTimelineCb);
    Send(envelopes::sendWXText.uri, std::move(fields));
}

void NUVA::SendWXImage(const std::string& bytedata, int isTimelineCb) {
    JsonObject fields;
    fields["isTimelineCb"] = std::to_string(isTimelineCb);
    // Raw image bytes are not valid UTF-8 in general and could not stand in JSON text, so they
    // travel as Base64.
    fields["bmp"] = Base64Encode(bytedata);
    Send(envelopes::sendWXImage.uri, std::move(fields));
}

void NUVA::SendWXWebpage(const std::string& title, const std::string& desc, const std::string& url,
                         const std::string& bytedata, int isTimelineCb) {
    JsonObject fields;
    fields["title"] = title;
    fields["desc"] = desc;
    fields["url"] = url;
    fields["isTimelineCb"] = std::to_string(isTimelineCb);
    fields["bmp"] = Base64Encode(bytedata);
    Send(envelopes::sendWXWebpage.uri, std::move(fields));
}

void NUVA::SendBitmapAndWordsToFriends(const std::string& title, const std::string& summary,
                                       const std::string& targetUrl, bool isText,
                                       const std::string& bytedata, bool bPokerRecordShare) {
    JsonObject fields;
    fields["title"] = title;
    fields["summary"] = summary;
    fields["targetUrl"] = targetUrl;
    // Booleans go out as the texts "1" and "0", not as JSON true and false.
    fields["isText"] = Flag(isText);
    fields["isPokerRecord"] = Flag(bPokerRecordShare);
    fields["bmp"] = Base64Encode(bytedata);
    Send(envelopes::sendBitmapAndWordsToFriends.uri, std::move(fields));
}

// Carries the same fields as SendBitmapAndWordsToFriends except "isPokerRecord", under its own
// uri.
void NUVA::SendBitmapAndWordsToQzone(const std::string& title, const std::string& summary,
                                     const std::string& targetUrl, bool isText,
                                     const std::string& bytedata) {
    JsonObject fields;
    fields["title"] = title;
    fields["summary"] = summary;
    fields["targetUrl"] = targetUrl;
    fields["isText"] = Flag(isText);
    fields["bmp"] = Base64Encode(bytedata);
    Send(envelopes::sendBitmapAndWordsToQzone.uri, std::move(fields));
}

void NUVA::ShareTextToFacebook(const std::string& contentURL, const std::string& contentTitle,
                               const std::string& contentDescription) {
    JsonObject fields;
    fields["contentURL"] = contentURL;
    fields["contentTitle"] = contentTitle;
    fields["contentDescription"] = contentDescription;
    Send(envelopes::sendFBText.uri, std::move(fields));
}

void NUVA::SharePicToFacebook(const std::string& bytedata) {
    JsonObject fields;
    fields["bmp"] = Base64Encode(bytedata);
    Send(envelopes::sendFBPhoto.uri, std::move(fields));
}

// ---- Gallery, system share and install ----

void NUVA::SavePictureToAlbum(const std::string& filePath, ShareSaveCallback callback) {
    // The last argument is the channel for a start that throws; a save reports through
    // OnSaveResult, which also logs the whole outcome.
    CallSaveAndShare("saveImage", filePath, std::move(callback),
                     "Failed to save image to gallery: ", &NUVA::OnSaveResult);
}

void NUVA::ShareTextToOther(const std::string& text, ShareSaveCallback callback) {
    // Copied before the native call, so the text is on the clipboard even when the share cannot
    // start.
    player().clipboard().SetText(text);
    // The share's failure is reported on the gallery's channel, with the gallery's words.
    CallSaveAndShare("shareText", text, std::move(callback),
                     "Failed to save image to gallery: ", &NUVA::OnSaveResult);
}

void NUVA::SharePictureToOther(const std::string& filePath, ShareSaveCallback callback) {
    CallSaveAndShare("shareImage", filePath, std::move(callback),
                     "Failed to share image to gallery: ", &NUVA::OnShareResult);
}

void NUVA::Install(const std::string& filePath, ShareSaveCallback callback) {
    // An install that cannot start is reported as a failed share.
    CallSaveAndShare("install", filePath, std::move(callback),
                     "Failed to share image to gallery: ", &NUVA::OnShareResult);
}

// One counter serves saves, shares and installs, so an id alone identifies a request: from 6 it
// moves to 7 and returns 7.
int NUVA::getNextId() { return ++currentId; }

// Builds the JSON text that NotifyCallback parses, so a failure raised here is handled just like
// an outcome from the native side.
std::string NUVA::CreateEidtorSuccessResult(int code, const std::string& message, int requestId) {
    return NativeCallbackResult{code, message, requestId}.ToJson();
}

void NUVA::CallSaveAndShare(const std::string& method, const std::string& argument,
                            ShareSaveCallback callback, const std::string& failurePrefix,
                            void (NUVA::*channel)(const std::string&)) {
    const int id = getNextId();
    // An empty callback is not stored, but the request still runs; its outcome then finds no entry
    // and is only logged. Storing comes before the native call, so that an outcome arriving during
    // that call finds its entry.
    if (callback) {
        callbacks[id] = std::move(callback);
    }
    // Getting the activity, finding the class and the call itself are all covered. If request 7 is
    // a save and throws "x", the channel gets code 1, the message "Failed to save image to
    // gallery: x" and id 7, and the callback runs before this method returns.
    try {
        const java::ObjectRef activity = Activity();
        // The id goes along as the last Java argument, since the outcome must carry it back to be
        // matched.
        NativeHost::Java().CallStatic(NativeHost::Class(NativeHost::kSaveAndShareClass), method,
                                      {activity, argument, id}, java::Type::Void);
    } catch (const std::exception& error) {
        (this->*channel)(CreateEidtorSuccessResult(1, failurePrefix + error.what(), id));
    }
}

// The channels differ only in logging: the lookup goes by id alone, so a callback is found
// whichever channel its outcome arrives on.
void NUVA::OnSaveResult(const std::string& result) {
    Log::Info("OnSaveResult->" + result);
    NotifyCallback("OnSaveResult", result);
}

void NUVA::OnShareResult(const std::string& result) { NotifyCallback("OnShareResult", result); }

// A start that fails in Install does not come here but goes to OnShareResult.
void NUVA::OnIntallResult(const std::string& result) { NotifyCallback("OnIntallResult", result); }

void NUVA::NotifyCallback(const std::string& name, const std::string& result) {
    // Without text there is no id to look up, so the stored callbacks are left untouched.
    if (result.empty()) {
        Log::Error(name + " is empty");
        return;
    }
    // Only the channel: an outcome that is not one may carry anything, a path among it.
    const std::optional<NativeCallbackResult> outcome = NativeCallbackResult::FromJson(result);
    if (!outcome) {
        Log::Error(name + " is not a valid outcome");
        return;
    }
    const auto entry = callbacks.find(outcome->requestId);
    // Reached when the request was started without a callback, or when its id has already been
    // answered.
    if (entry == callbacks.end()) {
        Log::Info(name + " not find requestId " + result);
        return;
    }
    // Out of the map before the call, so that an outcome arriving from inside the callback
    // finds no entry: each id is answered once.
    const ShareSaveCallback callback = std::move(entry->second);
    // The callback may start another request, which adds to this map; the entry is gone by then
    // and the iterator is not used again.
    callbacks.erase(entry);
    // The caller gets the code and message only; the id stays internal.
    callback({outcome->code, outcome->message});
}

}  // namespace qx::sdk
