/*
 * Offers saved attachments as checked boxes in a form and, when the form comes back, hands the
 * chosen files to the sender. The form returns only names, so attach tests each one again against
 * the user's folder. No file is added until all names have passed.
 */
#include "webmail/ForwardedFiles.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/Text.h"
#include "compose/MessageSender.h"
#include "receive/AttachmentFiles.h"
#include "webmail/HtmlText.h"

namespace vandra {

namespace {

bool savedName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A name that attachmentBaseName would change, for instance by cutting off a folder, is
    // refused rather than repaired.
    if (!(attachmentBaseName(SharedString(name)) == SharedString(name))) return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

std::string ForwardedFiles::formRows(const std::vector<Saved>& files) {
    std::string rows;
    for (const Saved& file : files) {
        rows += std::string("<label><input type=checkbox name=") + kField + " value=\"" +
                htmlEscape(file.name) + "\" checked> " + htmlEscape(file.name) + " (" +
                std::to_string(file.length) + " bytes)</label><br>";
    }
    return rows;
}

bool ForwardedFiles::attach(const std::vector<std::string>& fields,
                            const SharedString& userDirectory, MessageSender& sender,
                            std::string& why) {
    const std::string prefix = std::string(kField) + "=";
    std::vector<std::string> names;
    for (const std::string& field : fields) {
        if (field.size() < prefix.size() ||
            strncasecmp(field.c_str(), prefix.c_str(), prefix.size()) != 0) {
            continue;
        }
        const std::string name = field.substr(prefix.size());
        // A name sent twice is attached once.
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        const SharedString path = userDirectory + "/" + SharedString(name);
        struct stat info;
        // The name is tested first, so lstat never sees a path built from a refused one. lstat
        // does not follow a link, so a link fails the regular file test.
        if (!savedName(name) || ::lstat(path.text(), &info) != 0 || !S_ISREG(info.st_mode)) {
            why = "Could not send: the attachment '" + Text::printable(name.substr(0, 200)) +
                  "' is not one this web mail saved for you";
            return false;
        }
        names.push_back(name);
    }
    // The fields come last first: the files go in the form's order.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        // A result below 1 means that the file was not added, and the send is given up.
        if (sender.addAttachment(userDirectory + "/" + SharedString(*name)) < 1) {
            why =
                "Could not send: the attachment '" + Text::printable(*name) + "' could not be read";
            return false;
        }
    }
    return true;
}

}  // namespace vandra
