// LoadConfig: the TOML configuration file read into a Config, table by table, key by key.
#include "embed/config_file.h"

#include <arpa/inet.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include "common/nearest_name.h"
#include "common/utility.h"
#include "engine/host_override.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;

using Setter = std::function<void(const toml::node& value, const std::string& key)>;

class Reader {
public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void Fail(const std::string& key, const std::string& problem) const {
        throw ConfigError(key + " in " + file_ + " " + problem);
    }

    Setter Text(std::string& target) const {
        return [this, &target](const toml::node& value, const std::string& key) {
            const auto* text = value.as_string();
            if (text == nullptr) {
                Fail(key, "must be a text");
            }
            target = text->get();
        };
    }

    Setter Integer(int& target, int min, int max = std::numeric_limits<int>::max()) const {
        return [this, &target, min, max](const toml::node& value, const std::string& key) {
            const auto* number = value.as_integer();
            if (number == nullptr) {
                Fail(key, "must be an integer");
            }
            if (number->get() < min || number->get() > max) {
                Fail(key, "must be an integer from " + std::to_string(min) + " to " +
                              std::to_string(max));
            }
            target = static_cast<int>(number->get());
        };
    }

    Setter TextList(std::vector<std::string>& target) const {
        return [this, &target](const toml::node& value, const std::string& key) {
            const auto* list = value.as_array();
            if (list == nullptr || list->empty()) {
                Fail(key, "must be a list of one or more texts");
            }
            std::vector<std::string> texts;
            for (const auto& item : *list) {
                const auto* text = item.as_string();
                if (text == nullptr || text->get().empty()) {
                    Fail(key, "must be a list of one or more texts, none of them empty");
                }
                texts.push_back(text->get());
            }
            target = std::move(texts);
        };
    }

    // One text, a list of texts, or the empty text for none.
    Setter Keys(std::vector<std::string>& target) const {
        return [this, &target](const toml::node& value, const std::string& key) {
            if (const auto* text = value.as_string()) {
                target.clear();
                if (!text->get().empty()) {
                    target.push_back(text->get());
                }
                return;
            }
            const auto* list = value.as_array();
            if (list == nullptr) {
                Fail(key, "must be a text or a list of texts");
            }
            target.clear();
            for (const auto& item : *list) {
                const auto* text = item.as_string();
                if (text == nullptr) {
                    Fail(key, "must be a text or a list of texts");
                }
                target.push_back(text->get());
            }
        };
    }

    // A relative path is taken from the configuration file's folder.
    Setter Path(std::string& target) const {
        return [this, &target](const toml::node& value, const std::string& key) {
            Text(target)(value, key);
            if (target.empty()) {
                Fail(key, "must not be empty");
            }
            fs::path path(target);
            if (path.is_relative()) {
                target = (fs::path(file_).parent_path() / path).lexically_normal().string();
            }
        };
    }

    void Table(const toml::table& root, const std::string& name,
               const std::map<std::string, Setter>& keys) const {
        const toml::node* node = root.get(name);
        if (node == nullptr) {
            return;
        }
        const auto* table = node->as_table();
        if (table == nullptr) {
            Fail(name, "must be a table");
        }
        for (const auto& [key, value] : *table) {
            std::string qualified = name + "." + std::string(key.str());
            auto setter = keys.find(std::string(key.str()));
            if (setter == keys.end()) {
                std::vector<std::string> known;
                for (const auto& entry : keys) {
                    known.push_back(entry.first);
                }
                const auto near = NearestName(std::string(key.str()), known);
                Fail(qualified, "is not a configuration key" +
                                    (near ? "; did you mean " + name + "." + *near + "?" : ""));
            }
            setter->second(value, qualified);
        }
    }

    const std::string& file() const { return file_; }

private:
    std::string file_;
};

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

bool IsLetters(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalpha(c) != 0; });
}

// Whether `text` is an address of the family `family` (AF_INET or AF_INET6).
bool IsAddress(const std::string& text, int family) {
    unsigned char bytes[sizeof(in6_addr)];
    return inet_pton(family, text.c_str(), bytes) == 1;
}

bool IsHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// An http:// or https:// address with something after the scheme.
bool IsWebAddress(const std::string& url) {
    return (url.starts_with("https://") && url.size() > 8) ||
           (url.starts_with("http://") && url.size() > 7);
}

// The forms that the values must have; the messages never show a value.
void Check(const Reader& reader, const engine::Config& config) {
    if (config.app.bundle_version.empty()) {
        reader.Fail("app.bundle_version", "must not be empty");
    }
    for (const auto& [key, value] :
         {std::pair{"domains.protocol", config.domains.protocol},
          std::pair{"domains.poker_protocol", config.domains.poker_protocol}}) {
        if (value != "http" && value != "https") {
            reader.Fail(key, "must be \"http\" or \"https\"");
        }
    }
    // The domain manager keeps two overseas domains to fail over to.
    if (config.domains.overseas.size() < 2) {
        reader.Fail("domains.overseas", "must name two domains");
    }
    if (!IsAddress(config.domains.switch_answer_v4, AF_INET)) {
        reader.Fail("domains.switch_answer_v4", "must be an IPv4 address");
    }
    if (!IsAddress(config.domains.switch_answer_v6, AF_INET6)) {
        reader.Fail("domains.switch_answer_v6", "must be an IPv6 address");
    }
    const auto& keys = config.keys;
    if (keys.server_values.size() != 8 || !IsAscii(keys.server_values)) {
        reader.Fail("keys.server_values", "must be 8 ASCII characters");
    }
    if (keys.string_cipher.size() != 4 || !IsLetters(keys.string_cipher)) {
        reader.Fail("keys.string_cipher", "must be 4 ASCII letters");
    }
    if (keys.report_token.size() != 32 || !IsHex(keys.report_token)) {
        reader.Fail("keys.report_token", "must be 32 hexadecimal digits");
    }
    // Production collectors speak HTTPS; plain HTTP is for development servers on loopback.
    if (!IsWebAddress(config.report.url)) {
        reader.Fail("report.url", "must be an https:// (or, for development, http://) address");
    }
    const auto& sdk = config.sdk;
    if (!IsWebAddress(sdk.test_address)) {
        reader.Fail("sdk.test_address", "must be an http:// or https:// address");
    }
    if (!IsWebAddress(sdk.inprocess_url) || !sdk.inprocess_url.ends_with('/')) {
        reader.Fail("sdk.inprocess_url", "must be an http:// or https:// address ending in \"/\"");
    }
    if (sdk.service_system.empty() ||
        sdk.service_system.find_first_of("/: \t") != std::string::npos) {
        reader.Fail("sdk.service_system", "must be a host name");
    }
    // Both generators divide by these.
    if (config.sdk.transport_modulus == 0) {
        reader.Fail("sdk.transport_modulus", "must not be 0");
    }
    if (config.sdk.text_n == 0) {
        reader.Fail("sdk.text_n", "must not be 0");
    }
    if (config.content.verify != "cached" && config.content.verify != "full") {
        reader.Fail("content.verify", "must be \"cached\" or \"full\"");
    }
    for (const std::string& key : config.content.public_key) {
        bool valid = false;
        try {
            valid = qx::Base64Decode(key).size() == 32;
        } catch (const qx::FormatError&) {
        }
        if (!valid) {
            reader.Fail("content.public_key",
                        "must be the Base64 text of a 32-byte Ed25519 public key, a list of "
                        "them, or empty");
        }
    }
}

}  // namespace

Config LoadConfig(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        throw ConfigError("no configuration file " + path);
    }
    const std::optional<std::string> text = engine::Files::ReadAll(path);
    if (!text) {
        throw ConfigError("cannot read the configuration file " + path);
    }
    return ReadConfigText(*text, path);
}

engine::Config ReadConfigText(std::string_view document, const std::string& path) {
    Reader reader(path);
    toml::table root;
    try {
        root = toml::parse(document, path);
    } catch (const toml::parse_error& e) {
        // The parser quotes the character it met; on a key's line that could be part of a secret.
        std::string description(e.description());
        description = description.substr(0, description.find(", saw "));
        throw ConfigError(path + ":" + std::to_string(e.source().begin.line) + ":" +
                          std::to_string(e.source().begin.column) + ": " + description);
    }

    engine::Config config;
    auto& app = config.app;
    auto& paths = config.paths;
    auto& domains = config.domains;
    auto& keys = config.keys;
    auto& content = config.content;
    auto& sdk = config.sdk;
    std::map<std::string, std::function<void()>> tables = {
        {"app",
         [&] {
             reader.Table(root, "app",
                          {{"bundle_version", reader.Text(app.bundle_version)},
                           {"bundle_version_code", reader.Integer(app.bundle_version_code, 0)}});
         }},
        {"paths",
         [&] {
             reader.Table(root, "paths",
                          {{"data_dir", reader.Path(paths.data_dir)},
                           {"package_dir", reader.Path(paths.package_dir)},
                           {"assets_dir", reader.Path(paths.assets_dir)}});
         }},
        {"domains",
         [&] {
             reader.Table(root, "domains",
                          {{"primary", reader.TextList(domains.primary)},
                           {"overseas", reader.TextList(domains.overseas)},
                           {"protocol", reader.Text(domains.protocol)},
                           {"poker_protocol", reader.Text(domains.poker_protocol)},
                           {"official_site", reader.Text(domains.official_site)},
                           {"icon_host", reader.Text(domains.icon_host)},
                           {"switch_host", reader.Text(domains.switch_host)},
                           {"switch_answer_v4", reader.Text(domains.switch_answer_v4)},
                           {"switch_answer_v6", reader.Text(domains.switch_answer_v6)},
                           {"probe_host", reader.Text(domains.probe_host)},
                           {"list_host", reader.Text(domains.list_host)},
                           {"fallback_host", reader.Text(domains.fallback_host)}});
         }},
        {"keys",
         [&] {
             reader.Table(root, "keys",
                          {{"server_values", reader.Text(keys.server_values)},
                           {"string_cipher", reader.Text(keys.string_cipher)},
                           {"report_token", reader.Text(keys.report_token)}});
         }},
        {"report",
         [&] {
             reader.Table(root, "report", {{"url", reader.Text(config.report.url)}});
         }},
        {"content",
         [&] {
             reader.Table(
                 root, "content",
                 {{"public_key", reader.Keys(content.public_key)},
                  {"download_concurrency", reader.Integer(content.download_concurrency, 1)},
                  {"stall_timeout_s", reader.Integer(content.stall_timeout_s, 1)},
                  {"max_body_kib", reader.Integer(content.max_body_kib, 1)},
                  {"verify", reader.Text(content.verify)},
                  {"trial_seconds", reader.Integer(content.trial_seconds, 0)}});
         }},
        {"device",
         [&] {
             reader.Table(root, "device", {{"identifier", reader.Text(config.device.identifier)}});
         }},
        {"sdk",
         [&] {
             constexpr int kAny = std::numeric_limits<int>::min();
             reader.Table(root, "sdk",
                          {{"test_address", reader.Text(sdk.test_address)},
                           {"inprocess_url", reader.Text(sdk.inprocess_url)},
                           {"service_system", reader.Text(sdk.service_system)},
                           {"request_timeout_s", reader.Integer(sdk.request_timeout_s, 1)},
                           {"transport_modulus", reader.Integer(sdk.transport_modulus, kAny)},
                           {"transport_multiplier", reader.Integer(sdk.transport_multiplier, kAny)},
                           {"transport_addend", reader.Integer(sdk.transport_addend, kAny)},
                           {"transport_key_shift", reader.Integer(sdk.transport_key_shift, 0, 24)},
                           {"text_seed", reader.Integer(sdk.text_seed, kAny)},
                           {"text_n", reader.Integer(sdk.text_n, kAny)},
                           {"text_shift", reader.Integer(sdk.text_shift, 0, 31)},
                           {"text_conf_value", reader.Integer(sdk.text_conf_value, kAny)}});
         }},
        {"resolve",
         [&] {
             const auto* table = root.get("resolve");
             if (!table->is_table()) {
                 reader.Fail("resolve", "must be a table");
             }
             for (const auto& [host, address] : *table->as_table()) {
                 std::string key = "resolve.\"" + std::string(host.str()) + "\"";
                 const auto* text = address.as_string();
                 if (text == nullptr) {
                     reader.Fail(key,
                                 "must map a host name or \"*.DOMAIN\" to \"address\" or "
                                 "\"address:port\"");
                 }
                 // Read as name lookups and web connections will read it, so that what loads
                 // here is what they use.
                 std::string entry = text->get();
                 engine::HostOverride parsed;
                 try {
                     parsed = engine::HostOverrides::Parse(std::string(host.str()), entry);
                 } catch (const std::invalid_argument& e) {
                     reader.Fail(key, std::string("is malformed: ") + e.what());
                 }
                 if (!IsAddress(parsed.address, AF_INET) && !IsAddress(parsed.address, AF_INET6)) {
                     reader.Fail(key,
                                 "must be an IP address, optionally with a port from 1 to "
                                 "65535 (\"127.0.0.1:8080\", \"[::1]:8080\")");
                 }
                 config.resolve[std::string(host.str())] = entry;
             }
         }},
    };
    for (const auto& [name, value] : root) {
        auto table = tables.find(std::string(name.str()));
        if (table == tables.end()) {
            std::vector<std::string> known;
            for (const auto& entry : tables) {
                known.push_back(entry.first);
            }
            const auto near = NearestName(std::string(name.str()), known);
            reader.Fail(std::string(name.str()),
                        "is not a configuration table" +
                            (near ? "; did you mean [" + *near + "]?" : std::string()));
        }
        table->second();
    }
    Check(reader, config);
    return config;
}

}  // namespace tavelo
