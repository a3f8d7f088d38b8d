/*
 * Checks how arguments, the stored configuration, the environment and standard input combine into
 * a RunContext, and which text and status end start-up instead. The work has two steps: parsing
 * fills the option fields, and deriveRunContext then supplies values such as USERNAME, FEED_ON and
 * confDict, so tests that look at those call both in that order. Tests that look only at option
 * fields stop after the parse. The ConfigText tests at the end cover the reader of the
 * configuration text itself.
 */
#include "app/command_line.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config.h"

namespace hush {
namespace {

// Starts from an empty object, so the result holds the built-in defaults and nothing else; each
// call builds a new one that a test may change.
ConfigDict defaults() {
    ConfigDict d = ConfigDict::object();
    addConfigDefaults(d);
    return d;
}

// Takes argv by value so that the program name can be put in front, and callers list only the
// options. Tests that need their own standard input call parseCommandLine directly.
ParseResult parse(std::vector<std::string> argv, const ConfigDict& conf, RunContext& args) {
    argv.insert(argv.begin(), "hushdesk");
    return parseCommandLine(argv, conf, args);
}

TEST(CommandLine, DefaultsWithoutAConfigurationFile) {
    RunContext args;
    const ParseResult r = parse({}, defaults(), args);
    ASSERT_TRUE(r.proceed) << r.output;
    // The parse alone does not fill the fields checked next, so the derive step has to come first.
    deriveRunContext(args, defaults());
    EXPECT_EQ(args.USERNAME, "");
    EXPECT_EQ(args.PASSWORD, "");
    EXPECT_EQ(args.input_type, 0);
    EXPECT_EQ(args.input_device, 0);
    EXPECT_EQ(args.output_device, -1);
    EXPECT_EQ(args.MAX_BUFFER_IN_MS, 200);
    EXPECT_EQ(args.FRAME_BUFFERS, 150);
    EXPECT_EQ(args.UDP_SRC_PORT, -1);
    EXPECT_EQ(args.STANDBY_SECONDS, 900);
    EXPECT_EQ(args.RECORDING_MINUTES, "30");
    EXPECT_EQ(args.recording_name, "");
    EXPECT_EQ(args.servers, "");
    // Here -1 means that no filter was chosen on the command line; the number in use is the one in
    // confDict, checked below as 1.
    EXPECT_EQ(args.filter_num, -1);
    EXPECT_TRUE(args.FEED_ON);
    // The same switch as FEED_ON in number form: 1 while sending, 0 after --nosend.
    EXPECT_EQ(args.FEED_ON_DIGIT, 1);
    EXPECT_FALSE(args.disable_graph);
    EXPECT_FALSE(args.debug_loss);
    EXPECT_EQ(args.MAX_CONSEC_SILENCE, 6000);
    EXPECT_EQ(args.confDict["filter_num"], 1);
    // With no options given, the derived dictionary equals the configuration that went in, key for
    // key.
    EXPECT_EQ(args.confDict, defaults());
    // Parsing and deriving do not make the context ready, so readStatusFacts would still report it
    // as starting.
    EXPECT_FALSE(args.ready());
    // The constants.
    EXPECT_EQ(args.SAMPLERATE, 8000);
    // The times follow from the sizes: 400 samples at 8000 a second last 0.05 s.
    EXPECT_EQ(args.SC_CHUNKSIZE, 400);
    EXPECT_DOUBLE_EQ(args.SC_CHUNKTIME, 0.05);
    EXPECT_EQ(args.FRAMESIZE, 400);
    EXPECT_DOUBLE_EQ(args.FRAMETIME, 0.05);
    EXPECT_EQ(args.LOOKAHEAD, 240);
    EXPECT_EQ(args.VERSION, "v0.21.9.7");
    EXPECT_EQ(args.NAMEANDVER, "Hushline client - v0.21.9.7");
    EXPECT_EQ(args.MESSAGE_DELIMETER, "-|!|-");
    EXPECT_EQ(args.WATERFALL_SECONDS, 275);
    EXPECT_EQ(args.time_between_switches, 1800);
}

TEST(CommandLine, EveryOptionInBothSpellings) {
    RunContext args;
    // Mixes "--name value" with "--name=value", and gives each option a value other than its
    // default so that an ignored option shows up.
    const ParseResult r = parse({"--username",
                                 "W1AW",
                                 "--password=secret",
                                 "--input_type",
                                 "2",
                                 "--input_device=3",
                                 "--output_device",
                                 "4",
                                 "--recording_name",
                                 "noise at night",
                                 "--recording_minutes",
                                 "12.5",
                                 "--filter_num=3",
                                 "--nosend",
                                 "--servers",
                                 "a:1,b:2",
                                 "--udpsrcport",
                                 "5005",
                                 "--max_buffer=350",
                                 "--frame_buffers",
                                 "99",
                                 "--disable_graph",
                                 "--debug_loss",
                                 "--delay_seconds",
                                 "60"},
                                defaults(), args);
    ASSERT_TRUE(r.proceed) << r.output;
    deriveRunContext(args, defaults());
    EXPECT_EQ(args.USERNAME, "W1AW");
    EXPECT_EQ(args.PASSWORD, "secret");
    EXPECT_EQ(args.input_type, 2);
    EXPECT_EQ(args.input_device, 3);
    EXPECT_EQ(args.output_device, 4);
    // The spaces are inside one argument, so the name arrives whole.
    EXPECT_EQ(args.recording_name, "noise at night");
    EXPECT_EQ(args.RECORDING_MINUTES, "12.5") << "kept as text";
    // A number given on the command line replaces the stored 1 in the derived dictionary.
    EXPECT_EQ(args.confDict["filter_num"], 3);
    EXPECT_FALSE(args.FEED_ON);
    EXPECT_EQ(args.FEED_ON_DIGIT, 0);
    EXPECT_EQ(args.servers, "a:1,b:2");
    EXPECT_EQ(args.UDP_SRC_PORT, 5005);
    EXPECT_EQ(args.MAX_BUFFER_IN_MS, 350);
    EXPECT_EQ(args.FRAME_BUFFERS, 99);
    EXPECT_TRUE(args.disable_graph);
    EXPECT_TRUE(args.debug_loss);
    // The option's value arrives under another name: --delay_seconds 60 replaces the 900 of
    // STANDBY_SECONDS.
    EXPECT_EQ(args.STANDBY_SECONDS, 60);
}

TEST(CommandLine, ConfigurationSuppliesDefaultsAndTheCommandLineWins) {
    // Each value differs from the built-in default, so a result taken from the defaults instead of
    // the configuration would fail.
    ConfigDict conf = defaults();
    conf["username"] = "K1ABC";
    conf["input_type"] = 5;
    conf["input_device"] = "7";  // digits stored as text still serve
    conf["output_device"] = 8;
    conf["max_buffer"] = 400;
    RunContext fromFile;
    // Only the option fields are read below, so deriveRunContext is not needed.
    ASSERT_TRUE(parse({}, conf, fromFile).proceed);
    EXPECT_EQ(fromFile.username, "K1ABC");
    EXPECT_EQ(fromFile.input_type, 5);
    EXPECT_EQ(fromFile.input_device, 7);
    EXPECT_EQ(fromFile.output_device, 8);
    EXPECT_EQ(fromFile.max_buffer, 400);

    RunContext given;
    ASSERT_TRUE(parse({"--username", "N0CALL", "--max_buffer", "100"}, conf, given).proceed);
    EXPECT_EQ(given.username, "N0CALL");
    EXPECT_EQ(given.max_buffer, 100);
    // Overriding two options leaves the others with the configuration's values.
    EXPECT_EQ(given.input_type, 5);
}

TEST(CommandLine, PasswordClearsTheStoredHashAndFilterNumberIsCopied) {
    // The three blocks share one configuration but use a context each. The hash is emptied only in
    // the context's copy: the later blocks still find it in conf.
    ConfigDict conf = defaults();
    conf["hash"] = "$2b$12$storedhash";
    conf["filter_num"] = 4;
    {
        RunContext args;
        ASSERT_TRUE(parse({"--password", "pw"}, conf, args).proceed);
        deriveRunContext(args, conf);
        // A password on the command line puts the stored hash out of use for this run.
        EXPECT_EQ(args.confDict["hash"], "");
        EXPECT_EQ(args.confDict["filter_num"], 4) << "--filter_num -1 leaves the stored value";
    }
    {
        RunContext args;
        // An explicit -1 acts like leaving the option out, so the stored 4 survives.
        ASSERT_TRUE(parse({"--filter_num", "-1"}, conf, args).proceed);
        deriveRunContext(args, conf);
        EXPECT_EQ(args.confDict["hash"], "$2b$12$storedhash");
        EXPECT_EQ(args.confDict["filter_num"], 4);
    }
    {
        RunContext args;
        ASSERT_TRUE(parse({"--filter_num", "3", "--password", ""}, conf, args).proceed);
        deriveRunContext(args, conf);
        EXPECT_EQ(args.confDict["hash"], "$2b$12$storedhash") << "an empty password keeps it";
        // The two options work independently: the filter changes from 4 to 3 while the hash stays.
        EXPECT_EQ(args.confDict["filter_num"], 3);
    }
}

// The safe forms: "-" reads one line from standard input; without --password the environment
// gives it; --password on the command line wins over the environment.
TEST(CommandLine, PasswordFromStandardInputOrTheEnvironment) {
    struct Case {
        std::vector<std::string> argv;
        const char* input;
        const char* environment;  // null: not set
        const char* expected;
    };
    // The first rows fix how a line is read: it ends at the newline, a carriage return before that
    // is dropped, and a missing line end or empty input is accepted. The later rows fix the order
    // of the sources, with "-" also winning over the environment.
    const Case cases[] = {
        {{"--password", "-"}, "s3cret word\nnext line\n", nullptr, "s3cret word"},
        {{"--password=-"}, "s3cret\r\n", nullptr, "s3cret"},
        {{"--password", "-"}, "no line end", nullptr, "no line end"},
        {{"--password", "-"}, "", nullptr, ""},
        {{}, "unread\n", "from env", "from env"},
        {{"--password", "given"}, "", "from env", "given"},
        {{"--password", "-"}, "typed\n", "from env", "typed"},
        {{}, "", nullptr, ""},
    };
    for (const Case& c : cases) {
        // The loop's checks sit on the same lines for each row, so the trace says which row
        // failed.
        SCOPED_TRACE(testing::PrintToString(c.argv) + " env " +
                     (c.environment ? c.environment : "unset"));
        // The variable outlives a pass of the loop, so each row sets or clears it before parsing;
        // the 1 replaces an earlier value.
        if (c.environment)
            ::setenv(kPasswordVariable, c.environment, 1);
        else
            ::unsetenv(kPasswordVariable);
        std::vector<std::string> argv = c.argv;
        argv.insert(argv.begin(), "hushdesk");
        // Stands in for standard input, so the test does not wait for typing.
        std::istringstream input(c.input);
        RunContext args;
        ASSERT_TRUE(parseCommandLine(argv, defaults(), args, input).proceed);
        deriveRunContext(args, defaults());
        EXPECT_EQ(args.PASSWORD, c.expected);
    }
    ::unsetenv(kPasswordVariable);
}

// Values are masked in place with as many x characters as they had letters: "s3cret" becomes
// "xxxxxx". The rows cover both spellings, a repeated option, a user name that happens to be
// "password", and a final --password with no value behind it, where nothing may be touched.
TEST(CommandLine, PasswordValuesAreOverwrittenInArgv) {
    struct Case {
        std::vector<std::string> argv, expected;
    };
    const Case cases[] = {
        {{"hushdesk", "--password", "pw", "--username", "u"},
         {"hushdesk", "--password", "xx", "--username", "u"}},
        {{"hushdesk", "--password=s3cret", "--servers", "a:1"},
         {"hushdesk", "--password=xxxxxx", "--servers", "a:1"}},
        {{"hushdesk", "--password", "a", "--password", "bc"},
         {"hushdesk", "--password", "x", "--password", "xx"}},
        {{"hushdesk", "--username", "password", "--password"},
         {"hushdesk", "--username", "password", "--password"}},
    };
    for (const Case& c : cases) {
        // The function writes through the pointers, so it gets writable copies, and storage must
        // not be resized while argv points into it.
        std::vector<std::string> storage = c.argv;
        std::vector<char*> argv;
        for (std::string& a : storage) argv.push_back(a.data());
        hidePasswordArguments(static_cast<int>(argv.size()), argv.data());
        // Built again from the pointers up to each terminating zero, so a changed length would
        // show as well as a wrong letter.
        std::vector<std::string> after(argv.begin(), argv.end());
        EXPECT_EQ(after, c.expected);
    }
}

TEST(CommandLine, WhatDoesNotParseStopsWithUsageAndStatus2) {
    // In order: an unknown option, text for a number, a fraction for a whole number, an option
    // without its value, a stray word, and a number too large for a 32-bit int, whose limit is
    // 2147483647.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--input_type", "x"},
        {"--max_buffer", "1.5"},
        {"--udpsrcport"},
        {"stray"},
        {"--delay_seconds", "99999999999"},
    };
    for (const auto& c : cases) {
        RunContext args;
        const ParseResult r = parse(c, defaults(), args);
        EXPECT_FALSE(r.proceed) << c[0];
        EXPECT_EQ(r.exitCode, 2) << c[0];
        EXPECT_NE(r.output.find("Usage:"), std::string::npos) << r.output;
    }
}

TEST(CommandLine, ARepeatedOptionTakesItsLastValue) {
    RunContext args;
    // Repeats --username in both spellings, so the last value has to win whichever way it is
    // written.
    const ParseResult r = parse({"--username", "a", "--username=b", "--max_buffer", "100",
                                 "--max_buffer", "300", "--servers", "x:1", "--servers", "y:2",
                                 "--nosend", "--nosend", "--disable_graph", "--disable_graph"},
                                defaults(), args);
    ASSERT_TRUE(r.proceed) << r.output;
    EXPECT_EQ(args.username, "b");
    EXPECT_EQ(args.max_buffer, 300);
    EXPECT_EQ(args.servers, "y:2");
    // The field holds the opposite of its name: giving --nosend makes it false, and giving it
    // twice does not flip it back. disable_graph below becomes true instead.
    EXPECT_FALSE(args.nosend);
    EXPECT_TRUE(args.disable_graph);
}

// --version ends the parse with the window title's text and status 0, before a password is
// read; --list-devices and --debug_audio are switches the program acts on.
TEST(CommandLine, VersionListDevicesAndDebugAudio) {
    const std::string title = std::string(kNameAndVersionPrefix) + std::string(kVersion);
    EXPECT_EQ(versionLine(), title);
    // --version takes effect wherever it stands, even after an option that would otherwise read
    // the password from standard input.
    for (const std::vector<std::string>& argv : {std::vector<std::string>{"--version"},
                                                 {"--password", "-", "--version"},
                                                 {"--list-devices", "--version"}}) {
        RunContext args;
        // If the parser read a password after all, this text would end up in args.password and
        // fail the check below.
        std::istringstream input("must not be read\n");
        std::vector<std::string> full = argv;
        full.insert(full.begin(), "hushdesk");
        const ParseResult r = parseCommandLine(full, defaults(), args, input);
        EXPECT_FALSE(r.proceed);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, title + "\n");
        // Either is accepted: the field may be untouched or still hold the unread "-".
        EXPECT_TRUE(args.password.empty() || args.password == "-") << args.password;
        EXPECT_TRUE(asksForVersion(full)) << argv[0];
    }
    // In the second row --version is the value of --username and not a request; in the third,
    // neither an unknown option nor --help counts as one.
    for (const std::vector<std::string>& argv : {std::vector<std::string>{"hushdesk"},
                                                 {"hushdesk", "--username", "--version"},
                                                 {"hushdesk", "--bogus", "--help"}})
        EXPECT_FALSE(asksForVersion(argv)) << argv.back();

    RunContext args;
    const ParseResult r = parse({"--list-devices", "--debug_audio"}, defaults(), args);
    ASSERT_TRUE(r.proceed) << r.output;
    EXPECT_TRUE(args.list_devices);
    EXPECT_TRUE(args.debug_audio);
    // A second context without the switches shows that true above came from the options and not
    // from a default.
    RunContext plain;
    ASSERT_TRUE(parse({}, defaults(), plain).proceed);
    EXPECT_FALSE(plain.list_devices);
    EXPECT_FALSE(plain.debug_audio);
}

TEST(CommandLine, ConfigurationValuesThatCannotServeAsDefaultsStopStartUp) {
    // Each text is valid JSON with a value of the wrong kind: a word for a number, a list, a
    // number for a text, a fraction. Text made of digits is accepted, as the "7" in an earlier
    // test shows.
    for (const char* bad : {R"({"input_type": "two"})", R"({"max_buffer": [200]})",
                            R"({"username": 5})", R"({"output_device": 1.5})"}) {
        RunContext args;
        // The dictionary holds the bad key alone, since no defaults are added here.
        const ParseResult r = parse({}, ConfigDict::parse(bad), args);
        EXPECT_FALSE(r.proceed) << bad;
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.output.find("configuration: "), std::string::npos) << r.output;
    }
}

TEST(CommandLine, HelpListsEveryOptionWithItsText) {
    RunContext args;
    const ParseResult r = parse({"--help"}, defaults(), args);
    EXPECT_FALSE(r.proceed);
    EXPECT_EQ(r.exitCode, 0);
    // The descriptions are searched for letter by letter, so rewording an option's help means
    // changing its row here too.
    const std::pair<const char*, const char*> options[] = {
        {"--username", "login name"},
        {"--password", "login password"},
        {"--input_type", "windows sound api number"},
        {"--input_device", "soundcard input device number"},
        {"--output_device", "soundcard output device number"},
        {"--recording_name", "start a recording with this description at startup"},
        {"--recording_minutes", "duration of recording.  used with --recording_name"},
        {"--filter_num", "number of neural net filter to use at startup"},
        {"--nosend", "do not send signal to the server at startup"},
        {"--servers", "comma seperated list of servers"},
        {"--udpsrcport", "port number. -1=auto"},
        {"--max_buffer", "maximum time in ms to buffer before dropping audio"},
        {"--frame_buffers", "number of audio frame buffers"},
        {"--disable_graph", "disable the main graph"},
        {"--debug_loss", "debug lost/dropped audio"},
        {"--delay_seconds", "number seconds in mute or bp before standby"},
        {"--debug_audio", "show the sound libraries' own messages in the log window"},
        {"--list-devices", "print the sound systems and devices with their numbers, and exit"},
        {"--version", "print the version and exit"},
    };
    EXPECT_NE(r.output.find("greetings"), std::string::npos);
    EXPECT_NE(r.output.find("--password - reads it from standard input"), std::string::npos);
    EXPECT_NE(r.output.find("HUSHLINE_PASSWORD"), std::string::npos);
    for (const auto& [name, help] : options) {
        // The space after the name keeps it from matching the start of a longer option name.
        const auto at = r.output.find(std::string(name) + " ");
        ASSERT_NE(at, std::string::npos) << name;
        // Cuts the search off at the end of the line, so a description printed beside another
        // option does not count.
        const auto eol = r.output.find('\n', at);
        EXPECT_NE(r.output.substr(at, eol - at).find(help), std::string::npos) << name;
    }
}

// The history's files: the configuration's keys give the defaults, the options win, and values
// out of range or of the wrong kind stop start-up with status 2.
TEST(CommandLine, HistoryFileOptionsAndKeys) {
    {
        RunContext args;
        ASSERT_TRUE(parse({}, defaults(), args).proceed);
        // Refers into args, so it is valid only as long as this block's context.
        const HistoryFileSettings& s = args.historyFileSettings;
        EXPECT_EQ(s.folder, "");
        EXPECT_FALSE(s.bothChannels);
        EXPECT_FALSE(s.autoRecord);
        EXPECT_EQ(s.hangSeconds, 2.0);
        EXPECT_EQ(s.prerollSeconds, 1.0);
    }
    ConfigDict conf = defaults();
    conf["save_dir"] = "/tmp";
    conf["save_channels"] = "both";
    // Automatic recording is switched off here although a threshold is stored, and it must stay
    // off.
    conf["auto_record"] = 0;
    conf["auto_record_db"] = -50;
    conf["auto_record_preroll"] = 3;
    {
        RunContext args;
        ASSERT_TRUE(parse({}, conf, args).proceed);
        const HistoryFileSettings& s = args.historyFileSettings;
        EXPECT_EQ(s.folder, "/tmp");
        EXPECT_TRUE(s.bothChannels);
        EXPECT_FALSE(s.autoRecord);
        EXPECT_EQ(s.thresholdDb, -50.0);
        EXPECT_EQ(s.prerollSeconds, 3.0);
    }
    {
        RunContext args;
        // Uses the same configuration as the block above, so each option has a stored or default
        // value to win over.
        const ParseResult r =
            parse({"--save-dir", "/", "--save-channels", "heard", "--auto-record-db", "-35",
                   "--auto-record-hang", "0.5", "--auto-record-preroll", "10"},
                  conf, args);
        ASSERT_TRUE(r.proceed) << r.output;
        const HistoryFileSettings& s = args.historyFileSettings;
        EXPECT_EQ(s.folder, "/");
        EXPECT_FALSE(s.bothChannels);
        // Giving --auto-record-db on the command line switches recording on, even over the stored
        // 0.
        EXPECT_TRUE(s.autoRecord);
        EXPECT_EQ(s.thresholdDb, -35.0);
        EXPECT_EQ(s.hangSeconds, 0.5);
        EXPECT_EQ(s.prerollSeconds, 10.0);
    }
    // In order: a pre-roll of 11 where 10 was accepted above, a threshold above zero, an unknown
    // channel choice and a folder that does not exist.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--auto-record-preroll", "11"},
          {"--auto-record-db", "3"},
          {"--save-channels", "left"},
          {"--save-dir", "/no/such/folder"}}) {
        RunContext args;
        const ParseResult r = parse(bad, defaults(), args);
        EXPECT_FALSE(r.proceed) << bad[0];
        EXPECT_EQ(r.exitCode, kUsageExitStatus) << bad[0];
    }
    // A bad value in the configuration ends with the same status as a bad option, and the message
    // has to name the key so that the user can find it.
    ConfigDict wrong = defaults();
    wrong["save_channels"] = "stereo";
    RunContext args;
    const ParseResult r = parse({}, wrong, args);
    EXPECT_EQ(r.exitCode, kUsageExitStatus);
    EXPECT_NE(r.output.find("save_channels"), std::string::npos) << r.output;
}

// --- configuration file -----------------------------------------------------------------------

TEST(ConfigText, DefaultsFillMissingKeysInOrderAndStoredValuesStay) {
    // Holds two unknown keys, one with a null value, and two known ones, one of them a number
    // stored as text.
    const ConfigLoad r = parseConfigText(
        R"({"extra": {"x": [1]}, "max_buffer": "300", "username": "W1AW", "zzz": null})");
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.dict.items()) keys.push_back(k);
    // Stored keys keep their order in the text, and the missing defaults follow in their own
    // order. Unknown keys are kept, and max_buffer and username are not added a second time.
    EXPECT_EQ(keys, (std::vector<std::string>{"extra", "max_buffer", "username", "zzz", "hash",
                                              "input_type", "input_device", "output_device",
                                              "filter_num", "lowpass_frequency", "bandpass_code",
                                              "invert_mousewheel"}));
    EXPECT_EQ(r.dict["max_buffer"], "300") << "types as stored";
    EXPECT_EQ(r.dict["lowpass_frequency"], 3000);
    EXPECT_EQ(r.dict["output_device"], -1);

    // With nothing stored, the result is the complete default set, so a new, renamed or moved
    // default must be changed in this text too.
    const ConfigLoad empty = parseConfigText("{}");
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.dict.dump(),
              R"({"username":"","hash":"","input_type":0,"input_device":0,"output_device":-1,)"
              R"("filter_num":1,"lowpass_frequency":3000,"max_buffer":200,"bandpass_code":0,)"
              R"("invert_mousewheel":0})");
}

TEST(ConfigText, AnythingButAJsonObjectIsRefused) {
    // Well-formed JSON with an object outermost, so only the depth of a hundred nested lists can
    // be the reason to refuse it.
    const std::string deep = "{\"a\": " + std::string(100, '[') + std::string(100, ']') + "}";
    // In order: valid JSON that is not an object, no text at all, an object cut short, text after
    // the closing brace, a byte that is not valid UTF-8, and the deep nesting.
    for (const std::string& bad : {std::string("[1, 2]"), std::string("\"text\""), std::string("3"),
                                   std::string("null"), std::string(""), std::string("{"),
                                   std::string("{\"a\": 1} x"), std::string("\xff"), deep}) {
        const ConfigLoad r = parseConfigText(bad);
        EXPECT_FALSE(r.ok) << bad;
        // A refusal must come with a reason, not just the flag.
        EXPECT_FALSE(r.error.empty());
    }
}

}  // namespace
}  // namespace hush
