/*
 * Tests the login exchange, the user file and the client IDs without a running server. The
 * exchange is computed from the client's side with only the password, the salt and the challenge,
 * then checked against the stored hash. The store test goes through a real file, since permissions
 * and damaged content are part of what it checks.
 */
#include "tools/refserver/users.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace hush::refserver {
namespace {

constexpr int kFastCost = 4;  // the exchange is the same at any cost

TEST(Users, ClientAnswerBuiltFromPasswordAndSaltVerifies) {
    std::string stored = bcryptHash("correct horse", kFastCost);
    ASSERT_EQ(stored.size(), 60u);
    std::string salt = saltOf(stored);
    EXPECT_EQ(salt.size(), kBcryptSaltLength);

    // what a client does with the salt it is sent
    auto answerFor = [&](const std::string& password, const std::string& challenge) {
        std::string salted = bcryptWithSetting(password, salt);
        return bcryptHash(sha256Hex(challenge + salted), kFastCost);
    };
    std::string challenge = randomChallenge();
    EXPECT_EQ(challenge.size(), kChallengeLength);
    EXPECT_TRUE(verifyLoginAnswer(challenge, stored, answerFor("correct horse", challenge)));
    EXPECT_FALSE(verifyLoginAnswer(challenge, stored, answerFor("wrong horse", challenge)));
    // The answer is right for the old challenge but is checked against a new one, so a recorded
    // answer cannot be used again.
    EXPECT_FALSE(
        verifyLoginAnswer(randomChallenge(), stored, answerFor("correct horse", challenge)));
    EXPECT_FALSE(verifyLoginAnswer(challenge, stored, "not a hash"));
    EXPECT_FALSE(verifyLoginAnswer(challenge, stored, ""));
}

TEST(Users, Sha256HexAndDecoySalt) {
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // An unknown name must get the same salt each time, as a real user would, or repeated attempts
    // would show that it does not exist.
    std::string decoy = decoySalt("nobody", "secret");
    EXPECT_EQ(decoy, decoySalt("nobody", "secret"));
    EXPECT_NE(decoy, decoySalt("somebody", "secret"));
    EXPECT_EQ(decoy.size(), kBcryptSaltLength);
    // Characters 4 and 5 of a bcrypt setting hold the cost, as in "$2b$12$". Setting them to 04
    // keeps the hash quick.
    EXPECT_EQ(bcryptWithSetting("pw", decoy.replace(4, 2, "04")).size(), 60u);  // a usable salt
}

TEST(Users, StoreRoundTripIsOwnerOnlyAndRejectsBadFiles) {
    auto dir = std::filesystem::temp_directory_path() / ("refserver-users-" + randomChallenge());
    std::filesystem::create_directories(dir);
    std::string path = (dir / "users.json").string();
    std::string error;

    UserStore store;
    EXPECT_TRUE(store.load(path, error));  // missing file: empty store
    EXPECT_EQ(store.size(), 0u);
    store.set("alice", "$2b$04$hash");
    ASSERT_TRUE(store.save(path, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    UserStore again;
    ASSERT_TRUE(again.load(path, error));
    EXPECT_EQ(again.hashOf("alice"), "$2b$04$hash");
    EXPECT_FALSE(again.hashOf("bob"));

    // Valid JSON that is not an object, a hash that is not a string, and broken JSON must each be
    // refused.
    for (const char* bad : {"[1,2]", "{\"a\": 3}", "{not json"}) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // load reads it.
        std::ofstream(path) << bad;
        EXPECT_FALSE(again.load(path, error)) << bad;
    }
    std::filesystem::remove_all(dir);
}

TEST(Users, ClientIdsHaveTheRightFormAndAreFresh) {
    std::set<std::string> taken;
    for (int i = 0; i < 300; ++i) {
        std::string id = newClientId(taken);
        ASSERT_TRUE(id.size() == 3 || id.size() == 4) << id;
        for (char c : id) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '1' && c <= '9')) << id;
        // The insert records the ID for the next call and fails the test if it was already taken.
        EXPECT_TRUE(taken.insert(id).second) << id;
    }
}

}  // namespace
}  // namespace hush::refserver
