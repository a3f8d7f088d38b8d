/*
 * Moves the name-to-hash map between memory and a JSON object, and provides the steps of a
 * challenge login as free functions that share no state. A peer gets a salt from saltOf() or
 * decoySalt() and a nonce from randomChallenge(); verifyLoginAnswer() then condenses challenge and
 * stored hash with SHA-256 and hands the result to bcryptCheck(). Both bcryptCheck() and
 * bcryptHash() end in bcryptWithSetting(), the one place that calls crypt_rn(). Challenges and
 * client IDs draw on randomBytes().
 */
#include "tools/refserver/users.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

namespace hush::refserver {

namespace {

// The case of the digits matters: verifyLoginAnswer() runs bcrypt over this text, so upper-case
// letters would give a different login code. The high half comes first: byte 0xA3 becomes "a3".
std::string toHex(const unsigned char* data, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(kHex[data[i] >> 4]);
        out.push_back(kHex[data[i] & 0x0F]);
    }
    return out;
}

// bcrypt's own base-64 alphabet, for building a salt from bytes.
constexpr char kBcryptAlphabet[] =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

bool UserStore::load(const std::string& path, std::string& error) {
    users_.clear();
    std::ifstream in(path);
    if (!in) return true;
    try {
        nlohmann::json j = nlohmann::json::parse(in);
        if (!j.is_object()) {
            error = path + ": not a JSON object";
            return false;
        }
        // Entries are stored as they are read, so after a false return the map may still hold
        // those that came before the bad one.
        for (auto& [name, hash] : j.items()) {
            if (!hash.is_string()) {
                error = path + ": the hash of " + name + " is not a string";
                return false;
            }
            users_[name] = hash.get<std::string>();
        }
    } catch (const std::exception& e) {
        error = path + ": " + e.what();
        return false;
    }
    return true;
}

bool UserStore::save(const std::string& path, std::string& error) const {
    nlohmann::json j = nlohmann::json::object();
    for (auto& [name, hash] : users_) j[name] = hash;
    std::string text = j.dump(2) + "\n";
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        error = tmp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // fsync() stands on the left of && so that it runs even after a short write. It must come
    // before the rename, which puts the new content under the real name in one step.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> UserStore::hashOf(const std::string& name) const {
    auto it = users_.find(name);
    if (it == users_.end()) return std::nullopt;
    return it->second;
}

std::string bcryptWithSetting(std::string_view secret, std::string_view setting) {
    // libcrypt wants this work area zeroed before its first use. It also takes C strings, hence
    // the terminated copies of both views below.
    struct crypt_data data;
    std::memset(&data, 0, sizeof data);
    std::string s(secret), set(setting);
    const char* out = crypt_rn(s.c_str(), set.c_str(), &data, sizeof data);
    // Failure may also come back as a string starting with '*', which no real hash does; both
    // forms become an empty result.
    if (out == nullptr || out[0] == '*') return {};
    return out;
}

std::string bcryptHash(std::string_view secret, int cost) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                         sizeof setting) == nullptr)
        return {};
    return bcryptWithSetting(secret, setting);
}

bool bcryptCheck(std::string_view secret, std::string_view hash) {
    // The hash doubles as the setting, because bcrypt reads only the salt part of it. A bare
    // 29-character salt passes this test but fails the size comparison below, as does an empty
    // result from a failed computation.
    if (hash.size() < kBcryptSaltLength || hash.substr(0, 2) != "$2") return false;
    std::string computed = bcryptWithSetting(secret, hash);
    return computed.size() == hash.size() &&
           CRYPTO_memcmp(computed.data(), hash.data(), hash.size()) == 0;
}

std::string sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    return toHex(digest, len);
}

std::string saltOf(std::string_view storedHash) {
    return std::string(storedHash.substr(0, std::min(storedHash.size(), kBcryptSaltLength)));
}

std::string decoySalt(std::string_view name, std::string_view secret) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &len);
    // The prefix "$2b$12$" has 7 characters, so with the 22 that follow the decoy is as long as a
    // real salt, 29. The cost must keep two digits for that to hold.
    std::string salt = "$2b$" + std::to_string(kDefaultBcryptCost) + "$";
    for (int i = 0; i < 22; ++i) salt.push_back(kBcryptAlphabet[mac[i] % 64]);
    // The last salt character only carries two bits; bcrypt wants one of these four there.
    salt.back() = ".Oeu"[mac[21] % 4];
    return salt;
}

bool verifyLoginAnswer(std::string_view challenge, std::string_view storedHash,
                       std::string_view answer) {
    // The digest is 64 hex characters, within the 72 bytes bcrypt reads. A 32-character challenge
    // and a 60-character hash passed directly would lose their end.
    std::string code = sha256Hex(std::string(challenge) + std::string(storedHash));
    return bcryptCheck(code, answer);
}

void randomBytes(void* out, std::size_t n) {
    if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(n)) != 1) {
        std::ifstream urandom("/dev/urandom", std::ios::binary);
        urandom.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    }
}

std::string randomChallenge() {
    unsigned char bytes[kChallengeLength / 2];
    randomBytes(bytes, sizeof bytes);
    return toHex(bytes, sizeof bytes);
}

std::string newClientId(const std::set<std::string>& taken) {
    static constexpr char kIdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789";
    constexpr std::size_t kAlphabetSize = sizeof kIdAlphabet - 1;
    for (;;) {
        unsigned char bytes[5];
        randomBytes(bytes, sizeof bytes);
        // Byte 0 picks the length and bytes 1 to 4 the characters: an even value gives 3, an odd
        // one 4. The alphabet has to stay within what isValidClientId() accepts, which excludes
        // '0'.
        std::size_t len = 3 + bytes[0] % 2;
        std::string id;
        for (std::size_t i = 0; i < len; ++i)
            id.push_back(kIdAlphabet[bytes[1 + i] % kAlphabetSize]);
        if (!taken.count(id)) return id;
    }
}

}  // namespace hush::refserver
