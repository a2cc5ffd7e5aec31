/*
 * Runs a Python script over a message in a temporary directory and gathers its output and the
 * numbered files found there afterwards.
 */
#include "MimeCheck.h"

#include <filesystem>

#include "support/VandraRun.h"

namespace vandra::test {

MimeParts MimeCheck::parse(const std::string& message) {
    VandraRun tool;
    tool.dir().write("message.eml", message);
    const RunResult r =
        tool.runProgram({"/usr/bin/python3", sourceDir() + "/tests/compose/mime_check.py",
                         tool.dir().file("message.eml"), tool.dir().path().string()});
    MimeParts parts;
    parts.outline = r.out + r.err;
    // The first missing number ends the list: with files 0, 1 and 3, two leaves are returned.
    for (int leaf = 0; std::filesystem::exists(tool.dir().path() / std::to_string(leaf)); ++leaf)
        parts.leaves.push_back(tool.dir().read(std::to_string(leaf)));
    return parts;
}

}  // namespace vandra::test
