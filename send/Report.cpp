/*
 * Sends a message the requested number of times and tells the console how each round went.
 * Successes go to standard output and are left out when quiet; failures go to standard error in
 * every case. Server texts pass through printableLine before they are shown, as control characters
 * could otherwise act on the terminal.
 */
#include "send/Report.h"

#include <ctime>
#include <iostream>
#include <string>

namespace vandra {

std::string printableLine(std::string_view line) {
    return Connection::printable(line);
}

std::string statusLine(const MessageSender& sender) {
    std::string line = "Status: " + printableLine(sender.status);
    if (!sender.step.empty()) line += " (at " + printableLine(sender.step) + ")";
    return line;
}

int sendWithReport(const Settings& settings, MessageSender& sender, const SharedString& from,
                   const SharedString& replyTo, const SharedString& to, const SharedString& cc,
                   const SharedString& bcc, const SharedString& subject, const SharedString& body,
                   int count, const SharedString& envelopeSender, const SharedString& url) {
    // Without this test the loop would not run at all and the function would return 1, a success
    // with nothing sent.
    if (count < 1) {
        std::cerr << "Could not send: the count (\"-cnt:\") must be a number of 1 or more"
                  << std::endl;
        return 0;
    }
    for (int round = 0; round < count; ++round) {
        const int result = sender.sendWithStrings(from, replyTo, to, subject, body.text(),
                                                  body.length(), url, cc, bcc, envelopeSender);
        if (result < 0) {
            std::cerr << "Could not send: "
                      << " error= " << result << std::endl;
            std::cerr << statusLine(sender) << std::endl;
            // Rounds already sent stay sent: with a count of 3 and a failure in the second, one
            // message has gone out and the result is still 0.
            return 0;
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
        // ctime_r needs room for 26 bytes. Its text ends in a line feed, which also ends the
        // "Sent" line below; that is why a failed conversion puts a line feed in its place.
        char when[64] = {};
        if (::ctime_r(&now, when) == nullptr) when[0] = '\n';
        std::cout << "Sent " << static_cast<unsigned>(sender.bytesSent) << " bytes ";
        if (sender.attachments.count() > 0)
            std::cout << " (with " << sender.attachments.count() << " attachments) ";
        std::cout << "to '" << to << "' " << when << std::flush;
    }
    return 1;
}

}  // namespace vandra
