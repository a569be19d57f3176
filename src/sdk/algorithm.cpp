#include "sdk/algorithm.h"

#include <stdexcept>

#include "common/utility.h"
#include "engine/player.h"
#include "tavelo/config.h"

namespace duvosdk::Plexa {
namespace {

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    // Borrows the characters without copying, so the text must outlive the span.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view AsText(const Algorithm::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<std::string> Algorithm::Encrypt(std::string_view data) {
    if (data.empty()) {
        return std::nullopt;
    }
    // The temporaries behind AsText's view live until the end of this full expression, which
    // covers the Base64 call.
    return qx::Base64Encode(AsText(*Mix(*CrpyToData(AsBytes(data)))));
}

std::string Algorithm::Decrypt(std::string_view data) {
    const std::string bytes = qx::Base64Decode(data);
    if (bytes.empty()) {
        throw std::invalid_argument("Algorithm.Decrypt: the text is empty");
    }
    const Bytes plain = *CrpyToData(*ReverseMix(AsBytes(bytes)));
    // Bytes that are not UTF-8 read as replacement characters, as the platform's decoder does.
    return qx::Utf16LeToUtf8(qx::Utf8ToUtf16Le(AsText(plain)));
}

std::optional<Algorithm::Bytes> Algorithm::CrpyToData(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    const auto& sdk = tavelo::engine::Player::Current().config().sdk;
    // Held in 64 bits so that the product below is computed wide before it is cut to 32 bits. It
    // must not be zero, as it is the divisor.
    const std::int64_t n = sdk.text_n;
    std::int32_t state = sdk.text_seed;
    Bytes out(bytes.begin(), bytes.end());
    for (std::uint8_t& byte : out) {
        // (state mod N) * N + N, wrapping in 32 bits; the remainder in 64 bits cannot overflow.
        state = static_cast<std::int32_t>(static_cast<std::uint32_t>(state % n * n + n));
        // The key byte depends on the configuration and the position, not on the data, so a second
        // pass cancels the first. With n 5, state 7 and shift 1, the state becomes 7 % 5 * 5 + 5 =
        // 15 and the key byte 7.
        byte ^= static_cast<std::uint8_t>(static_cast<std::uint32_t>(state) >> sdk.text_shift);
    }
    return out;
}

std::optional<Algorithm::Bytes> Algorithm::Mix(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    Bytes out(bytes.size());
    std::size_t front = 0;
    std::size_t back = bytes.size();
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Even positions take from the front and odd ones from the back: 1 2 3 4 5 becomes 1 5 2 4
        // 3.
        out[i] = i % 2 == 0 ? bytes[front++] : bytes[--back];
    }
    return out;
}

std::optional<Algorithm::Bytes> Algorithm::ReverseMix(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    Bytes out(bytes.size());
    std::size_t front = 0;
    std::size_t back = bytes.size();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Walks the same two cursors on the output side, so 1 5 2 4 3 lands as 1 2 3 4 5.
        out[i % 2 == 0 ? front++ : --back] = bytes[i];
    }
    return out;
}

}  // namespace duvosdk::Plexa
