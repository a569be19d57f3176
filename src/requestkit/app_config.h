#pragma once
// AppConfig: the base address of the kit's own service, built on every read from the service's
// host label (test or production) and the domain suffix that the game logic may set.
#include <string>
#include <string_view>

#include "engine/uri.h"

namespace duvosdk::Plexa {

class AppConfig {
public:
    // Selects the test service; nothing in the client sets it.
    static inline bool Debug = false;
    // The domain suffix of the base address: empty until the game logic sets it, which it does
    // as SDKConstValue.domain, the account platform's name for this same text.
    static inline std::string domain;

    // The label of the service chosen by Debug, the domain suffix, and "/".
    static tavelo::engine::Uri BaseUrl();
    // `query` (one leading "/" dropped) resolved against BaseUrl: "push/save" is the base
    // address followed by "push/save".
    static tavelo::engine::Uri GetUri(std::string_view query);
    static tavelo::engine::Uri GetPayUri(std::string_view query);

    // Back to the values at load (test fixtures).
    static void Reset() {
        Debug = false;
        domain.clear();
    }

protected:
    static inline std::string DebugUrl = "http://nuva-card-test.";
    static inline std::string ProductUrl = "http://nuva-card.";
};

}  // namespace duvosdk::Plexa
