/*
 * Checks how a comma-separated server list is parsed and how two containers keep track of
 * connections. The parser test runs a table of inputs and compares both results in order, the
 * accepted entries and the problems. The container tests follow one list and one ID map through a
 * sequence of changes, so each expectation depends on the calls before it.
 */
#include "core/network/server_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hush {
namespace {

TEST(ServerListText, KeepsValidEntriesAndReportsTheRest) {
    struct Case {
        std::string text;
        std::vector<ServerListEntry> entries;
        // The flag is true when the item is not of the form name:port, and the text is then the
        // whole item; it is false for a bad port, and the text is then the port alone. So "a:1:2"
        // is reported whole, but "a:80" as "80", since 1024 to 65535 is the range kept here.
        std::vector<ServerListProblem> problems;
    };
    const std::vector<Case> cases = {
        {"alpha:5000, beta:6000", {{"alpha", 5000}, {"beta", 6000}}, {}},
        {"\"alpha:5000,beta:6000\"", {{"alpha", 5000}, {"beta", 6000}}, {}},
        {"a:80,b:65536,c:1024,d:65535",
         {{"c", 1024}, {"d", 65535}},
         {{false, "80"}, {false, "65536"}}},
        {"a:50x0,b:,c:-2000,d:2000",
         {{"d", 2000}},
         {{false, "50x0"}, {false, ""}, {false, "-2000"}}},
        {"alpha,a:1:2,b:5000,", {{"b", 5000}}, {{true, "alpha"}, {true, "a:1:2"}, {true, ""}}},
        {"", {}, {{true, ""}}},
        {"127.0.0.1:5000", {{"127.0.0.1", 5000}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = parseServerList(c.text);
        EXPECT_EQ(p.entries, c.entries);
        EXPECT_EQ(p.problems, c.problems);
    }
}

TEST(ServerListContainers, AppendOnlyListAndClientIdMap) {
    ServerList list;
    // Made-up addresses serve as identities, so nothing called here may dereference them.
    auto* a = reinterpret_cast<ServerHandler*>(0x10);
    auto* b = reinterpret_cast<ServerHandler*>(0x20);
    list.append(a);
    std::vector<ServerHandler*> seen;
    for (ServerHandler* s : list) {
        seen.push_back(s);
        if (seen.size() == 1) list.append(b);  // an append during a walk is not seen by it
    }
    EXPECT_EQ(seen, std::vector<ServerHandler*>{a});
    EXPECT_EQ(list.snapshot(), (std::vector<ServerHandler*>{a, b}));

    ClientIdMap ids;
    EXPECT_TRUE(ids.set("AB1", a));
    EXPECT_TRUE(ids.set("AB12", b));
    EXPECT_EQ(ids.find("AB1"), a);
    EXPECT_EQ(ids.find("AB12"), b);
    EXPECT_TRUE(ids.set("AB1", b));  // re-pointed, not added; b's own old ID leaves
    EXPECT_EQ(ids.find("AB1"), b);
    EXPECT_FALSE(ids.contains("AB12"));
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_FALSE(ids.contains("AB2"));
    EXPECT_FALSE(ids.contains(""));
    // Seven characters are refused, while the four of "AB12" were accepted.
    EXPECT_FALSE(ids.set("TOOLONG", a));
}

// Every login of a run gets a new ID; the map keeps the one each connection holds now, so a
// flapping server's thousands of logins neither fill it nor stop the newest from being found.
TEST(ServerListContainers, ClientIdMapHoldsOnlyTheIdsConnectionsHoldNow) {
    ClientIdMap ids;
    auto* a = reinterpret_cast<ServerHandler*>(0x10);
    auto* b = reinterpret_cast<ServerHandler*>(0x20);
    // Writes n in base 36, lowest digit first: 1 gives "A100" and 37 gives "A110". Three digits
    // give 46656 different IDs, so 10000 logins repeat none.
    auto idOf = [](int n) {
        const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::string id = "A";
        for (int i = 0; i < 3; ++i, n /= 36) id += digits[n % 36];
        return id;
    };
    constexpr int kLogins = 10000;
    // Odd logins go to a and even ones to b, so a ends with 9999 and b with 9998; 9997 was a's
    // previous ID and must be gone.
    for (int i = 0; i < kLogins; ++i) ASSERT_TRUE(ids.set(idOf(i), i % 2 ? a : b)) << i;
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids.find(idOf(kLogins - 1)), a);
    EXPECT_EQ(ids.find(idOf(kLogins - 2)), b);
    EXPECT_EQ(ids.find(idOf(0)), nullptr);
    EXPECT_EQ(ids.find(idOf(kLogins - 3)), nullptr);

    ids.erase(a);  // a removed server
    EXPECT_EQ(ids.find(idOf(kLogins - 1)), nullptr);
    EXPECT_EQ(ids.find(idOf(kLogins - 2)), b);
    EXPECT_EQ(ids.size(), 1u);
    // An ID that was displaced earlier can be set again, also for a connection that was erased.
    EXPECT_TRUE(ids.set(idOf(1), a));
    EXPECT_EQ(ids.find(idOf(1)), a);
}

}  // namespace
}  // namespace hush
