// make-completion: writes the bash completion of vandra's options to
// standard output, from the option table, so that the completion knows
// exactly the options the program reads from its command line.
//
// The script completes an option name ("-ht" to "-html", "-encode:b" to
// "-encode:base64"); once the text after a valued option's colon is being
// typed, bash's default (file names) takes over, which suits "-a:", "-file:",
// "-log:" and their like. bash splits words at colons (COMP_WORDBREAKS), so
// the word is taken from COMP_LINE when bash gives it, and each answer is
// cut to the part after the word's last colon, which is what bash replaces.
#include <iostream>
#include <set>
#include <string>
#include <string_view>

#include "settings/OptionTable.h"

int main() {
    using namespace vandra;
    // Sorted, once each: a name may stand in more than one row.
    std::set<std::string> names{"--help", "--version"};
    for (const OptionRow& row : OptionTable::rows()) {
        if (row.from(kCommandLine)) names.insert(std::string(row.name));
    }
    std::string words;
    for (const std::string& name : names) {
        // Option names are plain: letters, digits, dashes, colons, underscores.
        for (const char c : name) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
            if (!plain) {
                std::cerr << "make-completion: option name '" << name << "' is not plain\n";
                return 1;
            }
        }
        words += name;
        words += '\n';
    }
    std::cout << "# bash completion for vandra's options; generated from its option table.\n"
                 "_vandra() {\n"
                 "    local cur\n"
                 "    if [[ -n ${COMP_LINE-} ]]; then\n"
                 "        cur=${COMP_LINE:0:${COMP_POINT:-${#COMP_LINE}}}\n"
                 "        cur=${cur##*[[:space:]]}\n"
                 "    else\n"
                 "        cur=${COMP_WORDS[COMP_CWORD]}\n"
                 "    fi\n"
                 "    COMPREPLY=()\n"
                 "    [[ $cur == -* ]] || return 0\n"
                 "    COMPREPLY=($(compgen -W '\n"
              << words
              << "' -- \"$cur\"))\n"
                 "    # A valued option waits for its value: no space after the colon.\n"
                 "    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *: ]]; then\n"
                 "        compopt -o nospace 2>/dev/null\n"
                 "    fi\n"
                 "    if [[ $cur == *:* ]]; then\n"
                 "        local typed=${cur%\"${cur##*:}\"} i\n"
                 "        for i in \"${!COMPREPLY[@]}\"; do\n"
                 "            COMPREPLY[i]=${COMPREPLY[i]#\"$typed\"}\n"
                 "        done\n"
                 "    fi\n"
                 "    return 0\n"
                 "}\n"
                 "complete -o default -F _vandra vandra\n";
    return std::cout.flush() ? 0 : 1;
}
