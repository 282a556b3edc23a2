// Start-up: the command line, the usage text, the log file and the checks of the run settings.
#include "frontend/options.h"

#include <boost/program_options.hpp>
#include <boost/tokenizer.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/format.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "engine/vantrel_engine.h"
#include "frontend/log.h"
#include "frontend/platform.h"
#include "frontend/run_exit.h"
#include "frontend/run_outputs.h"
#include "frontend/run_state.h"

namespace po = boost::program_options;

const char *const kVersionText = "1.0.1";
const char *const kBuildText = "w014";

RunSettings settings;

namespace {

constexpr const char *kDefaultAdjustCR =
    "0,0.066,0,0.066,0.27,0.05,0.27,0.35,0.015,0.35,0.6,0,0.6,1,0.005";
constexpr int32_t kStripBytes = 262144;

void declareOptions(po::options_description &mainGroup, po::options_description &backend)
{
    RunSettings &s = settings;
    declarePlatformOptions(mainGroup);
    mainGroup.add_options()
        (",d", po::value<std::string>(&s.devicePath), "set device to estimate")
        (",c", po::value<std::string>(&s.csvFileName), "CSV file")
        (",p", po::value<int32_t>(&s.threadCount)->default_value(10), "the initial number of threads")
        (",v", po::bool_switch(&s.verbose)->default_value(false), "verbose output")
        (",h", "produce help message")
        (",x", "Extend console size to maximum")
        (",P", po::bool_switch(&s.paragraphFormat)->default_value(false),
         "Display results using a paragraph format")
        ("storageVer", po::value<std::string>(&s.storageVer),
         "Target system version. Supported Corvale/VRT/KSM storage options: 6.4, 7.1, 7.2, 7.3; "
         "default is 7.3")
        ("stripewidth", po::value<int32_t>(&s.stripewidth)->default_value(12), "")
        ("config", po::value<std::string>(&s.config),
         "Configuration file that contains list of devices to analyze")
        ("storageSys,s", po::value<StorageType>(&s.storageSys),
         "Storage system type. Supported values are: VRT, KSM");
    readQueue.setLimit(100);
    backend.add_options()
        ("logfile", po::value<std::string>(&s.logfile)->default_value("vantrel.log"), "Set log filename")
        ("loglevel", po::value<int32_t>(&s.loglevel)->default_value(2),
         "set log level 0-6 (0 - off, 1 - lowest, 6 highest)")
        ("parity-cards", po::value<int32_t>(&s.parityCards)->default_value(1),
         "Number of parity cards (defaults to 1)")
        (",I", po::bool_switch(&s.largeIoErrorThreshold)->default_value(false), "5% threshhold")
        ("maxNumSamples,t", po::value<uint32_t>(&s.maxNumSamples), "maxNumSamples")
        (",e", po::bool_switch(&s.exhaustive)->default_value(false), "exhaustive")
        ("deltaError,u", po::value<double>(&s.deltaError), "deltaError")
        ("inblockSize,g", po::value<int32_t>(&s.inblockSize)->default_value(65536), "")
        ("outblockSize,i", po::value<int32_t>(&s.outblockSize), "")
        ("zlibBlockSize,j", po::value<int32_t>(&s.zlibBlockSize), "")
        ("compUnitSize,k", po::value<int32_t>(&s.compUnitSize), "")
        ("blocksPerProc,m", po::value<int32_t>(&s.blocksPerProc), "")
        ("zeroBlockFactor,q", po::value<int32_t>(&s.zeroBlockFactor), "")
        ("zeroBlockAccur,z", po::value<int32_t>(&s.zeroBlockAccur), "")
        ("allowNegativeComp", po::bool_switch(&s.allowNegativeComp)->default_value(false),
         "Toggle allow negative comp. ratios")
        ("qa,Q", po::value<uint32_t>(&s.qa)->default_value(0), "Set seed value ")
        ("qaprefix,X", po::value<std::string>(&s.qaprefix)->default_value("vantrelQA.dat"),
         "Set QA mode prefix")
        ("adjustCR", po::value<std::string>(&s.adjustCR)->default_value(kDefaultAdjustCR),
         "Adjust CR string")
        ("pos,S", po::value<int64_t>(&s.pos), "position to test");
}

// Whether `name` was given on the command line (not merely defaulted).
bool givenOnCommandLine(const po::variables_map &vm, const char *name)
{
    auto it = vm.find(name);
    return it != vm.end() && !it->second.defaulted();
}

// Whether an option value's text is a negative number: a minus sign before a non-zero digit.
// The option library reads such a text into an unsigned option as its wrap-around value.
bool isNegativeNumberText(const std::string &text)
{
    return !text.empty() && text[0] == '-' && text.find_first_of("123456789") != std::string::npos;
}

// Whether the parsed command line gives the option `name` a negative value.
bool givesNegativeValue(const po::parsed_options &parsed, const char *name)
{
    for (const po::option &option : parsed.options) {
        if (option.string_key != name) continue;
        for (const std::string &value : option.value) {
            if (isNegativeNumberText(value)) return true;
        }
    }
    return false;
}

// Every argument, the program name included, each followed by one blank.
std::string commandLineText(int argc, char **argv)
{
    std::string text;
    for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + " ";
    return text;
}

} // namespace

std::istream &operator>>(std::istream &in, StorageType &kind)
{
    std::string word;
    in >> word;
    if (word == "VRT") {
        kind = STORAGE_VRT;
    } else if (word == "KSM") {
        kind = STORAGE_KSM;
    } else {
        throw po::invalid_option_value(word);
    }
    return in;
}

int reduceVersion(const std::string &text)
{
    std::string digits = text;
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    return std::atoi(digits.c_str());
}

int vrtEngineType(const std::string &storageVer, bool versionGiven)
{
    if (!versionGiven) return ENGINE_TYPE_7_3;
    const int version = reduceVersion(storageVer);
    switch (version) {
    case ENGINE_TYPE_6_4:
    case ENGINE_TYPE_7_1:
    case ENGINE_TYPE_7_2:
    case ENGINE_TYPE_7_3:
        return version;
    default:
        return -1;
    }
}

int32_t blockSizeFor(uint32_t engineType, int32_t inblockSize, bool inblockSizeGiven,
                     int32_t stripeWidth)
{
    if (engineType == ENGINE_TYPE_ZOV) return stripeWidth * kStripBytes;
    if (engineType == ENGINE_TYPE_6_4 && !inblockSizeGiven) return kStripBytes;
    return inblockSize;
}

int32_t sampledBlockSizeFor(uint32_t engineType, int32_t inblockSize, int32_t stripeWidth)
{
    if (engineType == ENGINE_TYPE_ZOV) return (stripeWidth - 2) * kStripBytes;
    return inblockSize;
}

std::unique_ptr<std::string> parseNumberList(const std::string &text, std::vector<double> *numbers)
{
    boost::char_separator<char> separators(", ");
    boost::tokenizer<boost::char_separator<char>> tokens(text, separators);
    for (const std::string &token : tokens) {
        try {
            numbers->push_back(boost::lexical_cast<double>(token));
        } catch (const boost::bad_lexical_cast &) {
            consoleLine(std::cerr, "Cannot convert to number : " + token);
            return std::make_unique<std::string>("Cannot convert to number :" + token);
        }
    }
    return nullptr;
}

std::string usageText(bool esxHost, bool windowsProgram)
{
    static const char *const kLines[][2] = {
        {"-n", "Disk number"},
        {"-l", "List devices"},
        {"-d device name", nullptr},
        {"-p number", "Number of threads (default 10)"},
        {"-c", "Export the results to a CSV file"},
        {"-v", "Verbose output"},
        {"-h", "Print this help message"},
        {"-P", "Display results using a paragraph format"},
        {"-s,--storageSys", "Storage system type. Supported values are: VRT or KSM"},
        {"--stripewidth", "Storage stripe width (5 - 16 )"},
        {"-I", "Allow larger scale of storage io-error threshold rate (up to 5%)"},
        {"--config=file", "Configuration file that contains list of devices to analyze"},
    };
    // The Windows program's disk-number lines come first; the Linux program has none.
    const size_t firstLine = windowsProgram ? 0 : 2;
    const char *devicePathHelp =
        windowsProgram ? "Path of device to analyze"
        : esxHost      ? "Path of device to analyze (e.g.: /vmfs/devices/disks/mpx.vmhba1:C0:T0:LX)"
                       : "Path of device to analyze (e.g.: /dev/sdb)";
    std::string text = std::string("Orvane Tessaline 6170 Vantrel version : ") + kVersionText +
                       " (Build " + kBuildText + ")\n";
    text += "Usage :\n";
    text += windowsProgram ? "vantrel <-s storage_type> [ -h | -l | -d device | -n disk_number] "
                           : "vantrel <-s storage_type> [ -h | -d device] ";
    text += "[-c filename] [-v] [-p number_of_threads] [-P] [-I] [--config=task_file]\n";
    for (size_t i = firstLine; i < std::size(kLines); ++i) {
        const auto &line = kLines[i];
        text += (boost::format("%-21s%s\n") % line[0] % (line[1] ? line[1] : devicePathHelp)).str();
    }
    return text;
}

int printUsage()
{
    std::cout << programUsageText() << std::endl;
    return 1;
}

namespace {

// What the command line says, read without a byte written to any stream.
struct CommandLine {
    std::string text;                   // every argument, each followed by one blank
    po::variables_map values;           // stored and, unless `usageAsked` or `error`, applied
    bool usageAsked = false;            // -h, or no argument at all
    std::string error;                  // "Unable to parse command line: ..." when it failed
    bool negativeSampleTarget = false;  // -t given a negative value, read wrapped around
    bool negativeSeed = false;          // -Q the same
    std::vector<std::string> inputNames;  // the -d and --config names in the arguments
};

// Whether `token` is exactly the name of one of the short options of `options` ("-d"). The
// option library never takes such an argument as the value of the option before it.
bool isShortOptionName(const std::string &token, const po::options_description &options)
{
    return token.size() == 2 && token[0] == '-' && token[1] != '-' &&
           options.find_nothrow(token, false) != nullptr;
}

// The option that the long-option argument name `name` (without its "--") stands for, with
// the option library's guessing of unique prefixes; an ambiguous prefix stands for --config
// when that is one of its meanings, since an input name may follow it. Null when unknown.
const po::option_description *longOption(const std::string &name, const po::options_description &options)
{
    try {
        return options.find_nothrow(name, true);
    } catch (const po::ambiguous_option &ambiguous) {
        const std::vector<std::string> &meanings = ambiguous.alternatives();
        if (std::find(meanings.begin(), meanings.end(), "config") == meanings.end()) return nullptr;
        return options.find_nothrow("config", false);
    }
}

// The names of the inputs in `argv`: the values of -d and --config, read the way the option
// library reads them ("-dX", "-d X", "-vdX", "--config=X", "--config X", "--conf X"), whatever
// else in the arguments would fail to parse. An argument "--" ends the options.
std::vector<std::string> inputNamesIn(int argc, char **argv, const po::options_description &options)
{
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") break;
        if (argument.size() < 2 || argument[0] != '-') continue;
        const po::option_description *option = nullptr;
        std::string attached;  // the value written into the argument itself
        bool valueAttached = false;
        if (argument[1] == '-') {
            const size_t equals = argument.find('=');
            option = longOption(argument.substr(2, equals - 2), options);
            valueAttached = equals != std::string::npos;
            if (valueAttached) attached = argument.substr(equals + 1);
        } else {
            // Switches may stand together ("-vP"); the first option that takes a value takes
            // the rest of the argument.
            for (size_t at = 1; at < argument.size(); ++at) {
                option = options.find_nothrow(std::string("-") + argument[at], false);
                if (option == nullptr || option->semantic()->max_tokens() > 0) {
                    valueAttached = at + 1 < argument.size();
                    attached = argument.substr(at + 1);
                    break;
                }
            }
        }
        if (option == nullptr || option->semantic()->max_tokens() == 0) continue;
        if (!valueAttached) {
            if (i + 1 >= argc || isShortOptionName(argv[i + 1], options)) continue;
            attached = argv[++i];
        }
        const std::string &key = option->key("");
        if (key == "-d" || key == "config") names.push_back(attached);
    }
    return names;
}

// Every option of the program, bound to `settings`.
struct ProgramOptions {
    po::options_description all;

    ProgramOptions()
    {
        po::options_description mainGroup;
        po::options_description backend("Backend options");
        declareOptions(mainGroup, backend);
        all.add(mainGroup).add(backend);
    }
};

// Step one: reads `argv` into `settings` (unless it asks for the usage text or fails) and
// into the result. Writes nothing to any stream.
CommandLine parseCommandLine(int argc, char **argv)
{
    CommandLine line;
    line.text = commandLineText(argc, argv);
    const ProgramOptions options;
    line.inputNames = inputNamesIn(argc, argv, options.all);
    try {
        const po::parsed_options parsed = po::parse_command_line(argc, argv, options.all);
        line.negativeSampleTarget = givesNegativeValue(parsed, "maxNumSamples");
        line.negativeSeed = givesNegativeValue(parsed, "qa");
        po::store(parsed, line.values);
        if (line.values.count("-h") || argc < 2) {
            line.usageAsked = true;
            return line;
        }
        po::notify(line.values);
        if (settings.storageSys == STORAGE_NONE) {
            throw po::validation_error(po::validation_error::at_least_one_value_required, "",
                                       "storageSys");
        }
    } catch (const po::error &error) {
        line.error = std::string("Unable to parse command line: ") + error.what();
        std::replace(line.error.begin(), line.error.end(), '\'', ' ');
    }
    return line;
}


// The first check of the derived block size that fails, if any.
std::optional<StartUpFault> checkBlockSize()
{
    // The engine asks for reads in whole 512-byte sectors and the I/O-error limit divides by
    // the block size: anything else than a positive multiple of 512 cannot be sampled.
    if (settings.inblockSize <= 0 || settings.inblockSize % 512 != 0) {
        return StartUpFault{&std::cout, "Block size must be a positive multiple of 512 bytes", EXIT_CODE_BAD_OPTION};
    }
    // A deflate sample spans whole blocks of the engine's unit (-k does not reach the engine):
    // in a unit of fewer than two blocks every sample ends after its first piece, a figure
    // that measures nothing. A stripe model sample is one block and has no unit.
    if (settings.engineType != ENGINE_TYPE_ZOV && ENGINE_SAMPLE_UNIT_BYTES / settings.inblockSize < 2) {
        return StartUpFault{&std::cout,
                             "Block size must be at most " + std::to_string(ENGINE_SAMPLE_UNIT_BYTES / 2) +
                                 " bytes, so that a sample can span two blocks",
                             EXIT_CODE_BAD_OPTION};
    }
    return std::nullopt;
}

// The checks of the storage kind and version, the engine type derived from them.
std::optional<StartUpFault> checkStorage(const po::variables_map &values)
{
    if (settings.storageSys != STORAGE_VRT) {
        settings.engineType = ENGINE_TYPE_ZOV;
        if (settings.stripewidth < 5 || settings.stripewidth > 16) {
            return StartUpFault{&std::cout, "Allowed version values for stripwidth: 5 to 16 ", EXIT_CODE_BAD_OPTION};
        }
        return std::nullopt;
    }
    if (givenOnCommandLine(values, "stripewidth")) {
        return StartUpFault{&std::cout, "stripewidth switch compatible with KSM storage system only",
                             EXIT_CODE_BAD_OPTION};
    }
    const int engineType = vrtEngineType(settings.storageVer, givenOnCommandLine(values, "storageVer"));
    if (engineType < 0) {
        return StartUpFault{&std::cout, "Allowed version values for Corvale/VRT/Pellam: { 6.4 | 7.1 | 7.2 | 7.3 }",
                             EXIT_CODE_BAD_OPTION};
    }
    settings.engineType = uint32_t(engineType);
    return std::nullopt;
}

// Step two: checks the settings in order and derives the engine type, the block size, the
// --adjustCR table and the I/O-error limit. The parse failure, a bad --adjustCR list and a bad
// log level are said on the console here, before the log is opened; every other fault is
// returned unsaid. Returns the first fault, if any.
std::optional<StartUpFault> checkValues(const CommandLine &line)
{
    std::optional<StartUpFault> fault;
    if (!line.error.empty()) {
        consoleLine(std::cerr, line.error);
        fault = StartUpFault{nullptr, line.error, EXIT_CODE_BAD_OPTION};
    } else if (!settings.adjustCR.empty()) {
        if (auto error = parseNumberList(settings.adjustCR, &settings.adjustTable)) {
            fault = StartUpFault{nullptr, *error, EXIT_CODE_BAD_OPTION};
        }
    }
    if (fault) settings.adjustTable.clear();

    if (settings.loglevel < 0 || settings.loglevel > 6) {
        const char *const logLevelText = "Loglevel may be only from 0 to 6 ";
        consoleLine(std::cout, logLevelText);
        if (!fault) fault = StartUpFault{nullptr, logLevelText, EXIT_CODE_BAD_OPTION};
    }
    if (fault) return fault;

    if ((fault = checkStorage(line.values))) return fault;
    settings.inblockSize = blockSizeFor(settings.engineType, settings.inblockSize,
                                        givenOnCommandLine(line.values, "inblockSize"), settings.stripewidth);
    if ((fault = checkBlockSize())) return fault;

    // The accuracy bound takes the root of ln(2 x deltaError), a number only above 0.5; with a
    // sample target of 0 no device gets a result; a negative -t or -Q would wrap around.
    if (!(std::isfinite(settings.deltaError) && settings.deltaError > 0.5)) {
        return StartUpFault{&std::cout, "deltaError (-u) must be a number above 0.5", EXIT_CODE_BAD_OPTION};
    }
    if (line.negativeSampleTarget || settings.maxNumSamples < 1) {
        return StartUpFault{&std::cout, "maxNumSamples (-t) must be in the range of 1..4294967295",
                             EXIT_CODE_BAD_OPTION};
    }
    if (line.negativeSeed) {
        return StartUpFault{&std::cout, "qa (-Q) must be in the range of 0..4294967295", EXIT_CODE_BAD_OPTION};
    }
    if (settings.threadCount > 50 || settings.threadCount < 1) {
        return StartUpFault{&std::cerr, "Number of threads must be in the range of 1..50", EXIT_CODE_THREAD_COUNT};
    }
    if (settings.largeIoErrorThreshold) settings.ioErrorFraction = 0.05;
    return std::nullopt;
}

} // namespace

std::vector<std::string> inputNamesOnCommandLine(int argc, char **argv)
{
    return inputNamesIn(argc, argv, ProgramOptions().all);
}

bool startUp(int argc, char **argv)
{
    const CommandLine line = parseCommandLine(argc, argv);

    // The files the run reads, known before anything is created or written: the log, the CSV
    // file and the standard streams must never write into one of them (a slip of --logfile or
    // -c for -d, a name from the batch file, a shell's `>> image`). The streams are judged
    // before the usage text or a parse error is written to either, on the names in the
    // arguments too, since a command line that fails to parse applies none of them.
    runInputFiles = inputFilesOfRun();
    std::vector<std::string> streamInputs = line.inputNames;
    streamInputs.insert(streamInputs.end(), runInputFiles.begin(), runInputFiles.end());
    refuseStandardStreamsOnInputs(streamInputs);
    if (line.usageAsked) {
        printUsage();
        return false;
    }

    openOutputs(line.text, checkValues(line));
    platformStartUpDone(line.values.count("-x") != 0);
    return true;
}
