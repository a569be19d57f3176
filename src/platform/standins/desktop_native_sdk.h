#pragma once
// The native SDK of a desktop host, which has no JVM and no phone SDK. The host activity's
// "NUVAPlatformRequest" serves the account envelopes on top of the in-process SDK, and answers
// through the facade's "NUVAPlatformCallBack" in a later frame, as a phone's SDK would:
//   "sInit"         -> "sInitCall"
//   "sLogin"        -> an account login ("type" "2": "mobileNum" and "mima" as sent)
//   "visitorLogin"  -> a visitor login ("type" "1": "mobileNum" as sent, when present)
//   "sLogout"       -> "sLogoutCall"
// Every other envelope ("sPay" and the social-app shares among them) is logged by its "uri"
// only and gets no answer. "NUVAPlatformGetPort" answers "http://" + the configured service
// host + ":" + the port, "NUVAPlatformGetIp" the machine's first address that is not a loopback
// one (empty without one).
//
// "com.tolvar.util.SaveAndShare" answers with its outcome message to the facade's object in a
// later frame, as a phone's would:
//   "saveImage"   copies the picture into the data folder's "Gallery" (a taken name gets "-2",
//                 "-3", ... before its extension): code 0, or 1 for a missing or unreadable
//                 picture ("OnSaveResult")
//   "shareText"   logs the text's length: code 0 ("OnShareResult")
//   "shareImage"  logs the picture's file name: code 0 ("OnShareResult")
//   "install"     installs nothing: code 1 ("OnIntallResult")
#include <string>

#include "engine/component.h"
#include "platform/standins/desktop_bridge.h"

namespace tavelo {

class DesktopNativeSdk : public engine::Component {
public:
    // The object that serves the envelopes, made on the first one and kept across scenes.
    static inline const std::string SceneObjectName = "DesktopNativeSdk";

    // Defines the host activity's methods and "com.tolvar.util.SaveAndShare" on `bridge`.
    static void Install(engine::java::DesktopBridge& bridge);

    void Awake() override;

private:
    // The activity's "NUVAPlatformRequest": queues what the envelope asks for; answers "".
    static std::string Request(const std::string& envelope);
    // Runs a queued request through the in-process SDK, in the frame after the envelope came.
    static void Serve(const std::string& request);
};

// The first address of the machine's interfaces that are up and not loopback, IPv4 before IPv6,
// as text; empty when there is none.
std::string FirstNonLoopbackAddress();

}  // namespace tavelo
