/*
 * Builds service addresses afresh from the static settings on each call, so a changed Debug or
 * domain shows in the next address.
 */
#include "requestkit/app_config.h"

namespace duvosdk::Plexa {

tavelo::engine::Uri AppConfig::BaseUrl() {
    return tavelo::engine::Uri((Debug ? DebugUrl : ProductUrl) + domain + "/");
}

tavelo::engine::Uri AppConfig::GetUri(std::string_view query) {
    // A leading "/" would resolve from the host's root and lose any path carried in domain.
    if (query.starts_with('/')) {
        query.remove_prefix(1);
    }
    return tavelo::engine::Uri(BaseUrl(), query);
}

tavelo::engine::Uri AppConfig::GetPayUri(std::string_view query) { return GetUri(query); }

}  // namespace duvosdk::Plexa
