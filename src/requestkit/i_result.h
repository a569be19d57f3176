#pragma once
// IResult: what every answer of the kit's service tells its reader.
#include <cstdint>
#include <optional>
#include <string>

#include "requestkit/dictionaries.h"

namespace duvosdk::Plexa {

class IResult {
public:
    virtual ~IResult() = default;
    virtual std::int64_t Code() const = 0;
    virtual const std::optional<std::string>& Msg() const = 0;
    // Null when the answer was not a JSON object.
    virtual const std::optional<JsonObject>& ResultDictionary() const = 0;
    virtual const std::string& RawResult() const = 0;
    virtual bool Cancelled() const = 0;
};

}  // namespace duvosdk::Plexa
