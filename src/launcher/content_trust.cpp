// ContentTrust: the checks of content against the release accepted last.
#include "launcher/content_trust.h"

#include "common/content_signature.h"

namespace tavelo {

bool ContentTrust::SignsManifest(std::string_view manifest) const {
    return release_ && Sha256Hex(manifest) == release_->manifestSha256;
}

bool ContentTrust::Verify(std::string_view data, std::string_view signature) const {
    return release_ && ContentSignature::Verify(data, signature, release_->signerKey);
}

}  // namespace tavelo
