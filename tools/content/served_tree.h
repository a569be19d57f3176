#pragma once
// The served tree of a content root: ROOT/public/, whose paths are the app's own requests, so
// that any static host (nginx, an object store, a CDN's origin) serves a release by serving the
// folder, and `tavelo serve` reads the very same bytes:
//   v                         the version record as the app reads it: a JSON array holding the
//                             record of ROOT/version.json, the members of its "domains" object
//                             and its "updateDomainSwitch" and "updateTime" enciphered under
//                             keys.server_values (a text as it is, any other value as its JSON
//                             text); the app asks for /v with a query, which changes nothing
//   domain/updateDomains.text, domain/updateDomainsPublic.text, domain/updateDomainFinal.text
//                             the domain lists of ROOT/domain/, enciphered; line breaks at the
//                             end of a list are dropped, so an editor's final newline does not
//                             become part of the last domain
//   release/...               the release files of ROOT/release/, hard links where the file
//                             system has them (copies otherwise), so the tree costs no room
// The plain sources stay where they are and are the ones to edit; every file of the tree is
// written whole to a temporary file and renamed into place, release files first and the record
// last, so that a web server serving the tree while it is written never offers a record whose
// files are not there yet.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::tools {

inline constexpr const char* kServedTreeFolder = "public";
// The paths of the domain lists, as the app asks for them.
inline constexpr std::string_view kDomainListPaths[] = {"/domain/updateDomains.text",
                                                        "/domain/updateDomainsPublic.text",
                                                        "/domain/updateDomainFinal.text"};
inline constexpr std::string_view kRecordPath = "/v";

// ROOT/public.
std::string ServedTree(const std::string& root);

// The record as the app reads it (see above). `record` is ROOT/version.json's object.
std::string ServedRecordText(const nlohmann::ordered_json& record,
                             const std::string& serverValuesKey);

// Throws std::invalid_argument, saying what to give instead, when the served record of ROOT was
// enciphered under another key than `serverValuesKey`: a command given another configuration
// than the app's (or none) would leave every app a record that it cannot read. `record` is the
// record about to be written.
void CheckServedKey(const std::string& root, const nlohmann::ordered_json& record,
                    const std::string& serverValuesKey);

// The regular files under `folder`, as paths relative to it, in order; none when it cannot be
// read.
std::vector<std::string> FilesUnder(const std::string& folder);

// Brings ROOT/public up to date with the sources: writes what differs, in the order above, and
// removes what no source is left for. Throws as RefreshServedFile does, and std::runtime_error
// when a file cannot be written.
void WriteServedTree(const std::string& root, const std::string& serverValuesKey);

// The file of ROOT/public that answers the request path `path` (without its query), brought up
// to date with its source first, for a server that serves the tree while its sources are
// edited; nothing when the path is none of the tree's or has no source. Only plain path pieces
// are taken, so no request reaches outside the tree. Throws std::invalid_argument, saying what
// to mend, when ROOT/version.json is not a JSON object or the served record was enciphered under
// another key.
std::optional<std::string> RefreshServedFile(const std::string& root, std::string_view path,
                                             const std::string& serverValuesKey);

}  // namespace tavelo::tools
