#pragma once
// The content tools: building a release from a folder of bundles, checking a release on disk or
// on a content server, and the key files that sign releases.
//
// A release VERSION lives in OUT/release/VERSION/android/ (the content server's path for it):
// every bundle as NAME.bundle, the manifest "assetinfo.bundle", and "assetinfo.bundle.sig" when
// it is signed.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/content_signature.h"
#include "engine/host_override.h"
#include "launcher/asset_bundle_info.h"

namespace tavelo::tools {

// The release folder of VERSION under OUT, ending in "/".
std::string ReleaseFolder(const std::string& out, const std::string& version);

// Whether `name` may be a bundle name: a plain file name of letters, digits and "-._~" only, since
// it stands between ":" in a manifest line and unescaped in the bundle's address.
bool IsBundleName(const std::string& name);

// The release's number: the last number of `version`, which every bundle of the release carries
// as its version and the launcher compares with the installed content's. std::invalid_argument
// for a version of another form.
int ReleaseNumber(const std::string& version);

// Writes the release VERSION of the bundles in `source` under `out`, signed when `privateKey`
// (Base64) is not empty, and returns the manifest's entries in order; `onBundle` hears of each
// bundle as it is written.
// Every file directly in `source` is a bundle. Its name is the file name without a final
// ".bundle" ("hybridscripts.bundle" is the bundle "hybridscripts"; "logo.png" is "logo.png",
// served as "logo.png.bundle"), in the order of the names. Every bundle gets the release's number,
// the last dot-separated part of VERSION, as its version: the launcher fetches a bundle whose
// version is newer than the one it holds unless the file it holds already has the listed digest,
// so unchanged bundles are not downloaded again while changed ones are.
// Throws std::invalid_argument for input that cannot make a release (a bad name or version, a
// folder inside `source`, no bundles, a bad key) and std::runtime_error when writing fails.
std::vector<qx::AssetBundleInfo> BuildRelease(
    const std::string& source, const std::string& out, const std::string& version,
    const std::string& privateKey,
    const std::function<void(const qx::AssetBundleInfo&)>& onBundle = {});

// What the version record of a release says besides its version.
struct ReleaseOffer {
    int major = 0;            // the lowest app build code that may run the release
    std::string downloadUrl;  // where an app below `major` is sent; "" keeps the record's own
};

// The record that ROOT/version.json holds for release `version`, as `tavelo serve` serves it:
// "major", "minor" (the version), "download", `rollout` (the member that offers the release to a
// share of the devices, tools/content/rollout.h; none when null), then the other members of
// `existing` (a record written by hand may carry "domains"; its release statement and rollout
// were another release's), and "updateDomainSwitch" and "updateTime" as "0" unless `existing`
// has them. Every member is in the clear; the server enciphers the members of
// "domains" and the two update members as it serves them. Throws std::invalid_argument when
// `existing` is neither empty nor a JSON object, or `offer.downloadUrl` is no http(s) address.
std::string VersionRecordText(const std::string& version, const ReleaseOffer& offer,
                              const std::string& existing = "",
                              const nlohmann::ordered_json& rollout = nullptr);

struct ReleaseCheck {
    std::vector<qx::AssetBundleInfo> bundles;  // the manifest's entries
    std::vector<std::string> problems;         // one line each; empty when all is well
    std::string manifest;                      // the manifest's exact bytes, when it was read
};

// The bytes of the file or http(s) URL `location`, up to `maxBodyBytes`; nothing, with
// `problem` saying why, when it cannot be had. Connections go where `overrides` say, as the
// launcher's do.
std::optional<std::string> ReadLocation(
    const std::string& location, std::uint64_t maxBodyBytes, std::string* problem,
    const engine::HostOverrides& overrides = engine::HostOverrides());

// Checks the release at `location`, a folder or an http(s) URL of one: the manifest reads as the
// launcher reads it, every bundle is there with the listed size and digest, and, when `publicKey`
// (Base64) is not empty, the manifest's signature verifies. From a server, the manifest and the
// signature are taken up to `maxBodyBytes` and a bundle up to its listed size; a longer answer is
// a problem and is not fetched further; connections go where `overrides` say. Throws
// std::invalid_argument for a malformed public key.
ReleaseCheck VerifyRelease(const std::string& location, const std::string& publicKey,
                           std::uint64_t maxBodyBytes,
                           const engine::HostOverrides& overrides = engine::HostOverrides());

// A key file holds a pair as `tavelo keygen` prints it.
std::string FormatKeyPair(const ContentSignature::KeyPair& pair);
// Writes the pair, and the lines `more` after it, to a new key file at `path`, readable by its
// owner only. Throws
// std::invalid_argument when `path` exists (a key is never overwritten) and std::runtime_error
// when the file cannot be written.
void WriteKeyFile(const std::string& path, const ContentSignature::KeyPair& pair,
                  const std::string& more = "");
// The private key of a key file as FormatKeyPair writes it. Throws std::invalid_argument when
// the file cannot be read, has no "private key:" line (a file of a bare key could as well hold
// a public key), holds no usable key, or lists a public key of another pair; the message never
// quotes the file's content.
std::string ReadSigningKey(const std::string& path);

}  // namespace tavelo::tools
