// hushline-refserver: a local server for the client's tests and demo.

#include <csignal>
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/refserver/server.h"

namespace {

// Lets the signal handler reach the server, which lives on main()'s stack. Non-null only between a
// successful start() and the end of run().
hush::refserver::RefServer* gServer = nullptr;

// Only asks for the stop: stop() writes one byte to a pipe, a call POSIX allows in a signal
// handler, and run() wakes on it and closes the sessions outside the handler.
void onSignal(int) {
    if (gServer != nullptr) gServer->stop();
}

// "name:password", or "name" with the password read from the standard input.
int addUsers(const std::string& usersPath, const std::vector<std::string>& entries, int cost) {
    using namespace hush::refserver;
    UserStore store;
    std::string error;
    // Loaded first so that the new entries join the users already in the file, which is saved
    // under the same path below.
    if (!store.load(usersPath, error)) {
        std::cerr << "refserver: " << error << std::endl;
        return 1;
    }
    for (const std::string& entry : entries) {
        std::string name = entry, password;
        // Splits at the first colon, so a password may contain more of them: "demo:a:b" gives the
        // name "demo" and the password "a:b". Without a colon, one line of standard input is taken
        // per entry, in order.
        if (auto colon = entry.find(':'); colon != std::string::npos) {
            name = entry.substr(0, colon);
            password = entry.substr(colon + 1);
        } else if (!std::getline(std::cin, password)) {
            std::cerr << "refserver: no password for " << name << " on standard input" << std::endl;
            return 1;
        }
        // The length limit is the one handleLoginName() applies, so a longer name could never log
        // in.
        if (name.empty() || name.size() > kMaxUsernameLength || password.empty()) {
            std::cerr << "refserver: --add-user needs a name and a non-empty password" << std::endl;
            return 1;
        }
        std::string hash = bcryptHash(password, cost);
        if (hash.empty()) {
            std::cerr << "refserver: bcrypt failed" << std::endl;
            return 1;
        }
        store.set(name, hash);
        std::cout << "refserver: user " << name << " stored in " << usersPath << std::endl;
    }
    // The file is written once, after the loop, so an entry that fails above returns with the file
    // unchanged.
    if (!store.save(usersPath, error)) {
        std::cerr << "refserver: " << error << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace hush::refserver;
    ServerOptions o;
    // An alias into o.faults: the fault options below write straight into the structure that the
    // server gets.
    Faults& f = o.faults;
    std::vector<std::string> addUser;
    int cost = kDefaultBcryptCost;
    bool refuse = false;
    bool noAdmin = false;

    CLI::App app{
        "Hushline reference server: login, models, audio filtering and faults, on loopback"};
    app.add_option("--address", o.address, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", o.port, "TCP and UDP port (0: any free one, printed at start)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--users", o.usersPath, "JSON user file: name -> bcrypt hash")
        ->capture_default_str();
    app.add_option("--add-user", addUser,
                   "store name:password (or name, password on stdin) in the user file and exit");
    app.add_option("--cost", cost, "bcrypt cost for --add-user")
        ->capture_default_str()
        ->check(CLI::Range(4, 31));
    app.add_option("--log", o.logPath, "write every received message as JSON lines here");
    app.add_option("--record-dir", o.recordDir, "folder for recordings")->capture_default_str();
    app.add_option("--default-model", o.defaultModel, "model of a new connection")
        ->capture_default_str()
        ->check(CLI::Range(0, 3));
    app.add_flag("--silence-model", o.silenceModel, "also offer model 3, which returns silence");
    app.add_option("--message", o.message, "\"message \" text sent after login");
    app.add_option("--popup", o.popup, "\"popup   \" text sent after login");
    app.add_option("--util", f.util, "utilisation reported (fraction)")->capture_default_str();
    app.add_flag("--no-admin", noAdmin, "do not read admin lines from standard input");
    app.add_option("--seed", o.seed, "seed of the fault randomness (0: random)");
    app.add_option("--delay-ms", f.delayMs, "added delay of every datagram sent");
    app.add_option("--jitter-ms", f.jitterMs, "plus up to this much random delay");
    app.add_option("--loss", f.lossRate, "share of datagrams dropped")->check(CLI::Range(0.0, 1.0));
    app.add_option("--reorder", f.reorderRate, "share of datagrams held back")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--duplicate", f.duplicateRate, "share of datagrams sent twice")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--corrupt", f.corruptRate, "share of answers followed by a corrupt datagram")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--junk-bytes", f.junkBytes,
                   "follow every answer with a datagram of this many bytes of binary junk: a whole "
                   "message without the delimiter, different each time")
        ->check(CLI::Range(0.0, 60000.0));
    app.add_option("--udp-stop-after", f.udpStopAfter,
                   "stop answering UDP this many s after start");
    app.add_option("--tcp-close-after", f.tcpCloseAfter,
                   "close each control connection this many s after it was accepted");
    app.add_option("--switch-after", f.switchAfter, "send \"switch  \" this many s after login");
    app.add_flag("--refuse-logins", refuse, "answer every login with \"htuaerr \"");
    app.add_option("--refuse-reason", f.refuseReason, "the reason given to refused logins")
        ->capture_default_str();
    app.add_flag("--malformed", f.malformed, "send malformed control messages after each login");
    // This macro returns from main() with CLI11's exit code on a bad option or on --help, so
    // nothing below runs then.
    CLI11_PARSE(app, argc, argv);

    // Adding users ends the program here, before a socket is opened.
    if (!addUser.empty()) return addUsers(o.usersPath, addUser, cost);
    f.refuseLogins = refuse;
    o.adminStdin = !noAdmin;

    // The server takes its options by value, so changes to o or f after this line would not reach
    // it.
    RefServer server(o);
    std::string error;
    if (!server.start(error)) {
        std::cerr << "refserver: " << error << std::endl;
        return 1;
    }
    // Set before the handlers are installed, so the first signal they catch finds the server.
    gServer = &server;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Socket sends already pass MSG_NOSIGNAL; this covers standard output, where a reply to a
    // closed pipe would otherwise end the process.
    std::signal(SIGPIPE, SIG_IGN);
    int status = server.run();
    // Cleared while the server still exists, because the handlers stay installed when it is
    // destroyed at the end of main().
    gServer = nullptr;
    return status;
}
