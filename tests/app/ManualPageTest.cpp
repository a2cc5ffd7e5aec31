// The manual page against the option parser: every option the program knows
// is documented, and every option the manual documents is one the program
// knows (none of them draws the unknown-option warning).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "VandraRun.h"
#include "app/OptionParser.h"
#include "app/Program.h"
#include "run/Clients.h"
#include "settings/OptionTable.h"
#include "settings/Settings.h"

namespace vandra {
namespace {

std::string sourceFile(const std::string& name) {
    std::ifstream in(test::sourceDir() + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The options of the manual's option lists: every "Fl name" on an ".It" line.
std::set<std::string> documentedOptions() {
    std::set<std::string> options;
    std::istringstream manual(sourceFile("man/vandra.1"));
    const std::regex flag(R"(\bFl (\S+))");
    for (std::string line; std::getline(manual, line);) {
        if (line.rfind(".It ", 0) != 0) continue;
        for (std::sregex_iterator it(line.begin(), line.end(), flag), end; it != end; ++it) {
            options.insert("-" + (*it)[1].str());
        }
    }
    return options;
}

// The command-line options of the option table (the pre-scan's among them).
std::set<std::string> knownOptions() {
    std::set<std::string> options;
    for (const OptionRow& row : OptionTable::rows()) {
        if (row.from(kCommandLine)) options.emplace(row.name);
    }
    for (const std::string_view name : Program::preScanOptions()) options.emplace(name);
    return options;
}

TEST(ManualPageTest, DocumentsEveryOptionOfTheProgram) {
    const std::set<std::string> documented = documentedOptions();
    const std::set<std::string> known = knownOptions();
    // A broken extraction would make the comparison say nothing.
    ASSERT_GT(known.size(), 100u);
    for (const std::string& option : known) {
        EXPECT_TRUE(documented.count(option)) << option << " is missing from man/vandra.1";
    }
}

TEST(ManualPageTest, EveryDocumentedOptionIsKnown) {
    Settings settings;
    Clients clients{SharedString()};
    for (const std::string& option : documentedOptions()) {
        // A valued option as a user writes it, with a value after the colon.
        const std::string argument = option.back() == ':' ? option + "x" : option;
        std::ostringstream errors;
        OptionParser parser(settings, clients, errors);
        std::string program = "vandra", copy = argument;
        char* argv[] = {program.data(), copy.data(), nullptr};
        parser.parse(2, argv);
        EXPECT_EQ(errors.str().find("unknown option"), std::string::npos)
            << option << " is documented but unknown";
    }
}

}  // namespace
}  // namespace vandra
