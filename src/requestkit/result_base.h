#pragma once
// ResultBase: the typed record of an answer of the kit's service, read from its container
// once. Concrete results derive from it.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "requestkit/i_internal_result.h"
#include "requestkit/result_container.h"

namespace duvosdk::Plexa {

// Raised for a "cancelled" text that is neither true nor false.
class FormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class ResultBase : public IInternalResult {
public:
    static constexpr std::int64_t CancelCode = 10000;
    static inline const std::string CodeKey = "code";
    static inline const std::string MessageKey = "msg";
    static inline const std::string HttpErrorKey = "http_error";
    static inline const std::string HttpCodeKey = "http_code";
    static inline const std::string HttpErrorMsgKey = "http_errmsg";

    // The qualified class name, the short class name and a colon, then tab-indented lines
    // for Error (the message), RawResult and Cancelled (True or False).
    virtual std::string ToString() const;

    const std::optional<std::string>& CallbackId() const override { return callbackId_; }
    bool HttpError() const override { return httpError_; }
    std::int64_t HttpCode() const override { return httpCode_; }
    const std::optional<std::string>& HttpErrorMsg() const override { return httpErrorMsg_; }
    std::int64_t Code() const override { return code_; }
    const std::optional<std::string>& Msg() const override { return msg_; }
    const std::optional<JsonObject>& ResultDictionary() const override { return resultDictionary_; }
    const std::string& RawResult() const override { return rawResult_; }
    bool Cancelled() const override { return cancelled_; }

protected:
    // Throws FormatError for a "cancelled" text that is neither true nor false.
    explicit ResultBase(const ResultContainer& result);

    void Init(const ResultContainer& result, bool cancelled,
              const std::optional<std::string>& callbackId);

    // What an answer says, by the kit's key names. Concrete results read theirs with them.
    // "cancelled" counts when it is true, a text true or false in any letter case (any other
    // text throws FormatError), or an integer other than 0; a double or anything else is false.
    static bool GetCancelledValue(const std::optional<JsonObject>& dictionary);
    static std::optional<std::string> GetCallbackId(const std::optional<JsonObject>& dictionary);
    static std::optional<std::string> GetErrorValue(const std::optional<JsonObject>& dictionary);

    virtual void SetMsg(std::optional<std::string> value) { msg_ = std::move(value); }
    virtual void SetResultDictionary(std::optional<JsonObject> value) {
        resultDictionary_ = std::move(value);
    }
    virtual void SetRawResult(std::string value) { rawResult_ = std::move(value); }
    virtual void SetCancelled(bool value) { cancelled_ = value; }
    virtual void SetCallbackId(std::optional<std::string> value) { callbackId_ = std::move(value); }
    virtual void SetHttpErrorMsg(std::optional<std::string> value) {
        httpErrorMsg_ = std::move(value);
    }
    virtual void SetHttpError(bool value) { httpError_ = value; }
    virtual void SetHttpCode(std::int64_t value) { httpCode_ = value; }

private:
    std::optional<std::string> msg_;
    std::optional<JsonObject> resultDictionary_;
    std::string rawResult_;
    bool cancelled_ = false;
    std::optional<std::string> callbackId_;
    std::optional<std::string> httpErrorMsg_;
    bool httpError_ = false;
    std::int64_t httpCode_ = -1;
    std::int64_t code_ = 0;
};

}  // namespace duvosdk::Plexa
