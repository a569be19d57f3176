// NUVA: the purchases, sent as "sPay" envelopes whose numbers travel as decimal text.
#include <string>

#include "common/values.h"
#include "sdk/nuva.h"
#include "sdk/sdk_envelopes.h"

namespace qx::sdk {
namespace {

// The fields that both purchase envelopes start with. "uri" comes first, and keeps its place
// when GetBaseParamString sets it again; "sid" only while the app is limited.
JsonObject PayFields(int roleid, int id, int clubid) {
    JsonObject fields;
    fields["uri"] = envelopes::sPay.uri;
    fields["id"] = std::to_string(id);
    fields["clubId"] = std::to_string(clubid);
    fields["roleid"] = std::to_string(roleid);
    if (Values::isLimit) {
        fields["sid"] = Values::review_sid;
    }
    return fields;
}

}  // namespace

void NUVA::NUVAStartPay(int roleid, int id, int clubid) {
    Send(envelopes::sPay.uri, PayFields(roleid, id, clubid));
}

void NUVA::NUVAStartPayAndroid(int roleid, int id, int iLangType, const std::string& strName,
                               const std::string& strPriceDis, const std::string& strPrice,
                               int clubid) {
    JsonObject fields = PayFields(roleid, id, clubid);
    fields["platformName"] = NUVAGetPlatformName();
    fields["langType"] = std::to_string(iLangType);
    fields["name"] = strName;
    fields["code"] = strPriceDis;
    fields["price"] = strPrice;
    Send(envelopes::sPay.uri, std::move(fields));
}

}  // namespace qx::sdk
