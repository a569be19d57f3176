// An answer of the kit's service to ResultContainer, and the record a result class builds from
// it: the object it holds reads back the same from its JSON text, and the record says what the
// answer's members say. Only a "cancelled" text other than true or false is refused.
#include <string>

#include "fuzz_targets.h"
#include "requestkit/duvo_utilities.h"
#include "requestkit/result_base.h"
#include "requestkit/result_container.h"

namespace tavelo::fuzz {
namespace {

class AnyResult : public duvosdk::Plexa::ResultBase {
public:
    explicit AnyResult(const duvosdk::Plexa::ResultContainer& result) : ResultBase(result) {}
};

}  // namespace

void ResultContainer(std::string_view input) {
    using duvosdk::Plexa::DuvoUtilities;
    const duvosdk::Plexa::ResultContainer container{std::string(input)};
    Require(container.RawResult() == input, "the container changed the answer's text");
    const auto& dictionary = container.ResultDictionary();
    if (dictionary) {
        const duvosdk::Plexa::ResultContainer again{DuvoUtilities::ToJson(*dictionary)};
        Require(again.ResultDictionary() == dictionary,
                "the object's JSON text reads back into another object");
    }
    try {
        const AnyResult result(container);
        Require(dictionary || (result.Code() == 0 && !result.Cancelled() && !result.CallbackId() &&
                               !result.Msg()),
                "a record without an object has values");
        Require(result.HttpCode() == -1 || dictionary->contains("http_code"),
                "an HTTP code came from nowhere");
        Require(result.Code() != duvosdk::Plexa::ResultBase::CancelCode || result.Cancelled(),
                "the cancel code did not cancel");
        result.ToString();
    } catch (const duvosdk::Plexa::FormatError&) {
        Require(dictionary && dictionary->contains("cancelled") &&
                    dictionary->at("cancelled").is_string(),
                "a format error for an answer without a cancelled text");
    }
}

}  // namespace tavelo::fuzz
