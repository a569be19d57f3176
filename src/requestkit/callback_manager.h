#pragma once
// CallbackManager: the callbacks that wait for answers of the kit's service, by callback id.
#include <any>
#include <map>
#include <string>

#include "requestkit/i_internal_result.h"

namespace duvosdk::Plexa {

class CallbackManager {
public:
    // An answer has come: the callback waiting under its id is no longer waited for. No
    // callback is called. An answer without an id, or with an id nothing waits under, changes
    // nothing.
    void OnDuvosdkResponse(const IInternalResult* result);

private:
    std::map<std::string, std::any> duvodkDelegates;
};

}  // namespace duvosdk::Plexa
