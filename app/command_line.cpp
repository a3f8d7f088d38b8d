/*
 * Turns the program's arguments, the configuration and the environment into a filled RunContext.
 * parseCommandLine writes configuration values into the option fields first and then lets the
 * parser overwrite them, so an option given on the command line wins; printing its output and
 * ending the program are left to the caller. asksForVersion runs the same parser on a throwaway
 * context. deriveRunContext belongs after a parse that said to proceed, because it copies the
 * option fields into the run fields. hidePasswordArguments works on the raw argv alone.
 */
#include "app/command_line.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include <CLI/CLI.hpp>

#include "app/config.h"

namespace hush {

namespace {

// An option default taken from the configuration: whole numbers may be stored as numbers or as
// digit strings; anything else is refused with a clear message.
bool configInt(const ConfigDict& conf, const char* key, int& out, std::string& error) {
    // An absent key is no error: out keeps the value it had, which then serves as the default.
    if (!conf.contains(key)) return true;
    const auto& v = conf[key];
    if (v.is_number_integer()) {
        out = v.get<int>();
        return true;
    }
    // A float passes only when it has no fraction: 3.0 becomes 3, while 3.5 falls through to the
    // error.
    if (v.is_number_float() && v.get<double>() == static_cast<int>(v.get<double>())) {
        out = static_cast<int>(v.get<double>());
        return true;
    }
    if (v.is_string()) {
        try {
            std::size_t used = 0;
            const std::string s = v.get<std::string>();
            out = std::stoi(s, &used);
            // stoi stops at the first character it cannot use, so the whole string must be
            // consumed: "12" passes, while "12ms" gives used 2 against size 4. By then out is
            // already overwritten, so ignore it after a false.
            if (used == s.size()) return true;
        } catch (const std::exception&) {
        }
    }
    error = std::string("configuration: ") + key + " must be a whole number, not " + v.dump();
    return false;
}

bool configText(const ConfigDict& conf, const char* key, std::string& out, std::string& error) {
    if (!conf.contains(key)) return true;
    const auto& v = conf[key];
    if (v.is_string()) {
        out = v.get<std::string>();
        return true;
    }
    error = std::string("configuration: ") + key + " must be text, not " + v.dump();
    return false;
}

// Must match the name registered in parseCommandLine, since app.count throws for an option it does
// not know.
constexpr const char* kPasswordOption = "--password";
constexpr const char* kPasswordFromInput = "-";

// Keeps a typed password off the screen while it is read from a terminal.
class EchoOff {
  public:
    explicit EchoOff(bool terminal) : active_(terminal && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
        if (!active_) return;
        termios quiet = saved_;
        // Only echo goes off; line editing still works. TCSAFLUSH also discards anything typed
        // before the prompt.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::cerr << "password: " << std::flush;
    }
    ~EchoOff() {
        if (!active_) return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        std::cerr << std::endl;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    // Must stay declared before active_: members are initialised in this order, and active_'s
    // initialiser fills saved_ through tcgetattr. The other way round, the {} would wipe the
    // settings just read.
    termios saved_{};
    bool active_;
};

// One line without its line end ("\n" or "\r\n"); empty at the end of the input.
std::string readPasswordLine(std::istream& input) {
    // Compares addresses, so only the real standard input can prompt; another stream or a pipe is
    // read silently.
    EchoOff echoOff(&input == &std::cin && ::isatty(STDIN_FILENO));
    std::string line;
    std::getline(input, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Where and how the history is kept in files; the configuration's keys give the defaults.
void addHistoryFileOptions(CLI::App& app, HistoryFileSettings& s) {
    app.add_option("--save-dir", s.folder,
                   "folder for saved history and automatic recordings (default: the working "
                   "folder)")
        ->check(CLI::ExistingDirectory);
    // The callback runs only when the option is given, so a configured choice survives otherwise.
    // IsMember has already limited v to the two names, so anything but "both" means heard.
    app.add_option_function<std::string>(
           "--save-channels",
           [&s](const std::string& v) { s.bothChannels = v == kSaveChannelsBoth; },
           "heard: one channel as heard (the blend); both: left original, right filtered")
        ->check(CLI::IsMember({kSaveChannelsHeard, kSaveChannelsBoth}));
    app.add_option_function<double>(
           "--auto-record-db",
           [&s](double db) {
               s.autoRecord = true;
               s.thresholdDb = db;
           },
           "record by itself while the received original audio is at or above this level "
           "(dBFS, e.g. -35)")
        ->check(CLI::Range(kMinThresholdDb, 0.0));
    app.add_option("--auto-record-hang", s.hangSeconds,
                   "seconds below the level that end an automatic recording (default 2)")
        ->check(CLI::Range(kFrameTime, kMaxHangSeconds));
    app.add_option("--auto-record-preroll", s.prerollSeconds,
                   "seconds kept from before the signal began (default 1, at most 10)")
        ->check(CLI::Range(0.0, kMaxPrerollSeconds));
}

}  // namespace

ParseResult parseCommandLine(const std::vector<std::string>& argv, const ConfigDict& conf,
                             RunContext& args, std::istream& passwordInput) {
    ParseResult result;
    std::string error;
    // The chain stops at the first bad value, and that value is refused even if an option would
    // have replaced it.
    if (!configText(conf, kUsernameKey, args.username, error) ||
        !configInt(conf, kInputTypeKey, args.input_type, error) ||
        !configInt(conf, kInputDeviceKey, args.input_device, error) ||
        !configInt(conf, kOutputDeviceKey, args.output_device, error) ||
        !configInt(conf, kMaxBufferKey, args.max_buffer, error) ||
        !readHistoryFileSettings(conf, args.historyFileSettings, error)) {
        result.exitCode = kUsageExitStatus;
        result.output = error + "\n";
        return result;
    }

    CLI::App app{"greetings", argv.empty() ? "hushdesk" : argv[0]};
    app.failure_message(CLI::FailureMessage::help);
    // An option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Options take the policy above when they are created, so they must be added after it is set.
    app.add_option("--username", args.username, "login name");
    app.add_option("--password", args.password, "login password");
    app.add_option("--input_type", args.input_type, "windows sound api number");
    app.add_option("--input_device", args.input_device, "soundcard input device number");
    app.add_option("--output_device", args.output_device, "soundcard output device number");
    app.add_option("--recording_name", args.recording_name,
                   "start a recording with this description at startup");
    app.add_option("--recording_minutes", args.recording_minutes,
                   "duration of recording.  used with --recording_name");
    app.add_option("--filter_num", args.filter_num,
                   "number of neural net filter to use at startup");
    // The field works opposite to its name: deriveRunContext copies it into FEED_ON, so false
    // means the feed starts off.
    app.add_flag_callback(
        "--nosend", [&args] { args.nosend = false; },
        "do not send signal to the server at startup");
    app.add_option("--servers", args.servers, "comma seperated list of servers");
    app.add_option("--udpsrcport", args.udpsrcport, "port number. -1=auto");
    app.add_option("--max_buffer", args.max_buffer,
                   "maximum time in ms to buffer before dropping audio");
    app.add_option("--frame_buffers", args.frame_buffers, "number of audio frame buffers");
    app.add_flag("--disable_graph", args.disable_graph, "disable the main graph");
    app.add_flag("--debug_loss", args.debug_loss, "debug lost/dropped audio");
    app.add_option("--delay_seconds", args.delay_seconds,
                   "number seconds in mute or bp before standby");
    addHistoryFileOptions(app, args.historyFileSettings);
    app.add_flag("--debug_audio", args.debug_audio,
                 "show the sound libraries' own messages in the log window");
    app.add_flag("--list-devices", args.list_devices,
                 "print the sound systems and devices with their numbers, and exit");
    app.set_version_flag(kVersionOption, versionLine(), "print the version and exit");
    app.footer(std::string("The password: --password - reads it from standard input (one line);\n"
                           "without --password it comes from the environment variable ") +
               kPasswordVariable +
               ".\nBoth keep it out of the process list, where --password TEXT shows until "
               "start-up\noverwrites it.");

    // CLI11 takes a vector of arguments last first. {"hushdesk", "--username", "bob"} becomes
    // {"bob", "--username", "hushdesk"}, so the program name ends up at the back, where pop_back
    // removes it.
    std::vector<std::string> rest(argv.rbegin(), argv.rend());
    if (!rest.empty()) rest.pop_back();  // the program name
    // CallForVersion and CallForHelp derive from ParseError, so their handlers must come before
    // the general one.
    try {
        app.parse(rest);
    } catch (const CLI::CallForVersion&) {
        result.output = versionLine() + "\n";
        return result;
    } catch (const CLI::CallForHelp& e) {
        std::ostringstream out, err;
        result.exitCode = app.exit(e, out, err);
        result.output = out.str() + err.str();
        return result;
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        app.exit(e, out, err);
        // exit was called for its text only; its own code, which varies by error, is dropped.
        result.exitCode = kUsageExitStatus;
        result.output = out.str() + err.str();
        return result;
    }
    // Tests whether the option was given, not whether the password is empty, so the environment
    // counts only without --password.
    if (app.count(kPasswordOption) == 0) {
        if (const char* fromEnvironment = std::getenv(kPasswordVariable))
            args.password = fromEnvironment;
    } else if (args.password == kPasswordFromInput) {
        args.password = readPasswordLine(passwordInput);
    }
    result.proceed = true;
    return result;
}

std::string versionLine() {
    return std::string(kNameAndVersionPrefix) + std::string(kVersion);
}

bool asksForVersion(const std::vector<std::string>& argv) {
    // The parser decides, so "--version" as the value of another option is not taken for it.
    // The version stops the parse before any password is read.
    RunContext scratch;
    // Takes the place of standard input, so that a trial parse of "--password -" does not use up
    // the line the real parse needs.
    std::istringstream noInput;
    const ParseResult r = parseCommandLine(argv, ConfigDict::object(), scratch, noInput);
    // --help also stops with exit code 0, so the text decides.
    return !r.proceed && r.exitCode == 0 && r.output == versionLine() + "\n";
}

void hidePasswordArguments(int argc, char** argv) {
    const std::size_t optionLength = std::strlen(kPasswordOption);
    for (int i = 1; i < argc; ++i) {
        char* value = nullptr;
        // The ++i steps past the value, so a password that itself looks like an option is not
        // examined again.
        if (std::strcmp(argv[i], kPasswordOption) == 0 && i + 1 < argc)
            value = argv[++i];
        else if (std::strncmp(argv[i], kPasswordOption, optionLength) == 0 &&
                 argv[i][optionLength] == '=')
            value = argv[i] + optionLength + 1;
        // optionLength is 10, so for "--password=abc" the value starts at index 11 and becomes
        // "xxx". strlen stops before the terminating zero, which must survive.
        if (value != nullptr) std::memset(value, 'x', std::strlen(value));
    }
}

void deriveRunContext(RunContext& args, ConfigDict conf) {
    args.UDP_SRC_PORT = args.udpsrcport;
    args.USERNAME = args.username;
    args.PASSWORD = args.password;
    args.RECORDING_MINUTES = args.recording_minutes;
    args.FEED_ON = args.nosend;
    args.FEED_ON_DIGIT = args.FEED_ON ? 1 : 0;
    args.MAX_BUFFER_IN_MS = args.max_buffer;
    args.FRAME_BUFFERS = args.frame_buffers;
    args.MAX_CONSEC_SILENCE = kMaxConsecSilence;
    args.STANDBY_SECONDS = args.delay_seconds;

    // A password given now must win over a hash stored by an earlier login.
    if (!args.PASSWORD.empty()) conf[kHashKey] = "";
    if (args.filter_num != -1) conf[kFilterNumKey] = args.filter_num;

    args.SAMPLERATE = kSampleRate;
    args.SC_CHUNKSIZE = static_cast<int>(kFrameSize);
    // Without the cast this would be an integer division: 512 samples at a rate of 8000, for
    // instance, would give 0 instead of 0.064 s.
    args.SC_CHUNKTIME = static_cast<double>(args.SC_CHUNKSIZE) / args.SAMPLERATE;
    args.FRAMESIZE = static_cast<int>(kFrameSize);
    args.FRAMETIME = static_cast<double>(args.FRAMESIZE) / args.SAMPLERATE;
    args.LOOKAHEAD = kLookahead;
    args.VERSION = std::string(kVersion);
    args.NAMEANDVER = std::string(kNameAndVersionPrefix) + args.VERSION;
    args.MESSAGE_DELIMETER = std::string(kMessageDelimiter);
    args.WATERFALL_SECONDS = kWaterfallSeconds;
    args.time_between_switches = kTimeBetweenSwitches;
    // Release order lets a thread that loads this status with acquire also see the fields written
    // above.
    args.STATUS.store(RunStatus::loading, std::memory_order_release);

    configReplace(args, std::move(conf));
}

}  // namespace hush
