/*
 * Draws every secret and code from OpenSSL's RAND_bytes and turns the bytes into lower-case hex or
 * decimal digits. A failing generator aborts the process. sameSecret compares with CRYPTO_memcmp.
 */
#include "devserver/Random.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace ondrava::devserver {
namespace {

void fill(unsigned char* out, std::size_t n) {
    if (n == 0) return;
    if (RAND_bytes(out, static_cast<int>(n)) != 1) {
        // Secrets from a weaker source would be worse than no server: stop here.
        std::fputs("ondrava-devserver: the random generator failed\n", stderr);
        std::abort();
    }
}

}  // namespace

std::string randomHex(std::size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::vector<unsigned char> raw(bytes);
    fill(raw.data(), raw.size());
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : raw) {
        // High nibble first: byte 0xa7 gives "a7".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::string randomDigits(std::size_t count) {
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        unsigned char b = 0;
        fill(&b, 1);
        // 250 is the largest multiple of ten below 256, so bytes 0 to 249 map onto each digit
        // exactly 25 times; for example, b = 173 gives '3', and b = 253 is drawn again.
        if (b >= 250) continue;  // rejection keeps the ten digits equally likely
        out.push_back(static_cast<char>('0' + b % 10));
    }
    return out;
}

bool randomGeneratorReady() { return RAND_status() == 1; }

bool sameSecret(std::string_view a, std::string_view b) {
    // Unequal lengths return at once, so only the length can show in the timing.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ondrava::devserver
