#include "requestkit/app_config.h"

// The domain suffix is the one member of the account platform's shared static table that the
// kit reads; the table is header-only.
#include "sdk/sdk_const_value.h"

namespace duvosdk::Plexa {

tavelo::engine::Uri AppConfig::BaseUrl() {
    return tavelo::engine::Uri((Debug ? DebugUrl : ProductUrl) + tavelo::SDKConstValue::domain +
                               "/");
}

tavelo::engine::Uri AppConfig::GetUri(std::string_view query) {
    if (query.starts_with('/')) {
        query.remove_prefix(1);
    }
    return tavelo::engine::Uri(BaseUrl(), query);
}

tavelo::engine::Uri AppConfig::GetPayUri(std::string_view query) { return GetUri(query); }

}  // namespace duvosdk::Plexa
