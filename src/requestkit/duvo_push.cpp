/*
 * Stores the two push ids and posts them as a form once both are known. Each receiver stores its
 * id before calling OnChange, which reads the stored pair.
 */
#include "requestkit/duvo_push.h"

#include "requestkit/app_config.h"
#include "requestkit/async_request_string.h"

namespace duvosdk::Plexa {

void DuvoPush::ReciveUid(const std::string& uid) {
    if (!uid.empty() && uid != uid_) {
        SetUid(uid);
        OnChange();
    }
}

void DuvoPush::RecuveClientId(const std::string& clientId) {
    if (!clientId.empty() && clientId != clientId_) {
        SetClientId(clientId);
        OnChange();
    }
}

void DuvoPush::OnChange() {
    // The first id to arrive stops here and the second sends the pair.
    if (!ClientId() || !Uid()) {
        return;
    }
    AsyncRequestString::Request(AppConfig::GetPayUri("push/save"), HttpMethod::POST,
                                StringDictionary{{"uid", *Uid()}, {"clientId", *ClientId()}},
                                &DuvoPush::HttpCallback);
}

void DuvoPush::HttpCallback(const tavelo::engine::HttpRequest& /*result*/) {}

}  // namespace duvosdk::Plexa
