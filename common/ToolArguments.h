#pragma once

// The command line of our own tools that take folders or files by position.
// "--help" (or "-h") asks for the tool's usage. Any other word that starts
// with "-" is no option of the tool unless the tool names it among its own:
// taken as a folder or file it would make one of that name, so the tool
// refuses it before it writes anything. After "--" every word is a
// position, whatever it starts with. An option of the tool may take a value:
// the next word, whatever it starts with, or what follows "=" in the same
// word ("--rounds=3"). A tool that takes numbers by position (a benchmark's
// sizes and repetitions) reads them with readNumbers(), which refuses a word
// that is no whole number it can use, and a word more than it takes.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tallmark::tool {

struct Arguments
{
    std::vector<std::string> positions; // in their order
    std::vector<std::string> options;   // the tool's own options given
    std::vector<std::pair<std::string, std::string>> values; // its options that take a value, with it
    bool help = false;
    std::string unknown;      // the first word that is no option of the tool
    std::string valueMissing; // an option that takes a value, given last without one
};

inline Arguments readArguments(int argc, char **argv, std::initializer_list<const char *> ownOptions = {},
                               std::initializer_list<const char *> valuedOptions = {})
{
    const auto named = [](std::initializer_list<const char *> options, const std::string &word) {
        for (const char *option : options)
            if (word == option)
                return true;
        return false;
    };
    Arguments out;
    bool positionsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (positionsOnly || word.empty() || word[0] != '-') {
            out.positions.push_back(word);
        } else if (word == "--") {
            positionsOnly = true;
        } else if (word == "--help" || word == "-h") {
            out.help = true;
        } else if (const std::size_t equals = word.find('=');
                   word.compare(0, 2, "--") == 0 && equals != std::string::npos
                   && named(valuedOptions, word.substr(0, equals))) {
            out.values.emplace_back(word.substr(0, equals), word.substr(equals + 1));
        } else if (named(valuedOptions, word)) {
            if (i + 1 < argc)
                out.values.emplace_back(word, argv[++i]);
            else
                out.valueMissing = word;
        } else if (named(ownOptions, word)) {
            out.options.push_back(word);
        } else if (out.unknown.empty()) {
            out.unknown = word;
        }
    }
    return out;
}

inline bool hasOption(const Arguments &args, const char *option)
{
    for (const std::string &given : args.options)
        if (given == option)
            return true;
    return false;
}

// The value given to an option that takes one (the last, when given more
// than once); empty when it was not given.
inline std::string optionValue(const Arguments &args, const char *option)
{
    std::string value;
    for (const auto &[given, v] : args.values)
        if (given == option)
            value = v;
    return value;
}

// Answers a request for the usage (on standard output; 0) or a word that is
// no option of the tool, or an option without its value (named on standard
// error before the usage; 2). -1 when none of these was given and the tool
// goes on.
inline int answerHelpOrUnknown(const Arguments &args, const char *tool, const char *usage)
{
    if (args.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (!args.valueMissing.empty()) {
        std::fprintf(stderr, "%s: %s takes a value; nothing was written\n%s", tool, args.valueMissing.c_str(), usage);
        return 2;
    }
    if (!args.unknown.empty()) {
        std::fprintf(stderr,
                     "%s: %s is no option of this tool (a folder or file whose name starts with \"-\" is given "
                     "after \"--\"); nothing was written\n%s",
                     tool, args.unknown.c_str(), usage);
        return 2;
    }
    return -1;
}

// Refuses the command line for a reason (on standard error, before the
// usage); 2.
inline int refuseArguments(const char *tool, const std::string &why, const char *usage)
{
    std::fprintf(stderr, "%s: %s\n%s", tool, why.c_str(), usage);
    return 2;
}

// A whole number written in decimal digits alone (no sign, space or
// fraction), of at least `least` and no more than an int holds; false for
// any other word, and *value is left as it was.
inline bool readWholeNumber(const std::string &word, int least, int *value)
{
    if (word.empty() || word.size() > 10)
        return false;
    long long number = 0;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    if (number > INT_MAX || number < least)
        return false;
    *value = static_cast<int>(number);
    return true;
}

// A number a tool takes by position: its name in the usage, its least value
// and where it goes (holding its default, kept when the number is not given).
struct Number
{
    const char *name;
    int least;
    int *value;
};

// Reads the positions from `first` on as the numbers the tool takes there,
// in order; those left out at the end keep their defaults. A word that is
// no whole number of at least the least of its place, or a word more than
// the tool takes, is refused (named on standard error before the usage; 2).
// -1 when all were read and the tool goes on.
inline int readNumbers(const Arguments &args, std::size_t first, std::initializer_list<Number> numbers,
                       const char *tool, const char *usage)
{
    if (args.positions.size() > first + numbers.size())
        return refuseArguments(
            tool, "\"" + args.positions[first + numbers.size()] + "\" is one word more than it takes", usage);
    std::size_t at = first;
    for (const Number &number : numbers) {
        if (at >= args.positions.size())
            break;
        const std::string &word = args.positions[at++];
        if (!readWholeNumber(word, number.least, number.value))
            return refuseArguments(tool,
                                   std::string(number.name) + " is a whole number of at least "
                                       + std::to_string(number.least) + ", not \"" + word + "\"",
                                   usage);
    }
    return -1;
}

// A tool that takes only numbers by position (a benchmark's sizes and
// repetitions): the usage for "--help", a refusal of an unknown option or
// of a word it cannot use, or -1 with the numbers given read into place.
inline int readNumberArguments(int argc, char **argv, std::initializer_list<Number> numbers, const char *tool,
                               const char *usage)
{
    const Arguments args = readArguments(argc, argv);
    const int answered = answerHelpOrUnknown(args, tool, usage);
    return answered >= 0 ? answered : readNumbers(args, 0, numbers, tool, usage);
}

// A benchmark whose first word is its repetitions and whose later words, when
// given, name a part of it: the usage for "--help", a refusal of an unknown
// option or of repetitions it cannot use, or -1 with the repetitions read
// into place (the later words are the caller's to read).
inline int readRepetitionsFirst(const Arguments &args, int *repetitions, const char *tool, const char *usage)
{
    Arguments first = args;
    first.positions.resize(std::min<std::size_t>(args.positions.size(), 1));
    const int answered = answerHelpOrUnknown(args, tool, usage);
    return answered >= 0 ? answered : readNumbers(first, 0, {{"repetitions", 1, repetitions}}, tool, usage);
}

// A benchmark that runs as GoogleTest cases, whose only option of its own
// is "--rounds=N" (or "--rounds N"): GoogleTest's own options ("--gtest_...")
// are left to it. The usage for "--help", a refusal of any other word or of
// rounds it cannot use, or -1 with the rounds read into place.
inline int readRoundsBesideGoogleTest(int argc, char **argv, int *rounds, const char *tool, const char *usage)
{
    std::vector<char *> own{argv[0]};
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_", 8) != 0)
            own.push_back(argv[i]);
    const Arguments args = readArguments(static_cast<int>(own.size()), own.data(), {}, {"--rounds"});
    int answered = answerHelpOrUnknown(args, tool, usage);
    if (answered < 0)
        answered = readNumbers(args, 0, {}, tool, usage);
    for (const auto &option : args.values)
        if (answered < 0 && !readWholeNumber(option.second, 1, rounds))
            answered = refuseArguments(tool, "--rounds is a whole number of at least 1, not \"" + option.second + "\"",
                                       usage);
    return answered;
}

} // namespace tallmark::tool
