// The words of one stand-in tool command: its operands and its options, with the checks that
// turn a mistake into one line naming it.
#pragma once

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace standin_tool {

// A mistake in how the tool was called: reported as one line naming the bad word, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command that could not be done: reported as one line, exit status 1, followed by the lines
// of `table` when it lists what there is to choose from.
struct CommandFailed : std::runtime_error {
    explicit CommandFailed(const std::string& why, std::string lines = "")
        : std::runtime_error(why), table(std::move(lines)) {}
    std::string table;
};

// True for "--help" and "-h".
bool IsHelpWord(const std::string& word);

class CommandLine {
public:
    struct Option {
        const char* name;  // with its dashes: "--count"
        bool takesValue;
        bool repeats = false;  // may be given more than once ("--param K=V --param K2=V2")
    };

    // Splits the words into operands and options. An option is given as "--name", "--name VALUE"
    // or "--name=VALUE"; a word such as "-1" is an operand. Unknown options, a missing value, a
    // value given to a switch and an option given twice (unless it repeats) are usage errors.
    CommandLine(const std::vector<std::string>& words, std::initializer_list<Option> known);

    bool Has(const std::string& name) const;
    // The value of the option (the last one of an option that repeats).
    std::optional<std::string> Value(const std::string& name) const;
    // The values of every time the option was given, in order.
    std::vector<std::string> Values(const std::string& name) const;

    const std::vector<std::string>& Operands() const { return operands_; }
    // Checks that the operands are exactly the named ones (at least, when `more` allows further
    // ones): the first missing one or the first extra word is a usage error.
    void Expect(std::initializer_list<const char*> names, bool more = false) const;

private:
    std::vector<std::string> operands_;
    std::vector<std::pair<std::string, std::optional<std::string>>> options_;
};

// A whole number from low to high (decimal, or hexadecimal with 0x); a usage error naming `what`
// otherwise.
long NumberIn(const std::string& what, const std::string& text, long low, long high);

// A path as the system sees it, given as an option: absolute, and without ".." so that it stays
// inside the host.
std::string SystemPathOption(const std::string& what, const std::string& path);

// A word that goes into a tab-separated field of a line of a host's file (--dir into the host's
// attachment list): a tab would split its field and a new line its record, so these and every
// other control character are a usage error naming `what` and the word.
const std::string& FieldWord(const std::string& what, const std::string& word);

// What keeps root from being a stand-in host ("no stand-in host at ROOT"); empty when it is one.
std::string StandinHostProblem(const std::string& root);

// Stops the command unless root is a stand-in host ("no stand-in host at ROOT"); the command
// then holds the host until it ends (see standin::HoldHost), waiting while it is re-created.
void RequireHost(const std::string& root);

// The one operand ROOT of a command that looks at a host, checked to be a stand-in host.
const std::string& HostOperand(const std::vector<std::string>& words);

}  // namespace standin_tool
