// The control connection: login exchange, models, subscriptions, recordings.

#include <charconv>

#include "tools/refserver/server.h"

namespace hush::refserver {

namespace {

// Accepts a whole decimal number and nothing else: "3" and "-1" parse, while "", " 3", "+3" and
// "3x" give nullopt, because from_chars skips no blanks and must reach the end.
std::optional<int> toInt(std::string_view s) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Words that need no login; everything else waits for "id      ".
bool allowedBeforeLogin(const std::string& cmd) {
    // Command words are compared with their padding, so "log" without its five blanks would not
    // match. "htua2   " belongs here because the client id is set only once that answer is
    // accepted.
    return cmd == "version " || cmd == "bandpass" || cmd == "loginame" || cmd == "htua2   " ||
           cmd == "log     ";
}

}  // namespace

void RefServer::sendTcp(Session& s, std::string_view cmd, std::string_view body) {
    if (s.closing) return;
    s.outbuf.append(cmd);
    s.outbuf.append(body);
    s.outbuf.append(kDelimiter);
    flushClient(s);
}

void RefServer::logTcp(const Session& s, const std::string& cmd, const std::string& body) {
    nlohmann::json e{{"proto", "tcp"},
                     {"peer", s.peerIp + ":" + std::to_string(s.peerPort)},
                     {"client", s.clientId},
                     {"cmd", cmd}};
    if (cmd == "savesig " || cmd == "htua2   ")
        e["bytes"] = body.size();  // audio, or a one-time login answer: only its size
    else
        e["text"] = body;
    // The log writer replaces invalid bytes, so this flag records that the client really sent
    // them. Audio bodies are exempt, as they are not text.
    if (!isValidUtf8(cmd) || (cmd != "savesig " && !isValidUtf8(body))) e["invalid_utf8"] = true;
    log_.write(std::move(e));
}

// Logs each message before the login gate, so words refused there still reach the log. A refused
// word gets no answer.
void RefServer::handleTcpMessage(Session& s, const std::string& message) {
    ++counters_.tcpMessages;
    Message m = splitMessage(message);
    logTcp(s, m.cmd, m.body);
    if (s.clientId.empty() && !allowedBeforeLogin(m.cmd)) return;

    if (m.cmd == "version ") {
        s.version = m.body;
    } else if (m.cmd == "bandpass") {
        auto code = toInt(m.body);
        if (code && *code >= 0 && *code <= 3) {
            s.bandpass = *code;
            s.filter.setBandpass(*code);
        }
        // The first "bandpass" starts the login exchange even when its code is rejected. The
        // challenge is made once per connection, so a later "bandpass" changes only the band.
        if (s.challenge.empty()) {
            s.challenge = randomChallenge();
            sendTcp(s, "htua4   ", s.challenge);
        }
    } else if (m.cmd == "loginame") {
        handleLoginName(s, m.body);
    } else if (m.cmd == "htua2   ") {
        handleLoginAnswer(s, m.body);
    } else if (m.cmd == "readstop") {
        s.subscriptions.clear();
    } else if (m.cmd == "readfilt") {
        std::string id = m.body;
        for (char& c : id)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (isValidClientId(id)) s.subscriptions.insert(id);
    } else if (m.cmd == "model   ") {
        auto n = toInt(m.body);
        auto catalogue = modelCatalogue(opt_.silenceModel);
        // The valid numbers are the positions in the catalogue: three models allow 0 to 2, and 3
        // passes only when the silence model is offered. Other values leave the model as it was.
        if (n && *n >= 0 && *n < static_cast<int>(catalogue.size())) s.filter.setModel(*n);
    } else if (m.cmd == "savefeed" || m.cmd == "savesig " || m.cmd == "savestop") {
        handleRecording(s, m.cmd, m.body);
    }
    // "log     " and unknown words: logged above, nothing more to do
}

void RefServer::handleLoginName(Session& s, const std::string& name) {
    if (s.challenge.empty() || !s.clientId.empty()) return;  // out of order
    if (name.empty() || name.size() > kMaxUsernameLength || !isValidUtf8(name)) {
        ++counters_.loginsFailed;
        sendTcp(s, "htuaerr ", "invalid user name");
        return;
    }
    s.username = name;
    auto hash = users_.hashOf(name);
    s.storedHash = hash.value_or("");
    // An unknown name gets a salt all the same, so that it looks like a wrong password.
    s.salt = hash ? saltOf(*hash) : decoySalt(name, decoySecret_);
    sendTcp(s, "tlas    ", s.salt);
}

void RefServer::handleLoginAnswer(Session& s, const std::string& answer) {
    // A non-empty salt means handleLoginName() has run since the last failure, so an answer
    // without a new "loginame" is refused here.
    if (s.salt.empty() || !s.clientId.empty()) {
        sendTcp(s, "htuaerr ", "login out of order");
        return;
    }
    bool ok = !s.storedHash.empty() && verifyLoginAnswer(s.challenge, s.storedHash, answer);
    // The refusal fault turns away correct answers too. Only those get the configured reason; a
    // wrong answer keeps the usual text, the same for unknown names and wrong passwords.
    if (!ok || faults_.refuseLogins) {
        ++counters_.loginsFailed;
        ++s.loginFailures;
        std::string reason = ok ? faults_.refuseReason : "invalid user name or password";
        log_.write({{"event", "login refused"}, {"user", s.username}, {"reason", reason}});
        sendTcp(s, "htuaerr ", reason);
        s.salt.clear();  // the next attempt starts again at "loginame"
        if (s.loginFailures >= kMaxLoginFailures) closeSession(s, "too many failed logins");
        return;
    }
    std::set<std::string> taken;
    for (auto& [id, other] : byId_) taken.insert(id);
    s.clientId = newClientId(taken);
    // A plain pointer to the object that sessions_ owns. closeSession() removes this entry before
    // reapClosed() destroys the session, and that order must stay.
    byId_[s.clientId] = &s;
    s.loginAt = nowSeconds();
    ++counters_.loginsOk;
    log_.write({{"event", "login"}, {"user", s.username}, {"client", s.clientId}});
    welcome(s);
}

// Runs once per connection, after the id is set, since both login handlers turn away a session
// that already has one.
void RefServer::welcome(Session& s) {
    sendTcp(s, "id      ", s.clientId);
    // Restarts the interval that runTimers() measures, so the next "util    " comes a full
    // kUtilInterval after the one sent here.
    s.lastUtilAt = nowSeconds();
    sendTcp(s, "util    ", std::to_string(faults_.util));
    for (const ModelInfo& model : modelCatalogue(opt_.silenceModel))
        sendTcp(s, "model   ", modelArgument(model));
    if (!opt_.message.empty()) sendTcp(s, "message ", opt_.message);
    if (!opt_.popup.empty()) sendTcp(s, "popup   ", opt_.popup);
    if (faults_.malformed) sendMalformed(s);
}

void RefServer::sendMalformed(Session& s) {
    sendTcp(s, "message ", std::string("bad \xff\xfe text \xc3", 12));
    sendTcp(s, "util    ", "not a number");
    sendTcp(s, "util    ", "");
    sendTcp(s, "model   ", "x123no digit first");
    sendTcp(s, "model   ", "");
    sendTcp(s, "popup   ", std::string("\xed\xa0\x80 surrogate", 13));
    sendTcp(s, std::string("\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", 8), "word not UTF-8");
    sendTcp(s, "bogus   ", "unknown word");
    sendTcp(s, "abc", "");  // shorter than a command word
    sendTcp(s, "", "");     // an empty message: two delimiters in a row
    log_.write({{"event", "sent malformed control messages"}, {"client", s.clientId}});
}

void RefServer::handleRecording(Session& s, const std::string& cmd, const std::string& body) {
    if (cmd == "savefeed") {
        if (s.recording.isOpen()) s.recording.close();
        std::string stem = safeRecordingStem(body);
        if (s.recording.open(opt_.recordDir, stem, kSampleRate))
            log_.write({{"event", "recording opened"},
                        {"client", s.clientId},
                        {"path", s.recording.path()}});
        else
            log_.write({{"event", "recording failed"}, {"client", s.clientId}, {"name", stem}});
    } else if (cmd == "savesig ") {
        auto samples = parseSaveSig(body);
        if (!samples) {
            ++counters_.corruptMessages;
            return;
        }
        // Samples that arrive with no open recording are parsed and then dropped.
        if (s.recording.isOpen()) s.recording.append(*samples);
    } else if (s.recording.isOpen()) {
        log_.write({{"event", "recording closed"},
                    {"client", s.clientId},
                    {"path", s.recording.path()},
                    {"samples", s.recording.samples()}});
        s.recording.close();
    }
}

}  // namespace hush::refserver
