#pragma once
// IMEPlugin: the phone's soft keyboard ("c.IMEPlguin"). It opens and closes the keyboard and
// hands the keyboard's messages to the scene object "IMEPlugin" (its height, typed text, the
// delete and enter keys) on to the game's listeners.
#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/scene_object.h"
#include "tavelo/java_bridge.h"

namespace tavelo {

class IMEPlugin : public engine::Component {
public:
    // What a text-entry view implements to hear the keyboard.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void IMEHeight(const std::string& height) = 0;  // the text the keyboard sent
        virtual void IMEInput(const std::string& str) = 0;
        virtual void IMEDel() = 0;
        virtual void IMEEnter() = 0;
    };

    // The bridge, found or created (with its scene object) on first use.
    static IMEPlugin& Plugin();
    static void Reset();  // forget the bridge (test fixtures)

    void OpenIME();
    void CloseIME();
    bool IsActiveToShow();

    // Listeners belong to the views that register them, which come and go with the game's
    // screens; the bridge holds them weakly, so a view that goes without removing itself drops
    // out instead of dangling. Adding one that is registered already, or removing one that is
    // not, does nothing.
    void AddListener(const std::shared_ptr<Listener>& lsn);
    void RemoveListener(const std::shared_ptr<Listener>& lsn);

    // Creates and activates the native plug-in, then registers the keyboard's four messages.
    void Awake() override;
    // The keyboard never stays up across the app going to the background or coming back.
    void OnApplicationPause(bool paused) override;

private:
    static inline engine::ComponentRef<IMEPlugin> _plugin;

    // Writes the message's log line, then calls `call` on each listener in registration order.
    template <typename Call>
    void Deliver(const std::string& logLine, Call call);
    bool IsRegistered(const std::shared_ptr<Listener>& lsn) const;

    engine::java::ObjectRef androidObj;
    // Private, unlike a plain list, so that nothing bypasses the duplicate check.
    std::vector<std::weak_ptr<Listener>> lstListener;
};

}  // namespace tavelo
