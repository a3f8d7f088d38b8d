/*
 * Checks the client's login hashing from the bottom up: SHA-256 digests and bcrypt against fixed
 * values, then salts and costs, then the login answer built from them. Malformed input must come
 * back as an empty optional, not as a hash.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/network/login_crypto.h"

namespace hush {
namespace {

TEST(LoginCrypto, Sha256HexMatchesKnownDigests) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(LoginCrypto, BcryptWithGivenSaltIsTheStandardHash) {
    // A published bcrypt test vector.
    EXPECT_EQ(bcryptHash("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC."),
              "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW");
    // the whole hash works as its own setting
    EXPECT_TRUE(
        bcryptMatches("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
    EXPECT_FALSE(
        bcryptMatches("U*V", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
}

// The settings fail for different reasons, among them a one-digit cost, a salt that is too short,
// another scheme's prefix and a cost of 99, above bcrypt's limit of 31.
TEST(LoginCrypto, RejectsSettingsThatAreNotBcryptSalts) {
    for (const char* bad : {"", "$2b$", "$2b$1$CCCCCCCCCCCCCCCCCCCCC.", "$2b$05$short",
                            "$6$saltsalt$", "xx", "$2b$99$CCCCCCCCCCCCCCCCCCCCC."}) {
        EXPECT_FALSE(bcryptHash("pw", bad).has_value()) << bad;
    }
    // a NUL would silently cut the secret short
    EXPECT_FALSE(bcryptHash(std::string("p\0w", 3), "$2b$04$CCCCCCCCCCCCCCCCCCCCC.").has_value());
}

// Only the prefix is read, so a setting with a missing or short salt still has a cost.
TEST(LoginCrypto, CostOfASetting) {
    EXPECT_EQ(bcryptCost("$2b$12$CCCCCCCCCCCCCCCCCCCCC."), 12);
    EXPECT_EQ(bcryptCost("$2a$04$"), 4);
    EXPECT_EQ(bcryptCost("$2y$31$x"), 31);
    for (const char* bad : {"", "$2b$1$", "$2b$xx$", "$6$12$", "2b$12$"}) {
        EXPECT_FALSE(bcryptCost(bad).has_value()) << bad;
    }
}

TEST(LoginCrypto, FreshSaltsAreCost12AndDiffer) {
    const auto a = freshBcryptSalt();
    const auto b = freshBcryptSalt();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->substr(0, 7), "$2b$12$");
    // 7 characters of prefix and 22 of salt.
    EXPECT_EQ(a->size(), 29u);
    EXPECT_NE(*a, *b);
}

TEST(LoginCrypto, AnswerIsBcryptOfHexDigestOfChallengeAndHash) {
    const std::string stored = *bcryptHash("secret", "$2b$04$abcdefghijklmnopqrstuu");
    const auto answer = loginAnswer("challenge-1", stored);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), 60u);
    EXPECT_EQ(answer->substr(0, 7), "$2b$12$");
    // The answer carries its own salt and cost 12, whatever the stored hash's cost, so it is
    // checked by hashing the digest again under the answer itself.
    EXPECT_TRUE(bcryptMatches(sha256Hex("challenge-1" + stored), *answer));
    EXPECT_FALSE(bcryptMatches(sha256Hex("challenge-2" + stored), *answer));
    // never the hash itself
    EXPECT_EQ(answer->find(stored), std::string::npos);
}

}  // namespace
}  // namespace hush
