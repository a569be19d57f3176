// The one reset of the system's statics for tests: a new static adds its reset here.
#include "support/statics.h"

#include "common/display_metrics_android.h"
#include "common/ostrel_debug.h"
#include "common/server_time.h"
#include "common/utility.h"
#include "common/values.h"
#include "device/ime_plugin.h"
#include "device/native_tools.h"
#include "engine/location_service.h"
#include "requestkit/app_config.h"
#include "requestkit/component_factory.h"
#include "requestkit/duvo_utilities.h"
#include "sdk/nuva.h"
#include "sdk/sdk_const_value.h"
#include "sdk/tolvar_libary.h"

namespace tavelo::testing {

// The resets run one after another with nothing caught between them, so one that threw would leave
// those after it undone. FreshStatics calls this from its destructor too, where an exception would
// end the process. It runs twice around each fixture, so each reset has to bear statics that are
// already reset.
void ResetStatics() {
    qx::Values::Reset();
    qx::Utility::ResetEncryptKey();
    qx::Utility::DisplayMetricsAndroid::Reset();
    ServerTime::Reset();
    OstrelDebug::Reset();
    engine::LocationService::Reset();
    NativeTools::Reset();
    IMEPlugin::Reset();
    duvosdk::Plexa::AppConfig::Reset();
    duvosdk::Plexa::ComponentFactory::Reset();
    duvosdk::Plexa::DuvoUtilities::Reset();
    SDKConstValue::Reset();
    qx::sdk::NUVA::Reset();
    qx::sdk::TolvarLibary::Reset();
}

}  // namespace tavelo::testing
