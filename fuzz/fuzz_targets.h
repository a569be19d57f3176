#pragma once
// The fuzz targets: one body per parser of outside input, each feeding one input to the parser's
// real entry point. The libFuzzer binaries call one body each; the regression test replays the
// committed inputs through all of them.
#include <string_view>

namespace tavelo::fuzz {

// A body returns normally for every input; what must hold is checked with Require, and an
// exception that the parser does not document escapes, both of which fail the run.
using FuzzBody = void (*)(std::string_view input);

// Prints `what` and aborts when `condition` is false, so that libFuzzer keeps the input.
void Require(bool condition, std::string_view what);

void AccountRequest(std::string_view input);
void AlgorithmDecrypt(std::string_view input);
void Base64(std::string_view input);
void Config(std::string_view input);
void DomainFiles(std::string_view input);
void DownLoadRes(std::string_view input);
void Fault(std::string_view input);
void HybridList(std::string_view input);
void ListRefresh(std::string_view input);
void LocalizeText(std::string_view input);
void Manifest(std::string_view input);
void NativeOutcome(std::string_view input);
void NotificationMessage(std::string_view input);
void NuvaCallback(std::string_view input);
void NuvaHttpReply(std::string_view input);
void PatchIndex(std::string_view input);
void Resolve(std::string_view input);
void ReleaseStatement(std::string_view input);
void ResultContainer(std::string_view input);
void ServerDecipher(std::string_view input);
void SetDomains(std::string_view input);
void StringDecipher(std::string_view input);
void Utf16(std::string_view input);
void Utf8(std::string_view input);
void VersionRecord(std::string_view input);

struct FuzzTarget {
    std::string_view name;  // also the folder of its seeds and regressions, and its binary's name
    FuzzBody body;
};

inline constexpr FuzzTarget kFuzzTargets[] = {
    {"account_request", AccountRequest},
    {"algorithm_decrypt", AlgorithmDecrypt},
    {"base64", Base64},
    {"config", Config},
    {"domain_files", DomainFiles},
    {"down_load_res", DownLoadRes},
    {"fault", Fault},
    {"hybrid_list", HybridList},
    {"list_refresh", ListRefresh},
    {"localize_text", LocalizeText},
    {"manifest", Manifest},
    {"native_outcome", NativeOutcome},
    {"notification_message", NotificationMessage},
    {"nuva_callback", NuvaCallback},
    {"nuva_http_reply", NuvaHttpReply},
    {"patch_index", PatchIndex},
    {"resolve", Resolve},
    {"release_statement", ReleaseStatement},
    {"result_container", ResultContainer},
    {"server_decipher", ServerDecipher},
    {"set_domains", SetDomains},
    {"string_decipher", StringDecipher},
    {"utf16", Utf16},
    {"utf8", Utf8},
    {"version_record", VersionRecord},
};

}  // namespace tavelo::fuzz
