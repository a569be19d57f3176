/*
 * Keeps an answer's text and its parsed object side by side, whichever of the two it was built
 * from.
 */
#include "requestkit/result_container.h"

#include "engine/json_text.h"
#include "requestkit/duvo_utilities.h"

namespace duvosdk::Plexa {

ResultContainer::ResultContainer(const JsonObject& dictionary)
    : resultDictionary_(dictionary), rawResult_(DuvoUtilities::ToJson(dictionary)) {}

ResultContainer::ResultContainer(std::string result) : rawResult_(std::move(result)) {
    if (rawResult_.empty()) {
        // An empty answer gets a dictionary without keys, so readers can tell it from unparsable
        // text, which leaves the optional unset.
        resultDictionary_ = JsonObject::object();
        return;
    }
    JsonObject parsed = tavelo::engine::ParseJson<JsonObject>(rawResult_);
    if (!parsed.is_discarded() && parsed.is_object()) {
        resultDictionary_ = std::move(parsed);
    }
}

}  // namespace duvosdk::Plexa
