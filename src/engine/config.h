#pragma once
// Every configuration value of the system, with its built-in default. Filled once (from the
// TOML file by the tavelo command, or by tests) and handed read-only to what needs it.
// The keys, the token and the report address are secrets: never log or print them.
#include <map>
#include <string>
#include <vector>

namespace tavelo::engine {

struct Config {
    struct App {
        std::string bundle_version = "1.14.222";
        int bundle_version_code = 77;
    } app;

    struct Paths {
        std::string data_dir = "tavelo-data";
        std::string package_dir = "package";
        std::string assets_dir = "assets";
    } paths;

    struct Domains {
        // Four primary domains, in order of preference, and two overseas domains.
        std::vector<std::string> primary = {"tavelo-a.example", "tavelo-b.example",
                                            "tavelo-c.example", "tavelo-d.example"};
        std::vector<std::string> overseas = {"tavelo-sea.example", "tavelo-sea2.example"};
        std::string protocol = "http";
        std::string poker_protocol = "http";
        std::string official_site = "https://www.tavelo.example";
        std::string icon_host = "https://icon.tavelo.example";
        // The start-up switch: when the switch host resolves to one of these answers, the
        // overseas domains are used. A dotted IPv4 answer of 12 characters and an IPv6 answer of
        // 23 characters in the resolver's compressed text form.
        std::string switch_host = "switch.tavelo.example";
        std::string switch_answer_v4 = "203.0.113.77";
        std::string switch_answer_v6 = "2001:db8:77:1:2:3:4:aaa";
        std::string probe_host = "probe.tavelo.example";
        std::string list_host = "list.tavelo.example";
        std::string fallback_host = "fallback.tavelo.example";
    } domains;

    struct Keys {
        std::string server_values = "Tv1q8Zk3";  // 8 characters, shared with the servers
        std::string string_cipher = "tvlo";      // 4 ASCII letters, the domain files' key
        std::string report_token = "5f2b9c0e7d4a61b38e0f9a2c4d6b8e1f";
    } keys;

    struct Report {
        std::string url = "https://collect.tavelo.example/collect";
    } report;

    struct Content {
        std::string public_key;  // raw 32-byte Ed25519 key in Base64; empty: no signature check
        int download_concurrency = 1;
        int stall_timeout_s = 30;
        // Cap of every answer body held in memory (version record, manifest, lists, error
        // pages, SDK answers); a transfer that passes it is aborted and counts as failed.
        int max_body_kib = 32 * 1024;
    } content;

    // host -> "address" or "address:port" ("[v6]:port" for an IPv6 address with a port).
    std::map<std::string, std::string> resolve;
};

}  // namespace tavelo::engine
