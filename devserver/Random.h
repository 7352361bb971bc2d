// Secrets and codes of the development server, from OpenSSL's CSPRNG; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ondrava::devserver {

// Whether the generator is seeded and working; checked once at start.
bool randomGeneratorReady();
// `bytes` random bytes written as 2 * bytes lower-case hex digits. Should the generator ever fail, the
// process stops rather than fall back to a weaker source.
std::string randomHex(std::size_t bytes);
// `digits` uniformly random decimal digits.
std::string randomDigits(std::size_t digits);
// Compares two secrets in time that depends only on their lengths.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace ondrava::devserver
