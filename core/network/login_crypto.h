#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hush {

// bcrypt cost of the login answer's fresh salt.
inline constexpr int kLoginAnswerCost = 12;

// bcrypt of secret under setting (a salt such as "$2b$12$" + 22 characters, or a whole hash).
// Empty when the setting is not a valid bcrypt salt or the secret holds a NUL byte.
std::optional<std::string> bcryptHash(std::string_view secret, std::string_view setting);

// The cost of a bcrypt setting "$2x$NN$...", or empty when it has no such form.
std::optional<int> bcryptCost(std::string_view setting);

// A fresh random "$2b$" salt of the given cost, or empty when the system cannot make one.
std::optional<std::string> freshBcryptSalt(int cost = kLoginAnswerCost);

// True when hash is the bcrypt of secret (hash used as its own setting).
bool bcryptMatches(std::string_view secret, std::string_view hash);

// SHA-256 of data as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view data);

// The proof sent after the salt: bcrypt, under a fresh "$2b$" cost-12 salt, of the hex SHA-256 of
// challenge followed by saltedPwHash. Neither the password nor saltedPwHash leaves the client.
std::optional<std::string> loginAnswer(std::string_view challenge, std::string_view saltedPwHash);

}  // namespace hush
