#pragma once
// A test player for the request kit, with the kit's statics back at their values at load.
#include <gtest/gtest.h>

#include "requestkit/app_config.h"
#include "requestkit/component_factory.h"
#include "requestkit/duvo_utilities.h"
#include "sdk/sdk_const_value.h"
#include "support/fakes.h"
#include "support/statics.h"
#include "support/test_player.h"

namespace duvosdk::Plexa {

class RequestKitTest : public ::testing::Test {
protected:
    tavelo::engine::SceneObject* Host() {
        return test.player().Find(ComponentFactory::SceneObjectName);
    }

    tavelo::testing::FreshStatics statics;
    tavelo::testing::FakeHttpClient http;
    tavelo::testing::TestPlayer test{{&http}};
};

}  // namespace duvosdk::Plexa
