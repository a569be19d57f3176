#pragma once
// Algorithm: the request kit's reversible text cipher for the game logic. A text's UTF-8 bytes
// go through an XOR stream with a fixed key stream (CrpyToData), are interleaved front and back
// (Mix) and written as Base64; Decrypt undoes the three. The key stream's constants are the
// running player's configuration ([sdk] text_seed, text_n, text_shift); each call starts the
// stream afresh, so the operations keep no state and may run on any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace duvosdk::Plexa {

class Algorithm {
public:
    using Bytes = std::vector<std::uint8_t>;

    // No text (std::nullopt) for the empty text.
    static std::optional<std::string> Encrypt(std::string_view data);
    // Raises qx::FormatError for text that is not Base64 and std::invalid_argument for the
    // empty text. Bytes that are not UTF-8 read as replacement characters.
    static std::string Decrypt(std::string_view data);

    // Each gives a new array of the same length, or nothing (std::nullopt) for an empty one.
    // CrpyToData is its own inverse; ReverseMix undoes Mix.
    static std::optional<Bytes> CrpyToData(std::span<const std::uint8_t> bytes);
    static std::optional<Bytes> Mix(std::span<const std::uint8_t> bytes);
    static std::optional<Bytes> ReverseMix(std::span<const std::uint8_t> bytes);
};

}  // namespace duvosdk::Plexa
