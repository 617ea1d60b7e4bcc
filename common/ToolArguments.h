#pragma once

// The command line of our own tools that take folders or files by position.
// "--help" (or "-h") asks for the tool's usage. Any other word that starts
// with "-" is no option of the tool unless the tool names it among its own:
// taken as a folder or file it would make one of that name, so the tool
// refuses it before it writes anything. After "--" every word is a
// position, whatever it starts with. An option of the tool may take a value:
// the next word, whatever it starts with.

#include <cstdio>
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

} // namespace tallmark::tool
