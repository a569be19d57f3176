#pragma once
// HttpMethod: what a kit request asks for. DELETE is sent as a POST form.
#include <cstdint>

namespace duvosdk::Plexa {

enum class HttpMethod : std::int32_t { GET = 0, POST = 1, DELETE = 2 };

}  // namespace duvosdk::Plexa
