// Requests to the account service's in-process entry, on a fresh in-memory database whose codes
// are all 123456. The first byte picks the form: even, the rest holds JSON texts that the target
// enciphers as the client does; odd, the rest holds form bodies as they are. Requests are
// separated by NUL bytes (at most eight), so that one input can ask for a code and use it.
// Every reply must be {"c", "ek"} deciphering to an object with a known status text under "rs",
// a request that is no JSON object gets "-40099", and a login's uid and token have their forms.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "common/text.h"
#include "common/utility.h"
#include "engine/json_text.h"
#include "fuzz_targets.h"
#include "sdk/nuva_http.h"
#include "sdk/sdk_const_value.h"
#include "tavelo/config.h"
#include "tools/serve/account_service.h"

namespace tavelo::fuzz {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxRequests = 8;

// Percent-escapes every byte, so that the form carries the text exactly.
std::string Escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
}

Json Deciphered(const std::string& reply, const qx::sdk::NUVAHttp& cipher) {
    const Json outer = tavelo::engine::ParseJson<Json>(reply);
    Require(outer.is_object() && outer.size() == 2 && outer.contains("c") &&
                outer["c"].is_string() && outer.contains("ek") && outer["ek"].is_string(),
            "a reply that is not {\"c\", \"ek\"}");
    const std::string& ek = outer["ek"].get_ref<const std::string&>();
    static const std::regex kKey("-?[0-9]{1,10}");
    Require(std::regex_match(ek, kKey), "a reply key that is no integer");
    const std::string text =
        qx::Utf16ToUtf8(cipher.Encrypt(qx::Utf8ToUtf16(outer["c"].get_ref<const std::string&>()),
                                       static_cast<int>(std::stoll(ek))));
    return tavelo::engine::ParseJson<Json>(text);
}

}  // namespace

void AccountRequest(std::string_view input) {
    static const engine::Config config;
    static const std::set<std::string> kStatuses = {SDKConstValue::z_succ,
                                                    SDKConstValue::z_mobile_use_error,
                                                    SDKConstValue::z_register_faild,
                                                    SDKConstValue::z_login_info_faild,
                                                    SDKConstValue::z_login_with_no_persion,
                                                    SDKConstValue::z_login_with_error_pwd,
                                                    SDKConstValue::z_visitor_login_faild,
                                                    SDKConstValue::z_vaild_faild,
                                                    SDKConstValue::z_vaild_faild_over,
                                                    SDKConstValue::z_error_over};
    const qx::sdk::NUVAHttp cipher(config.sdk);
    const bool enciphered = !input.empty() && static_cast<unsigned char>(input[0]) % 2 == 0;
    const std::string_view rest = input.empty() ? input : input.substr(1);

    tools::AccountService::Options options;
    options.fixedCode = "123456";
    options.announce = [](std::string_view) {};
    tools::AccountService service(":memory:", config.sdk, std::move(options));

    std::vector<std::string_view> requests = SplitText(rest, '\0');
    requests.resize(std::min(requests.size(), kMaxRequests));
    for (std::string_view request : requests) {
        std::string body(request);
        if (enciphered) {
            const int key = static_cast<int>(request.size()) * 7919 - 3'000'000;
            body = "c=" + Escaped(qx::Utf16ToUtf8(cipher.Encrypt(qx::Utf8ToUtf16(request), key))) +
                   "&ek=" + std::to_string(key);
        }
        const Json answer = Deciphered(service.Platform(body, "fuzz client"), cipher);
        Require(answer.is_object() && answer.contains("rs") && answer["rs"].is_string() &&
                    kStatuses.contains(answer["rs"].get<std::string>()),
                "a reply without a known status text");
        // The text as the service reads it: bytes that are not UTF-8 become replacement
        // characters on the way.
        const std::string text = qx::Utf16ToUtf8(qx::Utf8ToUtf16(request));
        if (enciphered && !tavelo::engine::ParseJson<Json>(text).is_object()) {
            Require(answer["rs"] == SDKConstValue::z_error_over,
                    "a request that is no object is not refused with -40099");
        }
        static const std::regex kUid("[1-9][0-9]{8}");
        static const std::regex kToken("[0-9a-f]{32}");
        if (answer.contains("uid")) {
            Require(answer["rs"] == SDKConstValue::z_succ &&
                        std::regex_match(answer["uid"].get<std::string>(), kUid) &&
                        std::regex_match(answer["token"].get<std::string>(), kToken),
                    "a login without a uid and token of their forms");
        }
    }
}

}  // namespace tavelo::fuzz
