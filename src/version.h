#pragma once
// The version text, fixed when the program is built and handed to Main.
namespace zururirodo {
inline constexpr const char* kVersion = "0.1.17";
}
