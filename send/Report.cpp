#include "send/Report.h"

#include <ctime>
#include <iostream>
#include <optional>
#include <string>

#include "base/Text.h"

namespace vandra {

std::string printableLine(std::string_view line) {
    return Text::printable(line);
}

std::string statusLine(const MessageSender& sender) {
    std::string line = "Status: " + printableLine(sender.status);
    if (!sender.step.empty()) line += " (at " + printableLine(sender.step) + ")";
    return line;
}

Result sendWithReport(const Settings& settings, MessageSender& sender, const SharedString& from,
                      const SharedString& replyTo, const SharedString& to, const SharedString& cc,
                      const SharedString& bcc, const SharedString& subject,
                      const SharedString& body, int count, const SharedString& envelopeSender,
                      const SharedString& url) {
    if (count < 1) {
        const char* why = "the count (\"-cnt:\") must be a number of 1 or more";
        std::cerr << "Could not send: " << why << std::endl;
        return Result::failure(Result::Kind::local, "", why);
    }
    std::optional<Result> last;
    for (int round = 0; round < count; ++round) {
        const Result& result = last.emplace(sender.sendWithStrings(
            from, replyTo, to, subject, body.text(), body.length(), url, cc, bcc, envelopeSender));
        if (result.failed()) {
            std::cerr << "Could not send: "
                      << " error= " << result.status() << std::endl;
            std::cerr << statusLine(sender) << std::endl;
            return result;
        }
        if (settings.quiet) continue;
        if (settings.verbose == 1) {
            const Labels& labels = settings.labels;
            std::cout << labels.text("STRING_To") << ": " << to << "\n"
                      << labels.text("STRING_Cc") << ": " << cc << "\n"
                      << labels.text("STRING_Bcc") << ": " << bcc << "\n"
                      << labels.text("STRING_From") << ": " << from << "\n"
                      << labels.text("STRING_Subject") << ": " << subject << std::endl;
        }
        const std::time_t now = std::time(nullptr);
        char when[64] = {};
        if (::ctime_r(&now, when) == nullptr) when[0] = '\n';
        std::cout << "Sent " << static_cast<unsigned>(sender.bytesSent) << " bytes ";
        if (sender.attachments.count() > 0)
            std::cout << " (with " << sender.attachments.count() << " attachments) ";
        std::cout << "to '" << to << "' " << when << std::flush;
    }
    return *last;
}

}  // namespace vandra
