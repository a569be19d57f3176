#pragma once
// ContentTrust: which content this launch takes. With signing keys configured, releases are
// signed: a version record counts only with a release statement that one of the keys signs
// (CheckRelease), and from then on the content of that release, its manifest and its patch
// index, counts only with a signature of the key that signed the statement. Without keys
// nothing is checked. Main thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/release_statement.h"

namespace tavelo {

class ContentTrust {
public:
    // No keys: nothing is checked.
    ContentTrust() = default;
    // `keys`: the configured public keys (content.public_key).
    explicit ContentTrust(std::vector<std::string> keys) : keys_(std::move(keys)) {}

    bool SignaturesRequired() const { return !keys_.empty(); }
    const std::vector<std::string>& keys() const { return keys_; }

    // `release`, which CheckRelease accepted, is the one whose content counts from now on.
    void Accept(AcceptedRelease release) { release_ = std::move(release); }
    // The release accepted last; nothing before one has been.
    const std::optional<AcceptedRelease>& accepted() const { return release_; }
    // Whether `manifest` is the manifest that the accepted release signs; false before a
    // release has been accepted.
    bool SignsManifest(std::string_view manifest) const;
    // Whether `signature` signs `data` under the key that signed the accepted release; false
    // before a release has been accepted.
    bool Verify(std::string_view data, std::string_view signature) const;

private:
    std::vector<std::string> keys_;
    std::optional<AcceptedRelease> release_;
};

}  // namespace tavelo
