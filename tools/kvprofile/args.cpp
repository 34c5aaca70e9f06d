/*
 * Turns the kvprofile command line into ToolOptions and a ParseOutcome, using CLI11.
 * parseArguments builds one subcommand for each COMMANDS entry, each with FILE, the common
 * options, its own words from addArguments, and a callback that records which command ran. Before
 * CLI11 sees the words, an unknown command is answered with the closest name by edit distance.
 * arrangeArguments then reorders the words so that positional values beginning with '-' are not
 * taken for options, and wrongWordCount reports a wrong number of positional words. Help, version,
 * the transform range and the standard-input rule are settled after parsing.
 */
#include "args.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>

namespace {
// Strict decimal 0 to 4294967295: no sign, no blanks, no other base.
bool parseTransform(const std::string &text, uint32_t &value) {
    // Eleven or more digits cannot fit in 32 bits, and ten digits cannot overflow the 64-bit
    // accumulator, so the range check can wait until after the loop. Example: "4294967296" passes
    // the loop and is refused at the check.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        // This refuses '+', '-', blanks and letters, so neither a sign nor a hexadecimal prefix
        // gets through.
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// The commands in the order --help lists them, with their one-line help.
struct CommandName {
    const char *name;
    ToolCommand command;
    const char *help;
};
// Help lists the commands in this order, and unknownCommand scans them in this order too, so a tie
// in distance goes to 'help' first, then to the earlier entry.
constexpr CommandName COMMANDS[] = {
    {"show", ToolCommand::Show, "list every section with its checksum state"},
    {"verify", ToolCommand::Verify,
     "exit 0 only when every section is read whole and protected by its checksum"},
    {"sections", ToolCommand::Sections, "one section name and version a line"},
    {"keys", ToolCommand::Keys, "the key names of one section, one a line"},
    {"find", ToolCommand::Find, "the information of one section"},
    {"get", ToolCommand::Get, "print a key's value (exit 1 when it is missing)"},
    {"dump", ToolCommand::Dump,
     "every key as a 'section version key = value' line, shell-quoted (--json: one object)"},
    {"add-section", ToolCommand::AddSection, "create an empty section"},
    {"set", ToolCommand::Set, "set a key's value"},
    {"remove-key", ToolCommand::RemoveKey, "remove a key (exit 1 when it is missing)"},
    {"remove-section", ToolCommand::RemoveSection,
     "remove a section with its keys (exit 1 when it is missing)"},
    {"rewrite", ToolCommand::Rewrite, "load the file and write it back"},
    {"repair", ToolCommand::Repair,
     "drop the keys holding control characters, which block every update, and say which"},
};
constexpr char HELP_COMMAND[] = "help";

struct CommonOptions {
    std::string transform;
    // Every command binds --transform to the one shared string. Keeping each option lets
    // parseArguments use count() to tell whether --transform was given at all, which the string
    // alone cannot show.
    std::vector<CLI::Option *> transformOptions; // one per command
};

void addCommonOptions(CLI::App *command, ToolOptions &options, CommonOptions &common) {
    common.transformOptions.push_back(
        command
            ->add_option("--transform", common.transform,
                         "transform parameter of the context, decimal (default: the library's)")
            ->type_name("P"));
    command->add_flag("--decode", options.decode, "the file's lines are stored encoded");
    command->add_flag("--json", options.json, "print one JSON object for scripts");
}

void addSectionArguments(CLI::App *command, ToolOptions &options) {
    command->add_option("SECTION", options.name, "section name")->required();
    command->add_option("VERSION", options.version, "section version")->required();
}

// KEY is added after SECTION and VERSION, so the positional order is FILE SECTION VERSION KEY.
void addKeyArguments(CLI::App *command, ToolOptions &options) {
    addSectionArguments(command, options);
    command->add_option("KEY", options.key, "key name")->required();
}

// The options of every command that changes a file.
void addChangeOptions(CLI::App *command, ToolOptions &options) {
    command->add_flag("--verbose,-v", options.verbose, "say what changed");
    // For the changing commands, --allow-unchecked is consent to add protection; for verify, the
    // same flag means accepting sections without a checksum.
    command->add_flag("--allow-unchecked", options.allowUnchecked,
                      "protect with checksums the sections and keys that no checksum protects "
                      "yet (without it the change is refused, exit 3), naming each");
    command->add_flag("--normalize", options.normalize,
                      "write the file back without the lines the format does not keep (without "
                      "it the change is refused, exit 3), naming each");
}

void addRefresh(CLI::App *command, ToolOptions &options) {
    command->add_flag("--refresh", options.refresh,
                      "change a damaged section, accepting its keys as they are");
}

// The options and arguments of each command beyond FILE and the common ones.
void addArguments(CLI::App *command, ToolCommand which, ToolOptions &options) {
    switch (which) {
    case ToolCommand::Show:
        command->add_flag("--keys", options.keys, "list the keys under each section");
        break;
    case ToolCommand::Verify:
        command->add_flag("--allow-unchecked", options.allowUnchecked,
                          "accept sections without a checksum line");
        break;
    case ToolCommand::Sections:
    case ToolCommand::Dump:
        break;
    case ToolCommand::Keys:
        // VERSION is optional only here, so wrongWordCount counts it in the most words allowed but
        // not in the required ones, and shows it as [VERSION].
        command->add_option("SECTION", options.name, "section name")->required();
        command->add_option("VERSION", options.version,
                            "section version (needed when the name has several)");
        break;
    case ToolCommand::Find:
        addSectionArguments(command, options);
        break;
    case ToolCommand::Get:
        addKeyArguments(command, options);
        command->add_flag("--raw", options.raw,
                          "print the value's bytes as stored, without escapes");
        break;
    case ToolCommand::AddSection:
        addSectionArguments(command, options);
        command->add_flag("--create", options.create, "create the file when it is missing");
        addChangeOptions(command, options);
        break;
    case ToolCommand::Set:
        addKeyArguments(command, options);
        command->add_option("VALUE", options.value, "the new value")->required();
        command->add_flag("--create", options.create,
                          "create the section, and the file, when missing");
        addRefresh(command, options);
        addChangeOptions(command, options);
        break;
    case ToolCommand::RemoveKey:
        addKeyArguments(command, options);
        addRefresh(command, options);
        addChangeOptions(command, options);
        break;
    case ToolCommand::RemoveSection:
        addSectionArguments(command, options);
        addChangeOptions(command, options);
        break;
    case ToolCommand::Rewrite: {
        CLI::Option *with = command->add_flag(
            "--checksums", options.checksums,
            "end each section with a CSUM line (by default: when the file had them)");
        CLI::Option *without = command->add_flag("--no-checksums", options.noChecksums,
                                                 "write no CSUM lines, dropping the protection");
        // With excludes, CLI11 raises a ParseError when both flags are given, and parseArguments
        // turns that error into a usage message.
        with->excludes(without);
        command->add_flag("--refresh", options.refresh,
                          "give damaged sections their computed checksum");
        command->add_flag("--encode", options.encode, "store every line encoded");
        addChangeOptions(command, options);
        break;
    }
    case ToolCommand::Repair:
        addChangeOptions(command, options);
        break;
    }
}

// Folds line breaks into blanks and drops trailing blanks, so a user's word or a library message
// fits on one message line; leading blanks stay.
std::string oneLine(std::string text) {
    for (char &c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The edit distance of two short texts (insert, delete, change: 1 each).
size_t distance(const std::string &a, const std::string &b) {
    // Single-row Levenshtein distance: row[j] holds the distance from the first i letters of a to
    // the first j letters of b. diagonal carries the previous row's row[j-1] before that cell is
    // overwritten. Example: 'shwo' to 'show' costs 2 changes, because there is no transposition
    // step.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            // row[j] + 1 comes from the row above (drop a letter of a), row[j-1] + 1 inserts a
            // letter of b, and diagonal adds 0 for a match or 1 for a change.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

bool isCommand(const std::string &word) {
    // 'help' is accepted as a command word even though it has no COMMANDS entry.
    if (word == HELP_COMMAND) return true;
    return std::any_of(std::begin(COMMANDS), std::end(COMMANDS),
                       [&](const CommandName &c) { return word == c.name; });
}

// "kvprofile: 'shwo' is not a command; did you mean 'show'?"
std::string unknownCommand(const std::string &word) {
    const char *closest = HELP_COMMAND;
    size_t best = distance(word, closest);
    for (const CommandName &c : COMMANDS) {
        size_t d = distance(word, c.name);
        if (d < best) best = d, closest = c.name;
    }
    std::string text = "kvprofile: '" + oneLine(word) + "' is not a command";
    // A suggestion is made only within max(2, length / 3) edits. Example: 'shwo' has 4 letters, so
    // 2 edits are allowed and 'show' is offered; a 12-letter word would be allowed 4.
    if (best <= std::max<size_t>(2, word.size() / 3))
        text += "; did you mean '" + std::string(closest) + "'?";
    return text + " (see kvprofile --help)";
}

// The command line as the command's own options make it: each word that
// is one of its options (with the value that option takes) stays in front,
// every other word is one of its positional words and goes after "--", so
// that a value such as "-x", "-5" or "/var/log/app.log" is taken as
// written.  A word that starts with "--" but is no option of the command
// stays an option too, and is refused: a long option misspelt is not taken
// for a value: `unknown` receives the first such word.  Everything after a
// "--" of the caller's is positional.  Returns the positional words in
// `positional`.
std::vector<std::string> arrangeArguments(const std::vector<std::string> &args,
                                          const CLI::App &command,
                                          std::vector<std::string> &positional,
                                          std::string &unknown) {
    // Looks among the command's named options only. A '--' word is matched by long name with any
    // '=value' cut off; any other word must equal '-' plus a short name exactly, so a bundle such
    // as '-vx' is not found.
    auto find = [&command](const std::string &word) -> const CLI::Option * {
        for (const CLI::Option *option : command.get_options()) {
            if (!option->nonpositional()) continue;
            if (word.rfind("--", 0) == 0) {
                std::string name = word.substr(2, word.find('=') - 2);
                for (const std::string &l : option->get_lnames())
                    if (l == name) return option;
            } else {
                for (const std::string &n : option->get_snames())
                    if (word == "-" + n) return option;
            }
        }
        return nullptr;
    };
    // args[0] and args[1] are the program and the command name; parseArguments calls this only
    // after checking that both exist.
    std::vector<std::string> options{args[0], args[1]};
    positional.clear();
    bool onlyPositional = false;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string &word = args[i];
        // Only the first '--' ends the options; any later '--' is kept as a positional word.
        if (!onlyPositional && word == "--") {
            onlyPositional = true;
        } else if (!onlyPositional && word.rfind("--", 0) == 0) {
            // A '--' word stays in front whether or not it is known. The first unknown one goes
            // into unknown, which parseArguments reports before CLI11 parses anything.
            options.push_back(word);
            const CLI::Option *option = find(word);
            if (option == nullptr && unknown.empty()) unknown = word;
            // A known long option that takes a value and has no '=value' keeps the next word with
            // it, whatever that word looks like. Example: '--transform 7' keeps both words in
            // front.
            bool takesValue = option != nullptr && option->get_items_expected_max() > 0 &&
                              word.find('=') == std::string::npos;
            if (takesValue && i + 1 < args.size()) options.push_back(args[++i]);
        } else if (!onlyPositional && word.size() > 1 && word[0] == '-' && find(word) != nullptr) {
            options.push_back(word);
        } else {
            positional.push_back(word);
        }
    }
    // The '--' is added even when there are no positional words, so CLI11 reads everything after
    // it as values and never as options.
    options.emplace_back("--");
    options.insert(options.end(), positional.begin(), positional.end());
    return options;
}

// "get needs FILE SECTION VERSION KEY; 3 words given: ..." for a command
// given too few or too many positional words, or "" when it has as many as
// it takes.
std::string wrongWordCount(const CLI::App &command, const std::vector<std::string> &positional) {
    std::string names;
    size_t required = 0, most = 0;
    bool takesVersion = false;
    // Walks the positional options in the order they were added, bracketing the optional ones.
    // Example for keys: names 'FILE SECTION [VERSION]', required 2, most 3.
    for (const CLI::Option *option : command.get_options()) {
        if (option->nonpositional() || !option->get_positional()) continue;
        bool needed = option->get_required();
        names += (names.empty() ? "" : " ") +
                 (needed ? option->get_name() : "[" + option->get_name() + "]");
        required += needed ? 1 : 0;
        ++most;
        takesVersion = takesVersion || option->get_name() == "VERSION";
    }
    if (positional.size() >= required && positional.size() <= most) return "";
    std::string given;
    for (const std::string &word : positional) given += " '" + oneLine(word) + "'";
    std::string text = "kvprofile: " + command.get_name() +
                       (positional.size() < required ? " needs " : " takes ") + names + "; " +
                       std::to_string(positional.size()) +
                       (positional.size() == 1 ? " word given" : " words given") +
                       (given.empty() ? "" : ":" + given);
    // The versions hint is added only for a command that has VERSION, when at least two words were
    // given but fewer than it requires. For get, that means 2 or 3 of its 4 words.
    if (takesVersion && positional.size() >= 2 && positional.size() < required)
        text += " (the versions of a section: kvprofile sections FILE)";
    return text;
}

constexpr char DESCRIPTION[] =
    "Inspects, verifies and repairs profile files, and reads and changes their keys.\n"
    "FILE '-' reads standard input (the commands that only read).  The commands that\n"
    "change a file print nothing on success (--verbose says what changed).\n"
    "A word that starts with '-' and is no option of the command is taken as written\n"
    "('-x', '/var/log'); one that starts with '--' goes after '--', which ends the options.\n"
    "Exit codes: 0 done (verify: every section read whole and protected by its checksum);\n"
    "1 verify: a section is DAMAGED; get, keys, remove-key, remove-section: no such section\n"
    "or key; 2 a failure, standard output not written, a file read only in part\n"
    "(INCOMPLETE), or verify: NOTHING RECOGNISED; 3 verify: sections UNCHECKED (no\n"
    "checksum) or UNCOVERED (keys after it) only; a change refused, the file untouched,\n"
    "because it would protect such parts (--allow-unchecked does) or drop lines the\n"
    "format does not keep (--normalize does); 64 usage error.";
} // namespace

// Only these commands may take FILE '-' for standard input; parseArguments refuses '-' for every
// other command.
bool isReadingCommand(ToolCommand command) {
    switch (command) {
    case ToolCommand::Show:
    case ToolCommand::Verify:
    case ToolCommand::Sections:
    case ToolCommand::Keys:
    case ToolCommand::Find:
    case ToolCommand::Get:
    case ToolCommand::Dump:
        return true;
    default:
        return false;
    }
}

ParseOutcome parseArguments(const std::vector<std::string> &args, ToolOptions &options,
                            std::string &message) {
    message.clear();
    CommonOptions common;
    try {
        CLI::App app{DESCRIPTION, "kvprofile"};
        // "/x" is a word like any other on every platform: never an option.
        // Set before the commands are added, which take it over.
        app.allow_windows_style_options(false);
        // A line with options but no command word gets past the checks below, and CLI11 then
        // reports the missing subcommand as a ParseError, which becomes Usage.
        app.require_subcommand(1);
        app.set_version_flag("--version", std::string(),
                             "print the versions of kvprofile and of the library");
        for (const CommandName &c : COMMANDS) {
            CLI::App *command = app.add_subcommand(c.name, c.help);
            addCommonOptions(command, options, common);
            command
                ->add_option("FILE", options.file,
                             isReadingCommand(c.command) ? "the profile file ('-': standard input)"
                                                         : "the profile file")
                ->required();
            addArguments(command, c.command, options);
            ToolCommand which = c.command;
            // CLI11 runs the callback only for the subcommand it parsed, so options.command names
            // the command given. which is captured by value because c is a loop reference.
            command->callback([&options, which] { options.command = which; });
        }
        std::string topic;
        CLI::App *help = app.add_subcommand(HELP_COMMAND, "the help of one command");
        help->add_option("COMMAND", topic, "the command");

        if (args.size() <= 1) {
            message = "kvprofile: a command is needed (see kvprofile --help for the list)";
            return ParseOutcome::Usage;
        }
        // An unknown command is named, with the closest one.
        if (args.size() > 1 && !args[1].empty() && args[1][0] != '-' && !isCommand(args[1])) {
            message = unknownCommand(args[1]);
            return ParseOutcome::Usage;
        }
        std::vector<std::string> arranged = args;
        // Only real commands have their words arranged and counted; 'help' and option-only lines
        // reach CLI11 unchanged.
        if (args[1] != HELP_COMMAND && isCommand(args[1])) {
            const CLI::App &command = *app.get_subcommand(args[1]);
            std::vector<std::string> positional;
            std::string unknown;
            arranged = arrangeArguments(args, command, positional, unknown);
            // When --help or -h appears after the command, the word count is skipped, so
            // 'kvprofile get --help' shows the help; an unknown '--' option is still reported
            // first.
            bool help = std::any_of(args.begin() + 2, args.end(), [](const std::string &a) {
                return a == "--help" || a == "-h";
            });
            if (!unknown.empty())
                message = "kvprofile: '" + oneLine(unknown) + "' is not an option of " + args[1] +
                          " (see kvprofile help " + args[1] +
                          "); a word that starts with '--' goes after '--'";
            else if (!help)
                message = wrongWordCount(command, positional);
            if (!message.empty()) return ParseOutcome::Usage;
        }
        std::vector<const char *> argv;
        argv.reserve(arranged.size() + 1);
        for (const std::string &a : arranged) argv.push_back(a.c_str());
        if (argv.empty()) argv.push_back("kvprofile");
        try {
            app.parse(static_cast<int>(argv.size()), argv.data());
        } catch (const CLI::CallForHelp &) {
            message = app.help();
            return ParseOutcome::Done;
        } catch (const CLI::CallForAllHelp &) {
            message = app.help("", CLI::AppFormatMode::All);
            return ParseOutcome::Done;
        } catch (const CLI::CallForVersion &) {
            return ParseOutcome::Version;
        } catch (const CLI::ParseError &e) {
            message = "kvprofile: " + oneLine(e.what()) + " (see kvprofile --help)";
            return ParseOutcome::Usage;
        }
        // 'help' alone gives the main help, and 'help CMD' gives that command's help with
        // 'kvprofile' as the name prefix. An unknown topic gets the closest-name suggestion and
        // Usage.
        if (help->parsed()) {
            if (topic.empty()) {
                message = app.help();
                return ParseOutcome::Done;
            }
            if (!isCommand(topic)) {
                message = unknownCommand(topic);
                return ParseOutcome::Usage;
            }
            message = app.get_subcommand(topic)->help("kvprofile");
            return ParseOutcome::Done;
        }
        // hasTransform comes from count(), so an empty '--transform ""' counts as given and is
        // then refused by parseTransform.
        for (const CLI::Option *option : common.transformOptions)
            if (option->count() > 0) options.hasTransform = true;
        // count() tells whether a VERSION word was given at all, which matters for keys, where
        // VERSION may be left out.
        for (CLI::App *command : app.get_subcommands()) {
            CLI::Option *version = command->get_option_no_throw("VERSION");
            if (version != nullptr && version->count() > 0) options.hasVersion = true;
        }
    } catch (const std::exception &e) {
        message = "kvprofile: " + oneLine(e.what());
        return ParseOutcome::Usage;
    }
    // The check is made after parsing, on the text kept in CommonOptions, so a bad value gets this
    // range message and not a CLI11 one.
    if (options.hasTransform && !parseTransform(common.transform, options.transform)) {
        message = "kvprofile: --transform needs a decimal number from 0 to 4294967295, not '" +
                  oneLine(common.transform) + "'";
        return ParseOutcome::Usage;
    }
    // This can be refused only once the command is known. Example: 'kvprofile set - S 1 k v' is a
    // usage error, while 'kvprofile get - S 1 k' runs.
    if (options.file == KVP_STANDARD_INPUT && !isReadingCommand(options.command)) {
        message = "kvprofile: '-' (standard input) is for the commands that only read; this one "
                  "changes a file";
        return ParseOutcome::Usage;
    }
    return ParseOutcome::Run;
}
