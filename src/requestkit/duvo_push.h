#pragma once
// DuvoPush: the device's push identity, a push user id and a push client id. Whenever the pair
// changes, and both are known, it is registered with the kit's service ("push/save"); the
// answer is not read and a failed registration waits for the next change.
#include <optional>
#include <string>

#include "engine/component.h"
#include "requestkit/i_push.h"
#include "tavelo/http_client.h"

namespace duvosdk::Plexa {

class DuvoPush : public tavelo::engine::Component, public IPush {
public:
    // An empty id, or the one already held, changes nothing.
    void ReciveUid(const std::string& uid) override;
    void RecuveClientId(const std::string& clientId) override;

protected:
    const std::optional<std::string>& Uid() const { return uid_; }
    void SetUid(std::optional<std::string> value) { uid_ = std::move(value); }
    const std::optional<std::string>& ClientId() const { return clientId_; }
    void SetClientId(std::optional<std::string> value) { clientId_ = std::move(value); }

private:
    void OnChange();
    static void HttpCallback(const tavelo::engine::HttpRequest& result);

    std::optional<std::string> uid_;
    std::optional<std::string> clientId_;
};

}  // namespace duvosdk::Plexa
