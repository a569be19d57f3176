/*
 * Erases the entry waiting under an answer's callback id; a null answer is ignored as well.
 */
#include "requestkit/callback_manager.h"

namespace duvosdk::Plexa {

void CallbackManager::OnDuvosdkResponse(const IInternalResult* result) {
    if (result == nullptr || !result->CallbackId()) {
        return;
    }
    duvodkDelegates.erase(*result->CallbackId());
}

}  // namespace duvosdk::Plexa
