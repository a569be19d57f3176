#pragma once
// IInternalResult: an answer as the kit itself sees it, with the callback it belongs to and
// what the transport said.
#include <cstdint>
#include <optional>
#include <string>

#include "requestkit/i_result.h"

namespace duvosdk::Plexa {

class IInternalResult : public IResult {
public:
    virtual const std::optional<std::string>& CallbackId() const = 0;
    virtual bool HttpError() const = 0;
    virtual std::int64_t HttpCode() const = 0;  // -1 when the answer gives none
    virtual const std::optional<std::string>& HttpErrorMsg() const = 0;
};

}  // namespace duvosdk::Plexa
