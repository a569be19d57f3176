#pragma once
// NativeTools: device services of the phone's native side ("com.p.NativeTools"), and the
// messages it sends back to the scene object "NativeTools".
#include <functional>
#include <string>

#include "engine/component.h"
#include "engine/scene_object.h"
#include "tavelo/java_bridge.h"

namespace tavelo {

class NativeTools : public engine::Component {
public:
    using GetPictureHandler = std::function<void(const std::string& path)>;
    using PowerHandler = std::function<void(int power, int status)>;
    using SemaphoreHandler = std::function<void(const std::string& type, int semaphore)>;
    using AddressListHandler = std::function<void(const std::string& infos)>;

    // The bridge, found or created (with its scene object) on first use.
    static NativeTools& Instance() { return GetTools(); }
    static NativeTools& GetTools();
    static void Reset();  // forget the bridge (test fixtures)

    void CopyTextToClipboard(const std::string& text);
    std::string GetTextFromClipboard(const std::string& text);
    std::string GetLanguageEnv();
    std::string GetLocalAreaName();
    void GetPicture(int w, int h, GetPictureHandler cb);
    void OpenPowerListener(PowerHandler cb);
    void OpenSemaphoreListener(SemaphoreHandler cb);
    bool IsIpv6() const { return false; }
    std::string GetIPV6(const std::string& mHost) const { return mHost; }

    // Creates the native instance and registers the four messages of the native side.
    void Awake() override;

private:
    static inline engine::ComponentRef<NativeTools> tools;

    void GetPictureCallBack(const std::string& path);
    void RefreshPowerInfo(const std::string& info);
    void RefreshSemaphoreInfo(const std::string& info);
    void RefreshAddressList(const std::string& infos);

    GetPictureHandler pictureCallback;
    PowerHandler powerCallback;
    SemaphoreHandler semaphoreCallback;
    AddressListHandler addressListCallback;
    engine::java::ObjectRef androidObj;
};

}  // namespace tavelo
