/*
 * Turns the kit's values into text, converts tick counts to seconds and parses the command line
 * into a table of switches. The conversions keep no state; only the switch table is cached, in a
 * static optional that is filled at the first successful read.
 */
#include "requestkit/duvo_utilities.h"

#include <stdexcept>

#include "engine/clock.h"
#include "engine/player.h"

namespace duvosdk::Plexa {

std::string DuvoUtilities::ToJson(const JsonObject& dictionary) {
    return dictionary.dump(-1, ' ', false, JsonObject::error_handler_t::replace);
}

std::string DuvoUtilities::FormatToString(std::string_view baseString, std::string_view className,
                                          const NullableStringDictionary& propertiesAndValues) {
    std::string text(baseString);
    text += '\n';
    text += className;
    text += ':';
    for (const auto& [name, value] : propertiesAndValues) {
        text += "\n\t" + name + ": " + ToStringNullOk(value);
    }
    return text;
}

std::string DuvoUtilities::ToCommaSeparateList(std::span<const std::optional<std::string>> list) {
    std::string text;
    // The separator depends on position, not on content, so a missing item keeps its place: "a",
    // none, "b" gives "a,,b".
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += list[i].value_or("");
    }
    return text;
}

std::string DuvoUtilities::AbsoluteUrlOrEmptyString(const std::optional<tavelo::engine::Uri>& uri) {
    return uri ? uri->AbsoluteUri() : std::string();
}

std::string DuvoUtilities::GetUserAgent(std::string_view productName,
                                        std::string_view productVersion) {
    return std::string(productName) + "/" + std::string(productVersion);
}

std::int64_t DuvoUtilities::TotalSeconds(std::int64_t dateTimeTicks) {
    // A tick count 15,000,000 past the epoch gives 1, and one 15,000,000 before it gives -1,
    // because integer division drops the fraction.
    return (dateTimeTicks - tavelo::engine::kUnixEpochTicks) / tavelo::engine::kTicksPerSecond;
}

const NullableStringDictionary& DuvoUtilities::CommandLineArguments() {
    if (!commandLineArguments) {
        const auto& args = tavelo::engine::Player::Current().commandLineArgs();
        NullableStringDictionary table;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (!args[i].starts_with('/') && !args[i].starts_with('-')) {
                continue;
            }
            // The next argument is taken as the value even when it is a switch itself, and it is
            // still examined in its own turn: "-a -b x" gives "-a" the value "-b" and "-b" the
            // value "x".
            std::optional<std::string> value;
            if (i + 1 < args.size()) {
                value = args[i + 1];
            }
            if (!table.emplace(args[i], std::move(value)).second) {
                throw std::invalid_argument("the command line gives the switch " + args[i] +
                                            " twice");
            }
        }
        // The cache is set only after the whole list has been read, so an exception above leaves
        // it empty.
        commandLineArguments = std::move(table);
    }
    return *commandLineArguments;
}

}  // namespace duvosdk::Plexa
