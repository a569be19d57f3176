#pragma once
// Constants: key names of the kit's service answers.
#include <string>

namespace duvosdk::Plexa {

class Constants {
public:
    static inline const std::string CallbackIdKey = "callback_id";
    static inline const std::string ErrorKey = "error";
    static inline const std::string CancelledKey = "cancelled";
    static inline const std::string OnPayCompleteMethodName = "OnPayComplete";
};

}  // namespace duvosdk::Plexa
