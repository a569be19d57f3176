#pragma once
/// @file
/// Every configuration value of the system, with its built-in default. Filled once (from the
/// TOML file with LoadConfig, as the tavelo command does, or in code) and handed read-only to
/// what needs it. A Config built in code works as it stands: only the paths usually need
/// setting, and an empty `resolve` leaves every host to the system's resolver.
/// The keys, the token, the report address and the SDK's cipher constants are secrets: never log
/// or print them.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavelo/export.h"

namespace tavelo::engine {

/// The configuration: one member per table of the TOML file, one field per key, each with its
/// default.
struct Config {
    /// `[app]`: the app's own version, which the version record is compared with.
    struct App {
        std::string bundle_version = "1.14.222";  ///< the app's version text
        int bundle_version_code = 77;             ///< the app's build number
    } app;                                        ///< `[app]`

    /// `[paths]`: the folders (the command's flags override them).
    struct Paths {
        std::string data_dir = "tavelo-data";  ///< the persistent data folder
        std::string package_dir = "package";   ///< the packaged content folder
        std::string assets_dir = "assets";     ///< the text assets' folder
    } paths;                                   ///< `[paths]`

    /// `[domains]`: the hosts the launcher and the SDK reach.
    struct Domains {
        /// Four primary domains, in order of preference.
        std::vector<std::string> primary = {"tavelo-a.example", "tavelo-b.example",
                                            "tavelo-c.example", "tavelo-d.example"};
        /// Two overseas domains.
        std::vector<std::string> overseas = {"tavelo-sea.example", "tavelo-sea2.example"};
        std::string protocol = "http";        ///< the scheme of the domains
        std::string poker_protocol = "http";  ///< the scheme of the game server
        std::string official_site = "https://www.tavelo.example";  ///< the site's address
        std::string icon_host = "https://icon.tavelo.example";     ///< where icons are served
        /// The start-up switch: when the switch host resolves to one of these answers, the
        /// overseas domains are used. A dotted IPv4 answer of 12 characters and an IPv6 answer of
        /// 23 characters in the resolver's compressed text form.
        std::string switch_host = "switch.tavelo.example";
        std::string switch_answer_v4 = "203.0.113.77";             ///< see switch_host
        std::string switch_answer_v6 = "2001:db8:77:1:2:3:4:aaa";  ///< see switch_host
        std::string probe_host = "probe.tavelo.example";           ///< the reachability probe
        std::string list_host = "list.tavelo.example";             ///< the domain list's host
        std::string fallback_host = "fallback.tavelo.example";     ///< the last resort's host
    } domains;                                                     ///< `[domains]`

    /// `[keys]`: secrets shared with the servers.
    struct Keys {
        std::string server_values = "Tv1q8Zk3";  ///< 8 characters, shared with the servers
        std::string string_cipher = "tvlo";      ///< 4 ASCII letters, the domain files' key
        /// 32 hex digits, the failure reports' token.
        std::string report_token = "5f2b9c0e7d4a61b38e0f9a2c4d6b8e1f";
    } keys;  ///< `[keys]`

    /// `[report]`: where failure reports go.
    struct Report {
        std::string url = "https://collect.tavelo.example/collect";  ///< HTTPS only
    } report;                                                        ///< `[report]`

    /// `[content]`: how releases are checked and downloaded.
    struct Content {
        /// The keys that sign releases: raw 32-byte Ed25519 public keys in Base64. Several may be
        /// listed, each trusted until a release hands over from it; none: no signature check.
        std::vector<std::string> public_key;
        /// Eight at once: as fast as one at a time where bandwidth decides, several times faster
        /// where the time to each answer does (bench/README.md).
        int download_concurrency = 8;
        int stall_timeout_s = 30;  ///< a download that receives nothing this long fails
        /// Cap of every answer body held in memory (version record, manifest, lists, error
        /// pages, SDK answers); a transfer that passes it is aborted and counts as failed.
        int max_body_kib = 32 * 1024;
        /// How the installed bundles are checked at each launch: "cached" hashes only the files
        /// changed since their digests were kept in "Bundles/digests.cache"; "full" hashes every
        /// file, reading every byte of the content, and leaves that cache alone.
        std::string verify = "cached";
        /// Seconds of the game running after which a new release that the game logic has not
        /// confirmed (ConfirmRelease) counts as confirmed; 0: only the call confirms.
        int trial_seconds = 30;
    } content;  ///< `[content]`

    /// `[device]`: the device as a desktop plays it.
    struct Device {
        /// The identifier that places the device in a staged release's share (and, hashed, names
        /// it in reports); empty: the machine's own. Tests set it to play many devices.
        std::string identifier;
    } device;  ///< `[device]`

    /// `[sdk]`: the account SDK's addresses and its ciphers' constants.
    struct Sdk {
        /// The account server's test address (the facade's base address before it is
        /// initialised, and in debug), the base address of the in-process SDK's entry (ends in
        /// "/"), and the service host that the native side composes service addresses on.
        std::string test_address = "http://nuva-test.tavelo.example";
        std::string inprocess_url = "http://sdk.tavelo.example/";  ///< see test_address
        std::string service_system = "service.tavelo.example";     ///< see test_address
        /// The longest the in-process SDK's blocking exchange (NUVAHttp::Post) holds the main
        /// thread; past it the exchange is aborted and gives no answer.
        int request_timeout_s = 15;
        /// The in-process transport's cipher (NUVAHttp::Encrypt), shared with the account server:
        /// the generator's modulus (not 0), multiplier and addend, and the right shift (0 to 24)
        /// of the state that gives the key byte.
        int transport_modulus = 2147483647;
        int transport_multiplier = 1103515245;  ///< see transport_modulus
        int transport_addend = 12345;           ///< see transport_modulus
        int transport_key_shift = 16;           ///< see transport_modulus
        /// The text cipher of duvosdk::Plexa::Algorithm, shared with whoever reads its texts: the
        /// key stream's seed, its constant N (not 0), the right shift (0 to 31) that gives a key
        /// byte, and the cipher's configuration value, which travels with the others but which
        /// no routine reads.
        int text_seed = 20240521;
        int text_n = 2138541871;      ///< see text_seed
        int text_shift = 11;          ///< see text_seed
        int text_conf_value = 60331;  ///< see text_seed
    } sdk;                            ///< `[sdk]`

    /// host -> "address" or "address:port" ("[v6]:port" for an IPv6 address with a port).
    std::map<std::string, std::string> resolve;
};

}  // namespace tavelo::engine

namespace tavelo {

/// The configuration, under the name an engine uses.
using Config = engine::Config;

/// A configuration file that cannot be used: the message names the file, the key and what is
/// wrong with it (with the nearest known name for an unknown one), never a secret's value.
class TAVELO_API ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The built-in defaults overridden by the TOML file at `path`, whose tables and keys are those
/// of Config (every key optional). Relative paths under [paths] are taken from the file's own
/// folder, so a configuration can be used from anywhere. Throws ConfigError.
TAVELO_API Config LoadConfig(const std::string& path);

/// Puts the configured values where the system's statics read them: the app's version values,
/// the service host and the general string cipher's key. Once, on the main thread, before the
/// launcher is built (the Launcher's constructor calls it).
TAVELO_API void InstallConfig(const engine::Config& config);

}  // namespace tavelo
