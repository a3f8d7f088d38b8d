/*
 * Checks the control message parsers, then what a ServerHandler does with incoming messages, all
 * without a socket. Tests hand process_tcp_input an eight-character command word, padded with
 * spaces, and its argument, or pass raw stream bytes to receiveBytes. Effects are read back from
 * the fake host, which records logs, popups, probes and saves, and from the handler's own fields
 * and queued messages. Two handlers share one host, so rules that span servers can be seen. In a
 * login, htua4 brings the challenge, tlas the salt and id the client ID, in that order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/network/control_messages.h"
#include "core/network/login_crypto.h"
#include "core/network/server_handler.h"
#include "core/network/udp_fragment.h"
#include "tests/support/fake_server_host.h"

namespace hush {
namespace {

using testing::FakeHost;

// --- pure parsers ------------------------------------------------------------------------------

TEST(ControlMessages, ModelArgument) {
    struct Case {
        std::string text;
        bool ok;
        int number;
        std::string lowpass, description;
    };
    // The first character is the filter number, the next four are the lowpass and the rest is the
    // description, so "21500Narrow" gives 2, "1500" and "Narrow". The four are counted in
    // characters, not bytes: four two-byte letters make a lowpass of eight bytes.
    const std::vector<Case> cases = {
        {"21500Narrow band CW", true, 2, "1500", "Narrow band CW"},
        {"03000", true, 0, "3000", ""},
        {"9", true, 9, "", ""},  // short: what is there
        {"112", true, 1, "12", ""},
        {"4\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9rest", true, 4, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "rest"},
        {"x1500Wide", false, 0, "", ""},  // no leading digit
        {"", false, 0, "", ""},
        {" 1500Wide", false, 0, "", ""},
    };
    for (const auto& c : cases) {
        const auto m = parseModelMessage(c.text);
        ASSERT_EQ(m.has_value(), c.ok) << c.text;
        if (!m) continue;
        EXPECT_EQ(m->number, c.number) << c.text;
        EXPECT_EQ(m->lowpass, c.lowpass) << c.text;
        EXPECT_EQ(m->description, c.description) << c.text;
    }
}

TEST(ControlMessages, UtilArgument) {
    EXPECT_EQ(parseUtil("0.42"), 0.42);
    EXPECT_EQ(parseUtil(" 0.5\n"), 0.5);
    EXPECT_EQ(parseUtil("1"), 1.0);
    EXPECT_EQ(parseUtil("+0.25"), 0.25);
    EXPECT_EQ(parseUtil("35e-2"), 0.35);
    // The whole text must be one number: "0.4x" and "0.4 0.5" begin with a valid one but are
    // refused for what follows it.
    for (const char* bad : {"", "abc", "0.4x", "++1", "0.4 0.5", "."}) {
        EXPECT_FALSE(parseUtil(bad).has_value()) << bad;
    }
}

TEST(ControlMessages, ModelsKeepArrivalOrderAndReplaceInPlace) {
    ModelDict d;
    upsertModel(d, 1, "b", "1000");
    upsertModel(d, 0, "a", "3000");
    upsertModel(d, 1, "b2", "1100");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].first, 1);
    EXPECT_EQ(d[0].second, std::make_pair(std::string("b2"), std::string("1100")));
    EXPECT_EQ(d[1].first, 0);
}

TEST(ControlMessages, ProbeMessageMatchesTheReplyPattern) {
    const std::string m = probeMessage("AB12", 31, 1765769215.125);
    EXPECT_EQ(m, "probe   AB12 31 1765769215.125");
    EXPECT_EQ(formatEpochSeconds(1765769215.0), "1765769215.0");
    // the reply pattern allows 10 to 26 digits and points
    const std::string t = formatEpochSeconds(1765769215.1234567);
    EXPECT_GE(t.size(), 10u);
    EXPECT_LE(t.size(), 26u);
    EXPECT_EQ(t.find_first_not_of("0123456789."), std::string::npos);
    EXPECT_EQ(std::stod(t), 1765769215.1234567);
}

// --- control messages on one connection, no socket --------------------------------------------

class ServerMessages : public ::testing::Test {
  protected:
    ServerMessages() { args.STATUS = RunStatus::ready; }
    ~ServerMessages() override { host.done = true; }
    // args and host are declared ahead of the handlers built from them. Members are destroyed in
    // reverse order, so both outlive alpha and beta.
    RunContext args;
    FakeHost host;
    ServerHandler alpha{args, "alpha", 5000, host, false};
    ServerHandler beta{args, "beta", 6000, host, false};
};

TEST_F(ServerMessages, OnlyTheFirstServerToSendAMessageIsShownEvenAfterItGoes) {
    // The first message makes alpha the server whose messages are shown. Beta stays silent even
    // once alpha is offline, and alpha's empty text still counts, as a lone space, because the
    // shown text is the argument with a space before it.
    alpha.process_tcp_input("message ", "hello");
    beta.process_tcp_input("message ", "from beta");
    alpha.tcpOnline = false;
    alpha.process_tcp_input("message ", "");
    beta.process_tcp_input("message ", "still not");
    EXPECT_EQ(host.messages, (std::vector<std::string>{" hello", " "}));
    EXPECT_EQ(host.countLogs("alpha : info:  hello"), 1);
    EXPECT_FALSE(host.logOpts[0].forServer);
    EXPECT_FALSE(host.logOpts[0].forUser);
}

TEST_F(ServerMessages, PopupsFromAnyServerAndOneTimePopupsFromTheLoggingServerOnly) {
    // No server has sent a message yet, so none is the logging server and this popup is dropped.
    // Alpha takes that place on the next line; then its one-time popup passes and beta's does not,
    // while a plain popup passes from beta too.
    beta.process_tcp_input("1popup  ", "nobody logs yet");
    alpha.process_tcp_input("message ", "m");
    beta.process_tcp_input("1popup  ", "beta once");
    alpha.process_tcp_input("1popup  ", "alpha once");
    beta.process_tcp_input("popup   ", "beta popup");
    EXPECT_EQ(host.popups, (std::vector<std::string>{"alpha once", "beta popup"}));
}

TEST_F(ServerMessages, UtilModelAndUnusableArguments) {
    alpha.process_tcp_input("util    ", "0.42");
    EXPECT_DOUBLE_EQ(alpha.util.load(), 0.42);
    alpha.process_tcp_input("util    ", "busy");
    EXPECT_DOUBLE_EQ(alpha.util.load(), 0.42);

    // Filter 2 arrives first and keeps position 0 when its second message replaces description and
    // lowpass. Xbroken has no leading digit and adds nothing, so four messages leave two entries.
    alpha.process_tcp_input("model   ", "21500Narrow band CW");
    alpha.process_tcp_input("model   ", "03000Wide");
    alpha.process_tcp_input("model   ", "Xbroken");
    alpha.process_tcp_input("model   ", "21400Narrower");
    const ModelDict d = alpha.modelDict.get();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].first, 2);
    EXPECT_EQ(d[0].second.first, "Narrower");
    EXPECT_EQ(d[0].second.second, "1400");
    EXPECT_EQ(d[1].first, 0);
    // The log counts filters from one: number 2 is shown as # 3.
    EXPECT_EQ(host.countLogs("alpha : AI filter # 3 description: Narrow band CW training lowpass "
                             "in Hz: 1500"),
              1);

    const std::size_t before = host.logs.size();
    alpha.process_tcp_input("popup   ", "\xff\xfe bad");  // not UTF-8: skipped with a log line
    alpha.process_tcp_input("nosuch  ", "x");             // unknown: ignored silently
    alpha.process_tcp_input("POPUP   ", "x");             // words compare exactly
    EXPECT_TRUE(host.popups.empty());
    EXPECT_EQ(host.logs.size(), before + 1);
}

// Long valid texts from a server: log lines carry a short prefix and the length, what is kept or
// shown is cut to its bound at a character boundary (a 200 kB text was held several times over).
TEST_F(ServerMessages, LongServerTextsAreCutWhereTheyAreLoggedAndKept) {
    // The loop stops at the first multiple of three that reaches 200000: 66667 characters or
    // 200001 bytes, the length the log lines must name.
    std::string longText;
    while (longText.size() < 200000) longText += "\u20ac";  // three bytes each
    alpha.process_tcp_input("message ", longText);
    alpha.process_tcp_input("popup   ", longText);
    alpha.process_tcp_input("htuaerr ", longText);
    // The five leading bytes are number and lowpass. The log names the length of the description
    // alone, so 200001 and not 200006.
    alpha.process_tcp_input("model   ", "21500" + longText);
    alpha.process_tcp_input("util    ", longText);
    ASSERT_EQ(host.logs.size(), 4u);
    for (const auto& line : host.logs) {
        EXPECT_LT(line.size(), 400u) << line.substr(0, 80);
        EXPECT_NE(line.find("(200001 bytes)"), std::string::npos) << line.substr(0, 80);
    }
    // With three-byte characters a cut at a boundary falls at most two bytes short of the bound.
    // For a bound of 100 the result must be 99 bytes: 99 + 3 is above 100, while 96 + 3 is not.
    auto cutOk = [](const std::string& text, std::size_t bound) {
        return text.size() <= bound && text.size() + 3 > bound && isValidUtf8(text);
    };
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_TRUE(cutOk(host.messages[0].substr(1), ServerHandler::kMaxServerTextBytes));
    ASSERT_EQ(host.popups.size(), 1u);
    EXPECT_TRUE(cutOk(host.popups[0], ServerHandler::kMaxServerTextBytes));
    EXPECT_TRUE(cutOk(host.loginMessage, ServerHandler::kMaxServerTextBytes));
    EXPECT_TRUE(cutOk(alpha.error.get(), ServerHandler::kMaxServerTextBytes));
    const ModelDict d = alpha.modelDict.get();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(cutOk(d[0].second.first, ServerHandler::kMaxModelDescriptionBytes));
}

TEST_F(ServerMessages, EndlessMessageClosesTheConnection) {
    alpha.tcpOnline = true;
    alpha.receiveBytes("popup   a-|!|-");
    // The complete popup has already left the buffer, so the count starts from zero here. This
    // fills it to 1048576 bytes, and the single y makes the 1048577 named in the log.
    alpha.receiveBytes(std::string(ServerHandler::kMaxPendingBytes, 'x'));
    EXPECT_TRUE(alpha.tcpOnline.load());  // at the limit: still waiting for the delimiter
    alpha.receiveBytes("y");
    EXPECT_FALSE(alpha.tcpOnline.load());
    EXPECT_TRUE(alpha.tcpBuffer.empty());
    EXPECT_EQ(host.popups, std::vector<std::string>{"a"});
    EXPECT_EQ(host.countLogsContaining("close TCP connection: handle tcp input: error: "
                                       "exception: no delimiter in 1048577 bytes"),
              1);
}

TEST_F(ServerMessages, SwitchMovesTheLastSelectionBackByUpToThirtySeconds) {
    for (int i = 0; i < 200; ++i) {
        alpha.process_tcp_input("switch  ", "");
        // The offset is counted from 1800 seconds before the clock and must be a whole number from
        // 1 to 30. With the clock at 2000, lastSelection lands between 201 and 230, which is 1770
        // to 1799 seconds back.
        const double offset = host.lastSelection.load() - (host.clock.load() - 1800);
        ASSERT_GE(offset, 1.0);
        ASSERT_LE(offset, 30.0);
        ASSERT_EQ(offset, static_cast<int>(offset));
    }
    EXPECT_EQ(host.countLogs("alpha : process tcp: info: server switch triggered by server"), 200);
}

TEST_F(ServerMessages, SubscriptionFollowsTheChosenStream) {
    struct Case {
        bool myFeed;
        std::string clientId, entry;
        std::vector<std::string> queued;
    };
    // readstop comes first in each case. A readfilt follows only when there is an ID to name: the
    // handler's own client ID with myFeed set, whatever the entry says, otherwise the entry
    // trimmed and in upper case, so " ab1 " becomes AB1.
    const std::vector<Case> cases = {
        {true, "", "XYZ", {"readstop-|!|-"}},
        {true, "AB12", " zz9 ", {"readstop-|!|-", "readfiltAB12-|!|-"}},
        {false, "AB12", " ab1 ", {"readstop-|!|-", "readfiltAB1-|!|-"}},
        {false, "AB12", "  ", {"readstop-|!|-"}},
    };
    for (const auto& c : cases) {
        ServerHandler s(args, "gamma", 7000, host, false);
        host.myFeed = c.myFeed;
        host.streamId = c.entry;
        s.clientId.set(c.clientId);
        s.sync_subscription_state();
        EXPECT_EQ(s.queuedMessages(), c.queued) << c.myFeed << " '" << c.entry << "'";
    }
}

TEST_F(ServerMessages, ProbeRepliesAreCountedOncePerNumber) {
    struct Reply {
        long long no;
        double sentAgo;
    };
    host.clock = 2000.0;
    // Traced through: 1 counts, its repeat does not, then 3 and 2 count, and the second 2 is
    // dropped along with its 9 seconds. That leaves three replies, a sum of 0.05 + 0.2 + 0.1 =
    // 0.35 and a maximum of 0.2.
    for (const Reply r :
         {Reply{1, 0.05}, Reply{1, 0.05}, Reply{3, 0.2}, Reply{2, 0.1}, Reply{2, 9}}) {
        alpha.handle_inbound_probe(r.no, host.clock - r.sentAgo);
    }
    const ProbeStats s = alpha.probeStats();
    EXPECT_EQ(s.probeReceived, 3);
    EXPECT_EQ(s.lastProbeNo, 2);  // the older reply moved it back
    // probeLatency is a running sum, so a mean needs dividing by probeReceived.
    EXPECT_NEAR(s.probeLatency, 0.35, 1e-9);
    EXPECT_NEAR(s.probeMax, 0.2, 1e-9);
}

TEST_F(ServerMessages, ProbesStartAtLoginAndSlowDownAfterTheThirtieth) {
    // Set as if a probe had just gone out at the fast rate. The half second stepped through below
    // spans several intervals of 0.08 s, so only the missing client ID holds the probes back.
    alpha.last_probe_time = host.clock;
    alpha.probe_interval = ServerHandler::kFastProbeInterval;
    for (int i = 0; i < 50; ++i) {
        host.clock = host.clock + 0.01;
        alpha.sendProbeIfDue();
    }
    EXPECT_TRUE(host.probes.empty());  // no client ID, no probes

    alpha.process_tcp_input("id      ", "AB12");
    const double start = host.clock;
    for (int i = 0; i < 600; ++i) {  // 6 s in steps of 10 ms
        host.clock = start + 0.01 * (i + 1);
        alpha.sendProbeIfDue();
    }
    ASSERT_GE(host.probes.size(), 33u);
    EXPECT_EQ(host.probes[0].second.rfind("probe   AB12 1 ", 0), 0u);
    // Probe numbers start at 1 and the vector at 0, so index 30 holds probe 31. The 0.011
    // tolerance below allows for the clock's 0.01 step plus rounding.
    EXPECT_EQ(host.probes[30].second.rfind("probe   AB12 31 ", 0), 0u);
    EXPECT_NEAR(host.probes[29].first - host.probes[28].first, 0.08, 0.011);
    EXPECT_NEAR(host.probes[30].first - host.probes[29].first, 0.08, 0.011);  // 31st still fast
    EXPECT_NEAR(host.probes[31].first - host.probes[30].first, 1.0, 0.011);   // then slow
    EXPECT_EQ(alpha.probeStats().probeCount, static_cast<long long>(host.probes.size()));
}

// --- the login exchange's steps ---------------------------------------------------------------

class LoginSteps : public ServerMessages {
  protected:
    // Cost 04 is the lowest bcrypt allows, which keeps the hashing in these tests quick.
    static constexpr const char* kSalt = "$2b$04$CCCCCCCCCCCCCCCCCCCCC.";
    std::string lastQueued() {
        auto q = alpha.queuedMessages();
        return q.empty() ? "" : q.back();
    }
    // The answer in the last "htua2   " message, checked against what the server keeps.
    bool answerMatches(const std::string& storedHash) {
        std::string m = lastQueued();
        if (m.rfind("htua2   ", 0) != 0) return false;
        // Cuts off the eight-byte command word and the five-byte delimiter, leaving the answer.
        m = m.substr(8, m.size() - 8 - 5);
        // The answer is itself a bcrypt hash, so it is verified and not compared as text. What was
        // hashed is the hex SHA-256 of the challenge followed by the stored hash; "chal" is fixed
        // here, so a test using this must send that challenge.
        return bcryptMatches(sha256Hex("chal" + storedHash), m);
    }
};

TEST_F(LoginSteps, ChallengeAnsweredOnlyWithUserAndSecret) {
    struct Case {
        std::string user, pass, hash;
        bool answered;
    };
    // An answer needs a user plus either a password that is more than spaces or a saved hash.
    // Without them the challenge is still kept, but nothing is queued and triggerLogin is raised
    // instead.
    const std::vector<Case> cases = {
        {"K1ABC", "pw", "", true},   {"K1ABC", "", "$2b$04$x", true}, {"", "pw", "$2b$04$x", false},
        {"K1ABC", "   ", "", false}, {"K1ABC", "", "", false},
    };
    for (const auto& c : cases) {
        ServerHandler s(args, "gamma", 7000, host, false);
        host.user = c.user;
        host.pass = c.pass;
        host.hash = c.hash;
        s.process_tcp_input("htua4   ", "chal");
        EXPECT_EQ(s.challenge, "chal");
        EXPECT_EQ(s.triggerLogin.load(), !c.answered) << c.user << "/" << c.pass << "/" << c.hash;
        const auto q = s.queuedMessages();
        EXPECT_EQ(q, c.answered ? std::vector<std::string>{"loginame" + c.user + "-|!|-"}
                                : std::vector<std::string>{});
    }
}

TEST_F(LoginSteps, SavedHashStandsInForThePasswordUntilALoginError) {
    // Both hashes use the same salt but different passwords, so the value in saltedPwHash tells
    // which source was used.
    const std::string typed = *bcryptHash("typed", kSalt);
    const std::string saved = *bcryptHash("old", kSalt);
    host.user = "K1ABC";
    host.pass = "  typed ";
    host.hash = saved;
    alpha.process_tcp_input("htua4   ", "chal");
    alpha.process_tcp_input("tlas    ", kSalt);
    EXPECT_EQ(alpha.saltedPwHash, saved);
    EXPECT_TRUE(answerMatches(saved));

    alpha.process_tcp_input("htuaerr ", "bad password");
    EXPECT_TRUE(alpha.triggerErrorLogin.load());
    EXPECT_EQ(alpha.error.get(), "bad password");
    EXPECT_EQ(host.loginMessage, "bad password");
    EXPECT_EQ(host.countLogs("alpha : process tcp: warning: received login error: bad password"),
              1);

    host.hash.clear();  // as the selection loop does on a login error
    alpha.process_tcp_input("tlas    ", kSalt);
    EXPECT_EQ(alpha.saltedPwHash, typed);  // the trimmed typed password
    EXPECT_TRUE(answerMatches(typed));
    for (const auto& line : host.logs) {
        EXPECT_EQ(line.find(typed), std::string::npos) << line;
        EXPECT_EQ(line.find("typed"), std::string::npos) << line;
    }
}

TEST_F(LoginSteps, InvalidSaltSendsNothing) {
    // No user is set here, so the challenge queues no loginame and the queue must still be empty
    // after the salt.
    host.pass = "pw";
    alpha.process_tcp_input("htua4   ", "chal");
    alpha.process_tcp_input("tlas    ", "not a salt");
    EXPECT_TRUE(alpha.queuedMessages().empty());
    EXPECT_EQ(host.countLogsContaining("invalid salt"), 1);
}

TEST_F(LoginSteps, SaltTooCostlyIsRefused) {
    host.pass = "pw";
    alpha.process_tcp_input("htua4   ", "chal");
    // The two digits after $2b$ are the cost, a power of two: 31 means 2^31 rounds, 134217728
    // times the work of kSalt's 04. The refusal therefore has to come before any hashing.
    alpha.process_tcp_input("tlas    ", "$2b$31$CCCCCCCCCCCCCCCCCCCCC.");  // would run for days
    EXPECT_TRUE(alpha.queuedMessages().empty());
    EXPECT_EQ(host.countLogs("alpha : process tcp: warning: server salt cost too high: 31"), 1);
}

TEST_F(LoginSteps, OnlyTheFirstLoginOfTheRunSavesAndEveryLoginSubscribes) {
    host.user = "K1ABC";
    alpha.saltedPwHash = "$2b$04$hashA";
    alpha.process_tcp_input("id      ", "AB12");
    beta.saltedPwHash = "$2b$04$hashB";
    // The save happens once for both handlers together, so hashB is not stored although this is
    // beta's first login.
    beta.process_tcp_input("id      ", "CD34");
    alpha.process_tcp_input("id      ", "EF56");  // after a reconnect
    ASSERT_EQ(host.saves.size(), 1u);
    EXPECT_EQ(host.saves[0], std::make_pair(std::string("K1ABC"), std::string("$2b$04$hashA")));
    EXPECT_EQ(alpha.clientId.get(), "EF56");
    EXPECT_EQ(host.clientIds["AB12"], &alpha);
    EXPECT_EQ(host.clientIds["CD34"], &beta);
    EXPECT_EQ(beta.queuedMessages(),
              (std::vector<std::string>{"readstop-|!|-", "readfiltCD34-|!|-"}));
    EXPECT_EQ(host.countLogs("alpha : process tcp: info: user authenticated: K1ABC"), 2);
}

}  // namespace
}  // namespace hush
