/*
 * Checks how components are found or added on the kit's shared host object, and how the service
 * address is put together. Any factory lookup makes the host if the active scene has none, even
 * one that returns null. The host is lost with its scene, so pointers to it or its components must
 * not be kept across a scene change. The address follows two global settings, which the tests put
 * back afterwards.
 */
#include "requestkit/component_factory.h"

#include <gtest/gtest.h>

#include "engine/component.h"
#include "request_kit_fixture.h"
#include "requestkit/app_config.h"
#include "support/statics.h"

namespace duvosdk::Plexa {
namespace {

class Probe : public tavelo::engine::Component {};

using ComponentFactoryTest = RequestKitTest;

TEST_F(ComponentFactoryTest, GetComponentAddsOneOnlyWhenAskedTo) {
    EXPECT_EQ(ComponentFactory::GetComponent<Probe>(ComponentFactory::IfNotExist::ReturnNull),
              nullptr);
    // The host is made, but no component.
    ASSERT_NE(Host(), nullptr);
    EXPECT_TRUE(Host()->components().empty());

    Probe* added = ComponentFactory::GetComponent<Probe>(ComponentFactory::IfNotExist::AddNew);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(ComponentFactory::GetComponent<Probe>(ComponentFactory::IfNotExist::AddNew), added);
    EXPECT_EQ(ComponentFactory::GetComponent<Probe>(ComponentFactory::IfNotExist::ReturnNull),
              added);
    EXPECT_NE(&ComponentFactory::AddComponent<Probe>(), added);
    // One component came from AddNew and one from AddComponent, which adds another even when one
    // exists. The lookups added none.
    EXPECT_EQ(Host()->components().size(), 2u);
    EXPECT_EQ(&added->sceneObject(), Host());
}

TEST_F(ComponentFactoryTest, TheHostBelongsToTheActiveSceneAndIsMadeAnew) {
    Probe& first = ComponentFactory::AddComponent<Probe>();
    tavelo::engine::ObjectRef firstHost = &first.sceneObject();
    test.player().LoadScene();
    EXPECT_TRUE(firstHost.IsDestroyed());
    EXPECT_EQ(Host(), nullptr);
    // The old component went with its scene, so the lookup finds nothing, but it makes a new host
    // on the way.
    EXPECT_EQ(ComponentFactory::GetComponent<Probe>(ComponentFactory::IfNotExist::ReturnNull),
              nullptr);
    ASSERT_NE(Host(), nullptr);
    EXPECT_NE(Host(), firstHost.get());
    EXPECT_EQ(Host()->name(), "PlexaDuvoSDKPlugin");
}

// This test has no fixture, so it resets the statics itself, before and after.
TEST(AppConfig, TheBaseAddressIsBuiltOnEveryReadAndQueriesResolveAgainstIt) {
    tavelo::testing::ResetStatics();
    EXPECT_EQ(AppConfig::BaseUrl().AbsoluteUri(), "http://nuva-card./");
    EXPECT_EQ(AppConfig::GetUri("push/save"), AppConfig::GetUri("/push/save"));
    EXPECT_EQ(AppConfig::GetUri("push/save").AbsoluteUri(), "http://nuva-card./push/save");
    // No call is needed to apply the change; the next read uses it. The debug flag likewise turns
    // "nuva-card" into "nuva-card-test".
    tavelo::SDKConstValue::domain = "a.test";
    EXPECT_EQ(AppConfig::GetPayUri("pay?x=1").AbsoluteUri(), "http://nuva-card.a.test/pay?x=1");
    AppConfig::Debug = true;
    EXPECT_EQ(AppConfig::BaseUrl().AbsoluteUri(), "http://nuva-card-test.a.test/");
    EXPECT_EQ(AppConfig::GetUri("").AbsoluteUri(), "http://nuva-card-test.a.test/");
    tavelo::testing::ResetStatics();
}

}  // namespace
}  // namespace duvosdk::Plexa
