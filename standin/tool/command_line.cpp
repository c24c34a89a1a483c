#include "standin/tool/command_line.h"

#include "platform/visible_text.h"
#include "standin/emu/description_words.h"
#include "standin/host/host.h"
#include "standin/seam/host_platform.h"

#include <cctype>

namespace standin_tool {

bool IsHelpWord(const std::string& word) { return word == "--help" || word == "-h"; }

namespace {

bool LooksLikeOption(const std::string& word) {
    // The size check makes a lone "-" an operand and keeps word[1] below in range.
    if (word.size() < 2 || word[0] != '-') return false;
    // The cast is needed because isdigit is undefined for a negative char, which a byte above 127
    // can be.
    return !std::isdigit(static_cast<unsigned char>(word[1]));
}

}  // namespace

CommandLine::CommandLine(const std::vector<std::string>& words,
                         std::initializer_list<Option> known) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!LooksLikeOption(word)) {
            operands_.push_back(word);
            continue;
        }
        const auto eq = word.find('=');
        // Without "=", eq is npos and substr takes the whole word.
        const std::string name = word.substr(0, eq);
        const Option* option = nullptr;
        for (const Option& o : known)
            if (name == o.name) option = &o;
        if (option == nullptr) throw UsageError("unknown option " + name);
        std::optional<std::string> value;
        if (eq != std::string::npos) {
            if (!option->takesValue) throw UsageError(name + " takes no value");
            // "--name=" gives a present but empty value, unlike a switch, whose value stays unset.
            value = word.substr(eq + 1);
        } else if (option->takesValue) {
            if (i + 1 >= words.size()) throw UsageError(name + " needs a value");
            // Takes the next word whatever it looks like: "--count --force" gives --count the
            // value "--force". Moving i on keeps the loop from reading that word again.
            value = words[++i];
        }
        // A second value would silently replace the first: say so instead.
        if (!option->repeats && Has(name)) throw UsageError(name + " is given twice");
        options_.emplace_back(name, value);
    }
}

bool CommandLine::Has(const std::string& name) const {
    for (const auto& o : options_)
        if (o.first == name) return true;
    return false;
}

std::optional<std::string> CommandLine::Value(const std::string& name) const {
    std::optional<std::string> value;
    for (const auto& o : options_)
        if (o.first == name) value = o.second;
    // Unset both for an option not given and for a switch that was given; Has tells the two apart.
    return value;
}

std::vector<std::string> CommandLine::Values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& o : options_)
        if (o.first == name && o.second) values.push_back(*o.second);
    return values;
}

void CommandLine::Expect(std::initializer_list<const char*> names, bool more) const {
    // With two names and one operand, size() is 1 and so indexes the second name, the first one
    // missing.
    if (operands_.size() < names.size())
        throw UsageError(std::string("missing ") + names.begin()[operands_.size()]);
    if (!more && operands_.size() > names.size())
        throw UsageError("unexpected word \"" + operands_[names.size()] + "\"");
}

long NumberIn(const std::string& what, const std::string& text, long low, long high) {
    // Read as the array descriptions read numbers: "010" is ten, not eight.
    const std::optional<long long> value = standin::description::ParseNumber(text);
    if (!value || *value < low || *value > high)
        throw UsageError(what + " must be a number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not \"" + text + "\"");
    return static_cast<long>(*value);
}

std::string SystemPathOption(const std::string& what, const std::string& path) {
    // Just whole ".." parts count: "/a/../b" and "/a/.." are refused, "/a..b" passes.
    const bool dotDot = path == ".." || path.find("/../") != std::string::npos ||
                        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0);
    if (path.empty() || path[0] != '/' || dotDot)
        throw UsageError(what + " must be an absolute path without \"..\", not \"" + path + "\"");
    return path;
}

// Returns word itself, not a copy, so the result is valid only as long as the argument.
const std::string& FieldWord(const std::string& what, const std::string& word) {
    if (word.find('\t') != std::string::npos || os::VisibleText(word) != word)
        throw UsageError(what + " must hold no tab or control character, not \"" + word + "\"");
    return word;
}

std::string StandinHostProblem(const std::string& root) {
    if (std::string problem = standin::HostRootProblem(root); !problem.empty()) return problem;
    if (!standin::IsStandinHost(root)) return "no stand-in host at " + root;
    return "";
}

void RequireHost(const std::string& root) {
    if (std::string problem = StandinHostProblem(root); !problem.empty())
        throw CommandFailed(problem);
    // The command uses the host until it ends: "host create --force" leaves it whole meanwhile.
    // A host whose lock file cannot be had is used all the same, as the programs use it.
    standin::HoldHost(root);
}

const std::string& HostOperand(const std::vector<std::string>& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT"});
    RequireHost(words[0]);
    // Returned from words because line and its copies end here. The operand is words[0]: no option
    // is known, so an option word has already thrown, and Expect let exactly one word through.
    return words[0];
}

}  // namespace standin_tool
