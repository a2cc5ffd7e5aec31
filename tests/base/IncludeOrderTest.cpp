// The folders of the product form one-way layers: a file may include its own
// folder and the folders below it, never one above or beside it. These tests
// read every header and source of the product folders and name each include
// that breaks the order, and check that CMakeLists.txt links the folder
// libraries the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vandra {
namespace {

namespace fs = std::filesystem;

// The layers, each with the folders it builds on directly; what those build
// on is allowed too. Tighten the order here: CMakeLists.txt must agree.
const std::map<std::string, std::vector<std::string>> kBuildsOn = {
    {"app", {"webmail"}},
    {"webmail", {"receive"}},
    {"receive", {"send"}},
    {"send", {"run"}},
    {"run", {"settings"}},
    {"settings", {"proto"}},
    // The message format knows no transport: the protocol clients own the
    // connections and carry what the composer writes and the parser reads.
    {"proto", {"read", "compose", "net"}},
    {"read", {"codec"}},
    {"compose", {"codec"}},
    {"net", {"codec"}},
    {"codec", {"base"}},
    {"base", {}},
};

// Every folder that a file of the folder may include, its own among them.
std::set<std::string> allowedFrom(const std::string& folder) {
    std::set<std::string> allowed;
    std::vector<std::string> open = {folder};
    while (!open.empty()) {
        const std::string next = open.back();
        open.pop_back();
        if (!allowed.insert(next).second) continue;
        const auto found = kBuildsOn.find(next);
        if (found != kBuildsOn.end())
            open.insert(open.end(), found->second.begin(), found->second.end());
    }
    return allowed;
}

struct Include {
    std::string file;  // relative to the source folder
    int line;
    std::string target;  // as the include names it
};

// The quoted includes of a text whose first path part is a product folder.
std::vector<Include> folderIncludes(const std::string& file, std::istream& text) {
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"/]+)/[^"]*")re");
    std::vector<Include> found;
    std::string line;
    for (int number = 1; std::getline(text, line); ++number) {
        std::smatch match;
        if (std::regex_search(line, match, kInclude) && kBuildsOn.count(match[1].str())) {
            const std::string target = line.substr(line.find('"') + 1);
            found.push_back({file, number, target.substr(0, target.find('"'))});
        }
    }
    return found;
}

// The includes that go up or sideways, one line each ("file:line includes target").
std::vector<std::string> wrongIncludes(const std::vector<Include>& includes) {
    std::vector<std::string> wrong;
    for (const Include& include : includes) {
        const std::string folder = include.file.substr(0, include.file.find('/'));
        const std::string target = include.target.substr(0, include.target.find('/'));
        if (!allowedFrom(folder).count(target)) {
            wrong.push_back(include.file + ":" + std::to_string(include.line) + " includes " +
                            include.target);
        }
    }
    return wrong;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Three small files: one of the lowest folder, one of the middle and one whose
// include goes sideways, with allowed includes and lines that are none.
TEST(IncludeOrderTest, TheRuleNamesEachIncludeThatGoesUpOrSideways) {
    const std::pair<const char*, const char*> files[] = {
        {"base/Text.cpp",
         "#include \"base/SharedString.h\"\n"
         "#include <string>\n"
         "  #  include \"net/Connection.h\"\n"
         "// #include \"app/Program.h\"\n"
         "#include \"support/TempDir.h\"\n"},
        {"run/Clients.h",
         "#include \"proto/SmtpSender.h\"\n"
         "#include \"codec/OutputStream.h\"\n"
         "#include \"send/SendDriver.h\"\n"
         "#include \"run/MeteredReader.h\"\n"},
        {"net/Connection.cpp", "#include \"compose/WireFilter.h\"\n"},
    };
    std::vector<Include> includes;
    for (const auto& [file, text] : files) {
        std::istringstream lines(text);
        const std::vector<Include> found = folderIncludes(file, lines);
        includes.insert(includes.end(), found.begin(), found.end());
    }
    EXPECT_EQ(includes.size(), 7u);
    EXPECT_EQ(joined(wrongIncludes(includes)),
              "base/Text.cpp:3 includes net/Connection.h\n"
              "run/Clients.h:3 includes send/SendDriver.h\n"
              "net/Connection.cpp:1 includes compose/WireFilter.h\n");
}

TEST(IncludeOrderTest, EveryProductFileIncludesOnlyItsOwnFolderAndThoseBelow) {
    const fs::path source = VANDRA_SOURCE_DIR;
    std::vector<Include> includes;
    int files = 0;
    for (const auto& [folder, below] : kBuildsOn) {
        ASSERT_TRUE(fs::is_directory(source / folder)) << folder;
        for (const auto& entry : fs::directory_iterator(source / folder)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
            std::ifstream text(entry.path());
            ASSERT_TRUE(text) << entry.path();
            const std::vector<Include> found =
                folderIncludes(folder + "/" + entry.path().filename().string(), text);
            includes.insert(includes.end(), found.begin(), found.end());
            ++files;
        }
    }
    // A scan that found nothing would pass without saying anything.
    ASSERT_GT(files, 200);
    ASSERT_GT(includes.size(), 500u);
    EXPECT_EQ(joined(wrongIncludes(includes)), "");
}

TEST(IncludeOrderTest, TheLibrariesLinkOnlyFoldersTheOrderAllows) {
    std::ifstream lists(fs::path(VANDRA_SOURCE_DIR) / "CMakeLists.txt");
    ASSERT_TRUE(lists);
    static const std::regex kLibrary(R"re(^\s*vandra_library\((\w+)([^)]*)\))re");
    static const std::regex kLinked(R"re(vandra_(\w+))re");
    std::set<std::string> libraries;
    std::string line;
    while (std::getline(lists, line)) {
        std::smatch library;
        if (!std::regex_search(line, library, kLibrary)) continue;
        const std::string folder = library[1].str();
        libraries.insert(folder);
        const std::string linked = library[2].str();
        for (auto it = std::sregex_iterator(linked.begin(), linked.end(), kLinked);
             it != std::sregex_iterator(); ++it) {
            EXPECT_TRUE(allowedFrom(folder).count((*it)[1].str()))
                << "CMakeLists.txt: " << folder << " links vandra_" << (*it)[1].str();
        }
    }
    std::set<std::string> layers;
    for (const auto& [folder, below] : kBuildsOn) layers.insert(folder);
    EXPECT_EQ(libraries, layers);
}

}  // namespace
}  // namespace vandra
