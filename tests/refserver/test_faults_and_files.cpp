/*
 * Checks how fault settings and admin lines are read, then how recordings are named and written.
 * The settings test passes name and value text through setFault and compares its result, its error
 * text and the changed Faults fields. The recording tests turn requested names into file stems,
 * then let two writers share one temporary folder and read the bytes back from disk while both are
 * still open.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tools/refserver/faults.h"
#include "tools/refserver/wav_file.h"

namespace hush::refserver {
namespace {

TEST(Faults, AdminSettingsAreCheckedByName) {
    struct Case {
        std::string name, value;
        bool ok;
    };
    const Case cases[] = {
        {"delay", "250", true},         {"loss", "0.5", true},        {"loss", "1.5", false},
        {"loss", "half", false},        {"udp", "off", true},         {"udp", "maybe", false},
        {"refuse", "on", true},         {"util", "0.42", true},       {"nonsense", "1", false},
        {"tcp-close-after", "3", true}, {"switch-after", "-1", true}, {"jitter", "", false},
        {"tcp-read", "off", true},      {"tcp-read", "maybe", false},
    };
    for (const Case& c : cases) {
        Faults f;
        std::string error;
        EXPECT_EQ(setFault(f, c.name, c.value, error), c.ok) << c.name << "=" << c.value;
        // The error text must be filled on failure and stay empty on success, so it has to agree
        // with the returned flag.
        EXPECT_EQ(error.empty(), c.ok) << c.name;
    }
    Faults f;
    std::string error;
    ASSERT_TRUE(setFault(f, "udp", "off", error));
    EXPECT_TRUE(f.udpStopped);
    ASSERT_TRUE(setFault(f, "tcp-read", "off", error));
    EXPECT_TRUE(f.tcpReadStopped);
    ASSERT_TRUE(setFault(f, "refuse-reason", "  closed for repairs ", error));
    EXPECT_EQ(f.refuseReason, "closed for repairs");

    auto line = parseAdminLine("  set loss 0.1 \n");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->verb, "set");
    EXPECT_EQ(line->rest, "loss 0.1");
    EXPECT_FALSE(parseAdminLine("   "));
    EXPECT_FALSE(parseAdminLine("# comment"));
}

TEST(Recording, NamesCannotLeaveTheFolder) {
    struct Case {
        std::string name, stem;
    };
    const Case cases[] = {
        {"my_test_run", "my_test_run"}, {"../../etc/passwd", "_.._etc_passwd"},
        {"...", "recording"},           {"", "recording"},
        {"a b\xc3\xa9", "a_b__"},       {std::string(300, 'x'), std::string(100, 'x')},
    };
    // Slashes, spaces and non-ASCII bytes each become an underscore and leading dots are dropped,
    // so "../../etc/passwd" gives "_.._etc_passwd". A name with nothing left becomes "recording",
    // and 300 characters are cut to 100.
    for (const Case& c : cases) EXPECT_EQ(safeRecordingStem(c.name), c.stem) << c.name;
}

TEST(Recording, WavFileIsCompleteAfterEveryAppendAndNeverOverwritten) {
    auto dir = std::filesystem::temp_directory_path() / "refserver-wav-test";
    // The folder name is fixed, so a take.wav left by an aborted run would shift the names
    // expected below.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    WavWriter a, b;
    ASSERT_TRUE(a.open(dir.string(), "take", 8000));
    ASSERT_TRUE(b.open(dir.string(), "take", 8000));
    EXPECT_EQ(a.path(), (dir / "take.wav").string());
    EXPECT_EQ(b.path(), (dir / "take-2.wav").string());
    ASSERT_TRUE(a.append({1, -2, 3}));
    ASSERT_TRUE(a.append({4}));

    std::ifstream in(a.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), 44u + 8u);
    EXPECT_EQ(bytes.substr(0, 44), wavHeader(8000, 8));
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The sample -2 is 0xfffe, stored low byte first as fe ff. The explicit length is needed
    // because the expected bytes include zeros.
    EXPECT_EQ(bytes.substr(44), std::string("\x01\x00\xfe\xff\x03\x00\x04\x00", 8));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace hush::refserver
