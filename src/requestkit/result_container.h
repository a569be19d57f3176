#pragma once
// ResultContainer: one answer of the kit's service, as its text and as the JSON object it
// holds.
#include <optional>
#include <string>

#include "requestkit/dictionaries.h"

namespace duvosdk::Plexa {

class ResultContainer {
public:
    // The object, and the JSON writer's text of it.
    explicit ResultContainer(const JsonObject& dictionary);
    // The text, and its JSON object: an empty one for the empty text, none when the text is
    // not a JSON object (an array, a scalar, or no JSON at all).
    explicit ResultContainer(std::string result);

    const std::optional<JsonObject>& ResultDictionary() const { return resultDictionary_; }
    const std::string& RawResult() const { return rawResult_; }

protected:
    void SetResultDictionary(std::optional<JsonObject> value) {
        resultDictionary_ = std::move(value);
    }
    void SetRawResult(std::string value) { rawResult_ = std::move(value); }

private:
    std::optional<JsonObject> resultDictionary_;
    std::string rawResult_;
};

}  // namespace duvosdk::Plexa
