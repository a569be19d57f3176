#pragma once
// The SDK facade on a test player: fake HTTP, the recording Java bridge as the native side, a
// memory log, and the statics that the facade touches back at their values at load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/server_time.h"
#include "common/utility.h"
#include "common/values.h"
#include "device/native_host.h"
#include "domains/domain_name_mgr.h"
#include "engine/log.h"
#include "requestkit/app_config.h"
#include "requestkit/component_factory.h"
#include "requestkit/duvo_push.h"
#include "sdk/nuva.h"
#include "sdk/sdk_const_value.h"
#include "sdk/tolvar_libary.h"
#include "support/fakes.h"
#include "support/statics.h"
#include "support/test_player.h"
#include "tavelo/java_bridge.h"

namespace qx::sdk {

// Every answer that reaches the facade's object, handled or not, as its JSON text.
class AnswerRecorder : public tavelo::engine::Component {
public:
    void Awake() override {
        RegisterMessage("NUVAPlatformCallBack",
                        [this](const std::string& text) { answers.push_back(text); });
    }
    std::vector<std::string> answers;
};

class NUVATest : public ::testing::Test {
protected:
    // The class of the host activity as the recording bridge hands it out.
    static inline const std::string kActivity =
        std::string(tavelo::engine::java::kPlayerClass) + ".currentActivity";

    NUVATest() { facade = &test.player().CreateObject(NUVA::SceneObjectName).AddComponent<NUVA>(); }

    // The envelopes handed to the native SDK so far, as their JSON texts.
    std::vector<std::string> Envelopes() {
        std::vector<std::string> texts;
        for (const auto& call : test.java().CallsOf(kActivity, "NUVAPlatformRequest")) {
            texts.push_back(std::get<std::string>(call.args.at(0)));
        }
        return texts;
    }

    // A domain manager as the launcher scene makes it, on the first primary domain; with a
    // notification service address when `notificationUrl` is not empty.
    tavelo::DomainNameMgr& AddDomains(const std::string& notificationUrl = "") {
        auto& domains =
            test.player().CreateObject("DomainNameMgr").AddComponent<tavelo::DomainNameMgr>();
        if (!notificationUrl.empty()) {
            const nlohmann::ordered_json settings = {
                {"push_server_url",
                 Utility::EncryptServerValue(notificationUrl, test.config().keys.server_values)}};
            domains.SetDomains(&settings);
        }
        return domains;
    }

    // Steps frames until the kit's requests have been sent and answered.
    void Settle() {
        for (int i = 0; i < 4; ++i) {
            test.Step();
        }
    }

    tavelo::testing::FreshStatics statics;
    tavelo::engine::ScopedMemoryLog log;
    tavelo::testing::FakeHttpClient http;
    tavelo::testing::TestPlayer test{{.http = &http}};
    NUVA* facade = nullptr;
};

}  // namespace qx::sdk
