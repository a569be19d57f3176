#pragma once
// What the game logic reaches from Lua: the one place that declares the module `tavelo`'s
// bindings above the engine.
//
//   tavelo.value(name)   app values as texts: BundleVersion, BundleVersionCode, PlatformName,
//                        apkUrl, DomainName
//   tavelo.NUVA          the SDK facade of the scene: its operations by name, bInited, ip (also
//                        written), its callback slots as assignable functions (an answer arrives
//                        as its JSON text, keys in order; OnSetSecurityCompleted gets the
//                        response's status code and body text), and PushObject.ReciveUid /
//                        PushObject.RecuveClientId; pictures to share are Lua strings of their
//                        bytes, and a gallery save, system share or install calls its function
//                        with the outcome's code and message
//   tavelo.TolvarLibary  NUVAPlatformRequest(jsonText), the in-process SDK
//   tavelo.Values        the app values, read and written with their types
//   tavelo.SDKConstValue the account platform's status codes and platformName (read-only) and
//                        domain (also written)
//   tavelo.Utility       MD5Str and MD5Str1, the digests of the password and answer hashes
//   tavelo.IMEPlugin     the soft keyboard: OpenIME, CloseIME, IsActiveToShow, and
//                        AddListener(view) / RemoveListener(view), where view is a table whose
//                        methods view:IMEHeight(height), view:IMEInput(text), view:IMEDel() and
//                        view:IMEEnter() are called (one it lacks is skipped)
#include "tavelo/game_api.h"
