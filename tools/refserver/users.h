#pragma once

// The user file (user name -> bcrypt password hash) and the server side of the login exchange:
// challenge, salt, verification of the client's answer, client IDs.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace hush::refserver {

inline constexpr int kDefaultBcryptCost = 12;
inline constexpr std::size_t kBcryptSaltLength = 29;  // "$2b$12$" and 22 salt characters
inline constexpr std::size_t kChallengeLength = 32;

class UserStore {
  public:
    // A missing file is an empty store; a file that is not a JSON object of strings is an error.
    bool load(const std::string& path, std::string& error);
    // Written owner-only through a temporary file, so a crash never leaves half a file.
    bool save(const std::string& path, std::string& error) const;
    void set(const std::string& name, const std::string& hash) { users_[name] = hash; }
    std::optional<std::string> hashOf(const std::string& name) const;
    std::size_t size() const { return users_.size(); }

  private:
    std::map<std::string, std::string> users_;
};

// bcrypt of secret under a fresh "$2b$" salt of the given cost; empty on failure.
std::string bcryptHash(std::string_view secret, int cost);
// bcrypt of secret under the salt (or whole hash) setting; empty on failure.
std::string bcryptWithSetting(std::string_view secret, std::string_view setting);
// True if hash is a valid bcrypt hash of secret (constant-time compare).
bool bcryptCheck(std::string_view secret, std::string_view hash);
std::string sha256Hex(std::string_view data);

// The salt part of a stored hash, as sent in "tlas    ".
std::string saltOf(std::string_view storedHash);
// A salt for a name the server does not know, stable for the run, so that unknown names and
// wrong passwords look alike to the peer.
std::string decoySalt(std::string_view name, std::string_view secret);

// Checks the "htua2   " answer: a bcrypt hash of the hex SHA-256 of challenge + stored hash.
bool verifyLoginAnswer(std::string_view challenge, std::string_view storedHash,
                       std::string_view answer);

std::string randomChallenge();
// A fresh ID of 3 or 4 characters from A-Z and 1-9 that is not in taken.
std::string newClientId(const std::set<std::string>& taken);

// Random bytes from the system's generator.
void randomBytes(void* out, std::size_t n);

}  // namespace hush::refserver
