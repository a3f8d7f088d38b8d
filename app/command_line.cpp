#include "app/command_line.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include <CLI/CLI.hpp>

namespace hush {

namespace {

// An option default taken from the configuration: whole numbers may be stored as numbers or as
// digit strings; anything else is refused with a clear message.
bool configInt(const ConfigDict& conf, const char* key, int& out, std::string& error) {
    if (!conf.contains(key)) return true;
    const auto& v = conf[key];
    if (v.is_number_integer()) {
        out = v.get<int>();
        return true;
    }
    if (v.is_number_float() && v.get<double>() == static_cast<int>(v.get<double>())) {
        out = static_cast<int>(v.get<double>());
        return true;
    }
    if (v.is_string()) {
        try {
            std::size_t used = 0;
            const std::string s = v.get<std::string>();
            out = std::stoi(s, &used);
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

constexpr const char* kPasswordOption = "--password";
constexpr const char* kPasswordFromInput = "-";

// Keeps a typed password off the screen while it is read from a terminal.
class EchoOff {
  public:
    explicit EchoOff(bool terminal) : active_(terminal && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
        if (!active_) return;
        termios quiet = saved_;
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
    termios saved_{};
    bool active_;
};

// One line without its line end ("\n" or "\r\n"); empty at the end of the input.
std::string readPasswordLine(std::istream& input) {
    EchoOff echoOff(&input == &std::cin && ::isatty(STDIN_FILENO));
    std::string line;
    std::getline(input, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

ParseResult parse_command_line(const std::vector<std::string>& argv, const ConfigDict& conf,
                               RunContext& args, std::istream& passwordInput) {
    ParseResult result;
    std::string error;
    if (!configText(conf, "username", args.username, error) ||
        !configInt(conf, "input_type", args.input_type, error) ||
        !configInt(conf, "input_device", args.input_device, error) ||
        !configInt(conf, "output_device", args.output_device, error) ||
        !configInt(conf, "max_buffer", args.max_buffer, error)) {
        result.exitCode = kUsageExitStatus;
        result.output = error + "\n";
        return result;
    }

    CLI::App app{"greetings", argv.empty() ? "hushdesk" : argv[0]};
    app.failure_message(CLI::FailureMessage::help);
    // An option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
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
    app.footer(std::string("The password: --password - reads it from standard input (one line);\n"
                           "without --password it comes from the environment variable ") +
               kPasswordVariable +
               ".\nBoth keep it out of the process list, where --password TEXT shows until "
               "start-up\noverwrites it.");

    std::vector<std::string> rest(argv.rbegin(), argv.rend());
    if (!rest.empty()) rest.pop_back();  // the program name
    try {
        app.parse(rest);
    } catch (const CLI::CallForHelp& e) {
        std::ostringstream out, err;
        result.exitCode = app.exit(e, out, err);
        result.output = out.str() + err.str();
        return result;
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        app.exit(e, out, err);
        result.exitCode = kUsageExitStatus;
        result.output = out.str() + err.str();
        return result;
    }
    if (app.count(kPasswordOption) == 0) {
        if (const char* fromEnvironment = std::getenv(kPasswordVariable))
            args.password = fromEnvironment;
    } else if (args.password == kPasswordFromInput) {
        args.password = readPasswordLine(passwordInput);
    }
    result.proceed = true;
    return result;
}

void hide_password_arguments(int argc, char** argv) {
    const std::size_t optionLength = std::strlen(kPasswordOption);
    for (int i = 1; i < argc; ++i) {
        char* value = nullptr;
        if (std::strcmp(argv[i], kPasswordOption) == 0 && i + 1 < argc)
            value = argv[++i];
        else if (std::strncmp(argv[i], kPasswordOption, optionLength) == 0 &&
                 argv[i][optionLength] == '=')
            value = argv[i] + optionLength + 1;
        if (value != nullptr) std::memset(value, 'x', std::strlen(value));
    }
}

void derive_run_context(RunContext& args, ConfigDict conf) {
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
    if (!args.PASSWORD.empty()) conf["hash"] = "";
    if (args.filter_num != -1) conf["filter_num"] = args.filter_num;

    args.SAMPLERATE = kSampleRate;
    args.SC_CHUNKSIZE = static_cast<int>(kFrameSize);
    args.SC_CHUNKTIME = static_cast<double>(args.SC_CHUNKSIZE) / args.SAMPLERATE;
    args.FRAMESIZE = static_cast<int>(kFrameSize);
    args.FRAMETIME = static_cast<double>(args.FRAMESIZE) / args.SAMPLERATE;
    args.LOOKAHEAD = kLookahead;
    args.VERSION = std::string(kVersion);
    args.NAMEANDVER = std::string(kNameAndVersionPrefix) + args.VERSION;
    args.MESSAGE_DELIMETER = std::string(kMessageDelimiter);
    args.WATERFALL_SECONDS = kWaterfallSeconds;
    args.time_between_switches = kTimeBetweenSwitches;
    args.STATUS.store(RunStatus::loading, std::memory_order_release);

    std::lock_guard<std::mutex> g(args.confDictLock);
    args.confDict = std::move(conf);
}

}  // namespace hush
