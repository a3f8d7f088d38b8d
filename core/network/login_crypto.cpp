/*
 * Computes the bcrypt and SHA-256 values used at login, on top of libcrypt and OpenSSL. The login
 * answer chains the helpers: it hashes the joined inputs to hex, makes a fresh salt and runs
 * bcrypt over the hex text. Failure at any step travels up as an empty result, so callers must
 * test before use. No state is kept between calls.
 */
#include "core/network/login_crypto.h"

#include <crypt.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>

namespace hush {

std::optional<std::string> bcryptHash(std::string_view secret, std::string_view setting) {
    // crypt takes C strings: a NUL inside either would silently shorten it.
    if (secret.find('\0') != std::string_view::npos) return std::nullopt;
    if (setting.find('\0') != std::string_view::npos) return std::nullopt;
    // crypt picks its method from the setting's prefix, so this test keeps it to the "$2" family.
    if (setting.size() < 4 || setting[0] != '$' || setting[1] != '2') return std::nullopt;
    const std::string phrase(secret);
    const std::string salt(setting);
    // struct crypt_data is large; keep it off the thread's stack, zeroed as crypt_rn requires.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* out = ::crypt_rn(phrase.c_str(), salt.c_str(), data.get(), sizeof(crypt_data));
    // libcrypt can report failure as a string starting with '*', which must not be taken for a
    // hash.
    if (!out || out[0] == '*') return std::nullopt;
    return std::string(out);
}

std::optional<int> bcryptCost(std::string_view setting) {
    // In "$2b$12$" the dollar signs stand at 0, 3 and 6 and the cost digits at 4 and 5, giving 12.
    // The letter at 2 is not checked.
    if (setting.size() < 7 || setting[0] != '$' || setting[1] != '2' || setting[3] != '$' ||
        setting[6] != '$')
        return std::nullopt;
    const char a = setting[4], b = setting[5];
    if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
    return (a - '0') * 10 + (b - '0');
}

std::optional<std::string> freshBcryptSalt(int cost) {
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> out{};
    // No random bytes given: the library takes them from the system.
    if (!::crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, out.data(),
                            static_cast<int>(out.size())))
        return std::nullopt;
    if (out[0] == '*') return std::nullopt;
    return std::string(out.data());
}

bool bcryptMatches(std::string_view secret, std::string_view hash) {
    // A bcrypt hash begins with its own cost and salt, so hashing under it repeats the original
    // computation.
    const auto again = bcryptHash(secret, hash);
    return again && *again == hash;
}

std::string sha256Hex(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1) {
        // An empty string marks failure; a real digest always gives 64 characters.
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // The high half of each byte comes first, so 0xAF becomes "af".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

std::optional<std::string> loginAnswer(std::string_view challenge, std::string_view saltedPwHash) {
    std::string material;
    material.reserve(challenge.size() + saltedPwHash.size());
    material.append(challenge);
    material.append(saltedPwHash);
    // The hex text holds no NUL, so bcryptHash accepts it, and its 64 characters fit within
    // bcrypt's 72-byte input limit.
    const std::string code = sha256Hex(material);
    if (code.empty()) return std::nullopt;
    // A new salt makes the answer differ even for the same challenge; the salt travels inside the
    // answer.
    const auto salt = freshBcryptSalt(kLoginAnswerCost);
    if (!salt) return std::nullopt;
    return bcryptHash(code, *salt);
}

}  // namespace hush
