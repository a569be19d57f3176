/*
 * Writes small TOML files into a temporary folder, loads them with LoadConfig and checks the
 * resulting engine::Config or the text of the ConfigError. The accepted file is compared with a
 * default-built Config, so that keys it leaves out are seen to keep their defaults. The refused
 * files go through ErrorOf, which turns the exception into a string that the tables of cases can
 * match. The last test passes a Config to InstallConfig and reads the values back from
 * process-wide statics, which it has to reset before other tests run.
 */
#include "embed/config_file.h"

#include <gtest/gtest.h>

#include "app/config_file.h"
#include "common/utility.h"
#include "common/values.h"
#include "support/statics.h"
#include "support/temp_dir.h"

namespace tavelo {
namespace {

using testing::TempDir;

// The message of the ConfigError that reading `text` as a configuration file raises.
std::string ErrorOf(const TempDir& dir, const std::string& text) {
    // Each call writes to the same name in the folder, so a test can work out the path once and
    // expect it in the message of every case.
    std::string path = dir.Write("tavelo.toml", text);
    try {
        LoadConfig(path);
    } catch (const ConfigError& e) {
        return e.what();
    }
    // Reached only when the load succeeds. The callers look for specific wording that this text
    // lacks, so a file accepted by mistake fails their checks.
    return "no error";
}

TEST(ConfigFile, EveryTableOverridesTheDefaultsAndTheRestStays) {
    TempDir dir;
    // The file sits in a subfolder so that a relative path resolved against its folder, conf/data,
    // differs from one resolved against the temporary folder itself.
    std::string path = dir.Write("conf/tavelo.toml", R"(
[app]
bundle_version = "2.0.9"
bundle_version_code = 91

[paths]
data_dir = "data"
package_dir = "/srv/package"

[domains]
primary = ["a.tavelo.test", "b.tavelo.test"]
overseas = ["sea.tavelo.test", "sea2.tavelo.test"]
protocol = "https"
switch_host = "switch.tavelo.test"

[keys]
server_values = "Ab3dEf7h"
string_cipher = "Kqzw"
report_token = "00112233445566778899aabbccddeeff"

[report]
url = "https://collect.tavelo.test/collect"

[content]
public_key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="
download_concurrency = 4
stall_timeout_s = 12
verify = "full"

[sdk]
request_timeout_s = 5
transport_modulus = -1000003
transport_key_shift = 0
text_seed = -2147483648
text_shift = 31

[resolve]
"a.tavelo.test" = "127.0.0.1:8080"
"sea.tavelo.test" = "::1"
)");
    engine::Config config = LoadConfig(path);
    // Keys that the file omits are compared with this object instead of literals, so changing a
    // built-in default does not break the test.
    engine::Config defaults;
    EXPECT_EQ(config.app.bundle_version, "2.0.9");
    EXPECT_EQ(config.app.bundle_version_code, 91);
    EXPECT_EQ(config.paths.data_dir, dir.path() + "/conf/data") << "relative to the file's folder";
    EXPECT_EQ(config.paths.package_dir, "/srv/package");
    EXPECT_EQ(config.paths.assets_dir, defaults.paths.assets_dir);
    EXPECT_EQ(config.domains.primary, (std::vector<std::string>{"a.tavelo.test", "b.tavelo.test"}));
    EXPECT_EQ(config.domains.overseas,
              (std::vector<std::string>{"sea.tavelo.test", "sea2.tavelo.test"}));
    EXPECT_EQ(config.domains.protocol, "https");
    EXPECT_EQ(config.domains.poker_protocol, defaults.domains.poker_protocol);
    EXPECT_EQ(config.domains.switch_host, "switch.tavelo.test");
    EXPECT_EQ(config.domains.probe_host, defaults.domains.probe_host);
    EXPECT_EQ(config.keys.server_values, "Ab3dEf7h");
    EXPECT_EQ(config.keys.string_cipher, "Kqzw");
    EXPECT_EQ(config.keys.report_token, "00112233445566778899aabbccddeeff");
    EXPECT_EQ(config.report.url, "https://collect.tavelo.test/collect");
    // The file gives one text, not a list, and it becomes a list of one. The assertion must stop
    // the test on a wrong size because the next line indexes the first element.
    ASSERT_EQ(config.content.public_key.size(), 1u);
    // Base64 turns 32 bytes into 44 characters: eleven groups of four, the last one padded with a
    // single "=".
    EXPECT_EQ(config.content.public_key[0].size(), 44u);
    EXPECT_EQ(config.content.download_concurrency, 4);
    EXPECT_EQ(config.content.stall_timeout_s, 12);
    EXPECT_EQ(config.content.verify, "full");
    EXPECT_EQ(config.sdk.request_timeout_s, 5);
    // A negative modulus is accepted; of the values around it, zero is the one that the error
    // cases below expect to be refused.
    EXPECT_EQ(config.sdk.transport_modulus, -1000003);
    EXPECT_EQ(config.sdk.transport_multiplier, defaults.sdk.transport_multiplier);
    EXPECT_EQ(config.sdk.transport_key_shift, 0);
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the lowest int
    // cannot be spelled as one negated int literal.
    EXPECT_EQ(config.sdk.text_seed, -2147483647 - 1);
    // 31 is the top of the accepted range; the error cases try 32, one past it.
    EXPECT_EQ(config.sdk.text_shift, 31);
    // The names are quoted in the file because TOML reads an unquoted dotted key as nested tables.
    // An address may come with a port or, like "::1", without one, and is kept as written.
    EXPECT_EQ(config.resolve,
              (std::map<std::string, std::string>{{"a.tavelo.test", "127.0.0.1:8080"},
                                                  {"sea.tavelo.test", "::1"}}));
}

TEST(ConfigFile, NoFileMeansTheBuiltInDefaults) {
    // An empty path means that no file was named, which is not an error, unlike a named file that
    // does not exist.
    engine::Config config = app::CommandConfig("");
    EXPECT_EQ(config.keys.string_cipher, engine::Config{}.keys.string_cipher);
    EXPECT_EQ(config.domains.primary.size(), 4u);
}

TEST(ConfigFile, ErrorsNameTheKeyAndTheFile) {
    TempDir dir;
    std::string file = dir.path() + "/tavelo.toml";
    struct Case {
        // `message` is only the beginning of the expected error, so a case may stop early, for
        // instance after a range's lower bound.
        std::string text, message;
    };
    for (const Case& c : {
             Case{"[app]\nbundle_version_code = \"77\"\n",
                  "app.bundle_version_code in " + file + " must be an integer"},
             Case{"[app]\nbundle_version_code = -1\n",
                  "app.bundle_version_code in " + file + " must be an integer from 0"},
             Case{"[paths]\ndatadir = \"x\"\n",
                  "paths.datadir in " + file + " is not a configuration key"},
             Case{"[sdkk]\n", "sdkk in " + file + " is not a configuration table"},
             Case{"paths = 3\n", "paths in " + file + " must be a table"},
             Case{"[domains]\nprimary = []\n",
                  "domains.primary in " + file + " must be a list of one or more texts"},
             Case{"[domains]\noverseas = [\"sea.test\"]\n",
                  "domains.overseas in " + file + " must name two domains"},
             Case{"[domains]\nprimary = [\"a\", 2]\n",
                  "domains.primary in " + file + " must be a list"},
             Case{"[domains]\nprotocol = \"ftp\"\n",
                  "domains.protocol in " + file + " must be \"http\" or \"https\""},
             Case{"[report]\nurl = \"ftp://collect.x/collect\"\n",
                  "report.url in " + file + " must be an https://"},
             Case{"[content]\ndownload_concurrency = 0\n",
                  "content.download_concurrency in " + file},
             Case{"[content]\npublic_key = \"c2hvcnQ=\"\n", "content.public_key in " + file},
             Case{"[content]\nverify = \"quick\"\n",
                  "content.verify in " + file + " must be \"cached\" or \"full\""},
             Case{"[resolve]\n\"a.test\" = 1\n", "resolve.\"a.test\" in " + file},
             Case{"[resolve]\n\"a.test\" = \"127.0.0.1:99999\"\n",
                  "resolve.\"a.test\" in " + file + " is malformed"},
             Case{"[resolve]\n\"a.test\" = \"[::1]:0\"\n",
                  "resolve.\"a.test\" in " + file + " is malformed"},
             Case{"[resolve]\n\"a.test\" = \"localhost:80\"\n",
                  "resolve.\"a.test\" in " + file + " must be an IP address"},
             Case{"[resolve]\n\"\" = \"127.0.0.1\"\n", "resolve.\"\" in " + file},
             Case{"[domains]\nswitch_answer_v4 = \"::1\"\n",
                  "domains.switch_answer_v4 in " + file + " must be an IPv4 address"},
             Case{"[domains]\nswitch_answer_v6 = \"203.0.113.77\"\n",
                  "domains.switch_answer_v6 in " + file + " must be an IPv6 address"},
             Case{"[sdk]\nrequest_timeout_s = 0\n",
                  "sdk.request_timeout_s in " + file + " must be an integer from 1 to 2147483647"},
             Case{"[sdk]\ntransport_key_shift = 25\n",
                  "sdk.transport_key_shift in " + file + " must be an integer from 0 to 24"},
             Case{"[sdk]\ntext_shift = 32\n",
                  "sdk.text_shift in " + file + " must be an integer from 0 to 31"},
             Case{"[sdk]\ntext_seed = 2147483648\n",
                  "sdk.text_seed in " + file + " must be an integer from -2147483648"},
             Case{"[sdk]\ntransport_modulus = 0\n",
                  "sdk.transport_modulus in " + file + " must not be 0"},
             Case{"[sdk]\ntext_n = 0\n", "sdk.text_n in " + file + " must not be 0"},
             Case{"[keys\n", file + ":1:"},
         }) {
        std::string error = ErrorOf(dir, c.text);
        // Position 0 requires the error to start with the key and file; a message found later in
        // the text, or not at all, fails.
        EXPECT_EQ(error.find(c.message), 0u) << c.text << "\n  gave: " << error;
    }
    EXPECT_THROW(LoadConfig(dir.path() + "/missing.toml"), ConfigError);
}

TEST(ConfigFile, KeysOfTheWrongFormAreRefusedWithoutShowingThem) {
    TempDir dir;
    struct Case {
        std::string key, value, problem;
    };
    // Several values break just one rule. The second server_values text has eight characters but
    // nine bytes, as its last letter is not ASCII; "ab1d" has the right length but holds a digit;
    // the first report_token has 32 characters, two of which are not hexadecimal.
    for (const Case& c :
         {Case{"server_values", "Sv7q", "must be 8 ASCII characters"},
          Case{"server_values", "Tv1q8Zk\xC3\xA9", "must be 8 ASCII characters"},
          Case{"string_cipher", "ab1d", "must be 4 ASCII letters"},
          Case{"string_cipher", "abcde", "must be 4 ASCII letters"},
          Case{"report_token", "zz112233445566778899aabbccddeeff", "must be 32 hexadecimal digits"},
          Case{"report_token", "tvl", "must be 32 hexadecimal digits"}}) {
        // The value is pasted between TOML quotes unescaped, so a new case must not contain a
        // quote or a backslash.
        std::string error = ErrorOf(dir, "[keys]\n" + c.key + " = \"" + c.value + "\"\n");
        EXPECT_NE(error.find("keys." + c.key), std::string::npos) << error;
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
        // The whole error is searched, so a case's value must not also occur in the message's
        // fixed wording or in the file's path.
        EXPECT_EQ(error.find(c.value), std::string::npos) << "the value is shown: " << error;
    }
    // A syntax error on a key's line does not quote the character it met.
    std::string error = ErrorOf(dir, "[keys]\nstring_cipher = Kqzw\n");
    // Without quotes the value is not valid TOML, so the parser itself fails, before any check of
    // the key's form.
    EXPECT_EQ(error.find("Kqzw"), std::string::npos) << error;
    EXPECT_NE(error.find(":2:"), std::string::npos) << error;
}

TEST(ConfigFile, InstallPutsTheVersionTheServiceHostAndTheCipherKeyInPlace) {
    engine::Config config;
    config.app.bundle_version = "3.1.400";
    config.app.bundle_version_code = 120;
    config.sdk.service_system = "service.install.test";
    config.keys.string_cipher = "Kqzw";
    InstallConfig(config);
    // The bundle code is the last part of the version: "3.1.400" gives 400. It is separate from
    // bundle_version_code, which is 120 here.
    EXPECT_EQ(qx::Values::BundleCode(), 400);
    EXPECT_EQ(qx::Values::BundleVersionCode, 120);
    EXPECT_EQ(qx::Values::strServiceSystem, "service.install.test");
    // Made with openssl under the key "Kqzw" (see the common utility tests).
    EXPECT_EQ(qx::Utility::Encrypt("abcd"), "ZgQbLgCiOkdSIL4kicmD3g==");
    // InstallConfig changed statics that outlive this test. The checks above are all EXPECTs,
    // which carry on after a failure, so a mismatch does not skip this reset.
    testing::ResetStatics();
}

}  // namespace
}  // namespace tavelo
