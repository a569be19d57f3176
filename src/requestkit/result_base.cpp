/*
 * Turns one service answer into typed fields. Construction works out the cancel flag and callback
 * id from the container's dictionary, then Init stores them with the raw data, puts the message
 * and HTTP fields at their defaults and overwrites those whose keys can be read. The cancel flag
 * is stored before the code is examined, because a code equal to CancelCode has the last word on
 * it. ToString reads the finished record back through the getters.
 */
#include "requestkit/result_base.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "requestkit/constants.h"
#include "requestkit/duvo_utilities.h"

namespace duvosdk::Plexa {
namespace {

std::optional<std::string> StringAt(const std::optional<JsonObject>& dictionary,
                                    const std::string& key) {
    std::string value;
    if (dictionary && DuvoUtilities::TryGetValue(*dictionary, key, value)) {
        return value;
    }
    return std::nullopt;
}

std::string Trim(std::string_view text) {
    // The parameter is unsigned char because std::isspace is undefined for negative values, which
    // a plain char holding a non-ASCII byte may have.
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && space(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string QualifiedName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, so the pointer releases it with std::free instead
    // of delete. If demangling fails, the mangled name is used.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

// GetCancelledValue may throw, and it runs before any field is stored. Init's virtual setters
// resolve to this class's own versions here, since a derived part does not exist yet during base
// construction.
ResultBase::ResultBase(const ResultContainer& result) {
    const auto& dictionary = result.ResultDictionary();
    const bool cancelled = GetCancelledValue(dictionary);
    Init(result, cancelled, GetCallbackId(dictionary));
}

void ResultBase::Init(const ResultContainer& result, bool cancelled,
                      const std::optional<std::string>& callbackId) {
    SetRawResult(result.RawResult());
    SetResultDictionary(result.ResultDictionary());
    SetCancelled(cancelled);
    SetCallbackId(callbackId);
    // These defaults are set before the early return below, so an answer without a dictionary
    // still reports HTTP code -1, no HTTP error and no texts.
    SetHttpCode(-1);
    SetHttpError(false);
    SetHttpErrorMsg(std::nullopt);
    SetMsg(std::nullopt);
    const auto& dictionary = resultDictionary_;
    if (!dictionary) {
        return;
    }
    std::int64_t number = 0;
    if (DuvoUtilities::TryGetValue(*dictionary, CodeKey, number)) {
        code_ = number;
        // The code can turn the flag on but not off: {"code": 10000, "cancelled": false} ends up
        // cancelled, and {"code": 0, "cancelled": true} stays cancelled.
        if (number == CancelCode) {
            SetCancelled(true);
        }
    }
    if (auto msg = StringAt(dictionary, MessageKey)) {
        SetMsg(std::move(msg));
    }
    if (DuvoUtilities::TryGetValue(*dictionary, HttpCodeKey, number)) {
        SetHttpCode(number);
    }
    if (bool flag = false; DuvoUtilities::TryGetValue(*dictionary, HttpErrorKey, flag)) {
        SetHttpError(flag);
    }
    if (auto text = StringAt(dictionary, HttpErrorMsgKey)) {
        SetHttpErrorMsg(std::move(text));
    }
}

std::string ResultBase::ToString() const {
    const std::string qualified = QualifiedName(typeid(*this));
    // Skips the two characters of the last "::", so "a::b::C" gives "C"; a name without a
    // namespace is used whole.
    const std::size_t colons = qualified.rfind("::");
    const std::string shortName =
        colons == std::string::npos ? qualified : qualified.substr(colons + 2);
    return DuvoUtilities::FormatToString(
        qualified, shortName,
        {{"Error", Msg()},
         {"RawResult", RawResult()},
         {"Cancelled", DuvoUtilities::ToStringNullOk(std::optional<bool>(Cancelled()))}});
}

bool ResultBase::GetCancelledValue(const std::optional<JsonObject>& dictionary) {
    if (!dictionary) {
        return false;
    }
    const auto it = dictionary->find(Constants::CancelledKey);
    if (it == dictionary->end()) {
        return false;
    }
    if (it->is_boolean()) {
        return it->get<bool>();
    }
    if (it->is_string()) {
        // Trimming and lowering first lets " TRUE " count as true. An empty or blank text matches
        // neither word and so throws.
        const std::string text = Lower(Trim(it->get_ref<const std::string&>()));
        if (text == "true" || text == "false") {
            return text == "true";
        }
        throw FormatError("the answer's \"cancelled\" is a text other than true or false");
    }
    // An integer of any width counts, as a number flag would; a fraction never does.
    if (it->is_number_integer()) {
        // With this test 0 gives false while 7 and -1 give true; 1.0 is stored as a double and
        // falls through to false.
        return it->is_number_unsigned() ? it->get<std::uint64_t>() != 0
                                        : it->get<std::int64_t>() != 0;
    }
    return false;
}

std::optional<std::string> ResultBase::GetCallbackId(const std::optional<JsonObject>& dictionary) {
    return StringAt(dictionary, Constants::CallbackIdKey);
}

std::optional<std::string> ResultBase::GetErrorValue(const std::optional<JsonObject>& dictionary) {
    return StringAt(dictionary, Constants::ErrorKey);
}

}  // namespace duvosdk::Plexa
