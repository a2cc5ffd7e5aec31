// The option table against its three readers: an option that the command
// line, the configuration file and the web request share does the same from
// each of them, and a web request reaches only the rows it may set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "app/ConfigFile.h"
#include "app/OptionParser.h"
#include "app/WebMailSiteFile.h"
#include "run/Clients.h"
#include "settings/OptionTable.h"
#include "settings/Settings.h"
#include "webmail/CgiRequest.h"
#include "webmail/WebMailSession.h"

namespace vandra::test {
namespace {

// What one source made of an option: the fields the table rows touch.
struct Outcome {
    std::string text;
    int number = 0;
    int firstMessage = 0;
    int lastMessage = 0;
    int quotedPrintable = 0;
    int newsMode = 0;
    int imapMode = 0;
    std::string subject;
    std::string sensitivity;
    std::string to;
    std::string cc;
    std::string bcc;
    std::string mailbox;
    int extract = 0;
    int remove = 0;
    int undelete = 0;
    int browse = 0;
    int quiet = 0;
    int importance = 0;
    // Which reader of its own Clients the source made current (an address
    // would differ between two Clients objects whatever the rows did).
    std::string reader;
    bool accepted = false;

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{text '" << o.text << "' number " << o.number << " messages " << o.firstMessage
               << ".." << o.lastMessage << " qp " << o.quotedPrintable << " news " << o.newsMode
               << " imap " << o.imapMode << " subject '" << o.subject << "' sens '" << o.sensitivity
               << "' to '" << o.to << "' cc '" << o.cc << "' bcc '" << o.bcc << "' mailbox '"
               << o.mailbox << "' extract " << o.extract << " rm " << o.remove << "/" << o.undelete
               << " br " << o.browse << " quiet " << o.quiet << " importance " << o.importance
               << " reader " << o.reader << " accepted " << o.accepted << "}";
}

class OptionTableTest : public ::testing::Test {
protected:
    OptionTableTest() {
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(work.path());
        ::setenv("VANDRA_PATH", work.path().c_str(), 1);
        ::unsetenv("REQUEST_METHOD");
        ::unsetenv("CONTENT_LENGTH");
    }
    ~OptionTableTest() override {
        std::filesystem::current_path(saved_);
        ::unsetenv("VANDRA_PATH");
        WebMailSession::current().release();
    }

    static Outcome outcome(const OptionRow& row, const Settings& s, const Clients& c, bool ok) {
        Outcome o;
        if (row.text != nullptr) o.text = (s.*row.text).str();
        if (row.number != nullptr) o.number = s.*row.number;
        if (row.toggle != nullptr) o.number = s.*row.toggle;
        o.importance = static_cast<int>(s.importance);
        o.firstMessage = s.firstMessage;
        o.lastMessage = s.lastMessage;
        o.quotedPrintable = s.quotedPrintable;
        o.newsMode = s.newsMode;
        o.imapMode = s.imapMode;
        o.subject = s.subject.str();
        o.sensitivity = s.sensitivity.str();
        o.to = s.to.str();
        o.cc = s.cc.str();
        o.bcc = s.bcc.str();
        o.mailbox = s.mailbox.str();
        o.extract = s.extract;
        o.remove = s.remove;
        o.undelete = s.undelete;
        o.browse = s.browse;
        o.quiet = s.quiet;
        o.reader = c.currentReader == &c.pop3Reader   ? "pop3"
                   : c.currentReader == &c.imapReader ? "imap"
                   : c.currentReader == &c.fileReader ? "file"
                                                      : "other";
        o.accepted = ok;
        return o;
    }

    Outcome fromCommandLine(const OptionRow& row, const std::string& value) {
        Settings s;
        Clients c{SharedString()};
        std::ostringstream errors;
        const std::string argument = std::string(row.name) + value;
        const bool ok = OptionParser(s, c, errors).apply(argument) == 1;
        return outcome(row, s, c, ok);
    }

    Outcome fromConfiguration(const OptionRow& row, const std::string& value) {
        Settings s;
        Clients c{SharedString()};
        ConfigFile::applyConfigurationLine(std::string(row.keyword) + " " + value, s, c);
        return outcome(row, s, c, true);
    }

    // The web request as the web server passes it: the value of a link is
    // escaped twice, so "%25" stands for the "%" of the CGI's own decoding.
    Outcome fromWebRequest(const OptionRow& row, const std::string& value) {
        Settings s;
        Clients c{SharedString()};
        std::string word = "-cgi:";
        word += row.name;
        word += value;
        std::vector<char*> argv{const_cast<char*>("vandra"), word.data()};
        std::ostringstream out;
        std::ostringstream err;
        WebMailSession::current().release();
        const bool ok =
            decodeCgiRequest(s, c, 2, argv.data(), WebMailSiteFile(), out, err) == 1;
        return outcome(row, s, c, ok);
    }

    TempDir work;

private:
    std::filesystem::path saved_;
};

// A value that every reader keeps whole: no blank, quote, hyphen or escape.
std::string sampleValue(const OptionRow& row) {
    if (row.form == OptionForm::Flag) return "";
    if (row.number != nullptr || row.toggle != nullptr || row.name == "-msg:" ||
        row.name == "-first:")
        return "42";
    return "Sample_value.7";
}

TEST_F(OptionTableTest, SharedOptionsDoTheSameFromEverySource) {
    int shared = 0;
    for (const OptionRow& row : OptionTable::rows()) {
        if (row.preScanned) continue;
        const std::string value = sampleValue(row);
        const bool onCommandLine = row.from(kCommandLine);
        const Outcome console = onCommandLine ? fromCommandLine(row, value) : Outcome{};
        if (onCommandLine) {
            EXPECT_TRUE(console.accepted) << row.name;
        }
        if (row.from(kConfigFile) && onCommandLine) {
            ++shared;
            EXPECT_EQ(fromConfiguration(row, value), console) << row.name << " / " << row.keyword;
        }
        if (row.from(kWebRequest) && onCommandLine) {
            ++shared;
            Outcome web = fromWebRequest(row, value);
            // The web mail reads folders by IMAP but keeps sending by SMTP;
            // the reader is what the two share.
            EXPECT_EQ(web, console) << row.name << " from a web request";
        }
    }
    // The comparison says nothing when the rows lost their sources.
    EXPECT_GT(shared, 40);
}

TEST_F(OptionTableTest, TheValuesThatOnceDifferedByReader) {
    const OptionRow& message = *OptionTable::named("-msg:");
    // Beyond int: every reader clamps; none wraps around to message 1.
    const Outcome console = fromCommandLine(message, "4294967297");
    EXPECT_EQ(console.firstMessage, 2147483647);
    EXPECT_EQ(fromConfiguration(message, "4294967297").firstMessage, console.firstMessage);
    EXPECT_EQ(fromWebRequest(message, "4294967297").firstMessage, console.firstMessage);

    // "-news" turns quoted-printable off wherever it comes from.
    const OptionRow& news = *OptionTable::named("-news");
    EXPECT_EQ(fromCommandLine(news, "").quotedPrintable, 0);
    EXPECT_EQ(fromConfiguration(news, "").quotedPrintable, 0);
    EXPECT_EQ(fromWebRequest(news, "").quotedPrintable, 0);

    // "-sens:" is the sensitivity, never the subject; a web request may not
    // set it at all.
    const OptionRow& sensitivity = *OptionTable::named("-sens:");
    EXPECT_EQ(fromCommandLine(sensitivity, "Private").sensitivity, "Private");
    EXPECT_EQ(fromConfiguration(sensitivity, "Private").sensitivity, "Private");
    const Outcome web = fromWebRequest(sensitivity, "Private");
    EXPECT_FALSE(web.accepted);
    EXPECT_NE(web.subject, "Private");
    EXPECT_EQ(web.sensitivity, "");
}

TEST_F(OptionTableTest, WhatAWebRequestMaySet) {
    // The pages' own options, the login among them, and nothing that names a
    // server, a file, a folder on disk, a fetch, a command or a log.
    for (const char* name :
         {"-to:", "-cc:", "-bcc:", "-from:", "-s:", "-msg:", "-user:", "-pass:", "-mbox:", "-imap",
          "-html", "-br", "-extract", "-rm", "-unrm", "-purge", "-pu", "-sort:", "-auth", "-post",
          "-upload", "-reply", "-forward", "-logout", "-get:", "-redirect:", "-config", "-title",
          "-url:", "-page:", "-order:", "-find:", "-msguid:"}) {
        const OptionRow* row = OptionTable::named(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->webRule(), WebRule::Allowed) << name;
    }
    for (const char* name : {"-host:", "-port:", "-firewall:", "-ldap:", "-ssl", "-tls",
                             "-relay:", "-mx", "-cert:", "-level:"}) {
        EXPECT_EQ(OptionTable::named(name)->webRule(), WebRule::Ignored) << name;
    }
    for (const char* name :
         {"-urltime:", "-urlsize:", "-referer:", "-exec:", "-file:", "-extract:", "-log:", "-a:", "-i:", "-dir:", "-rdir:",
          "-tolist:", "-cclist:", "-bcclist:", "-alias:", "-rmfile:", "-harvest:", "-alt:",
          "-connect:", "-disconnect:", "-meter:", "-listserv:", "-fetch:", "-filter:", "-sens:",
          "-mime:", "-passcmd:", "-sasl:"}) {
        const OptionRow* row = OptionTable::named(name);
        if (row == nullptr) continue;  // not an option of this build
        EXPECT_EQ(row->webRule(), WebRule::Refused) << name;
    }
}

TEST_F(OptionTableTest, AMistypedOptionGetsTheOneMeant) {
    struct Case {
        const char* argument;
        const char* meant;  // "" for no suggestion
    };
    const Case cases[] = {
        // Long names of the short options, with or without their value.
        {"-subject:Hello", "-s:"}, {"--subject:Hello", "-s:"}, {"-attach:f.pdf", "-a:"},
        {"-verbose", "-v"}, {"-message:text", "-msg:"}, {"-help", "--help"}, {"-h", "--help"},
        // One or two edits, transposed letters, case, a missing or extra colon.
        {"-tsl", "-tls"}, {"-rn", "-rm"}, {"-rmm", "-rm"}, {"-frm:a@x", "-from:"},
        {"-attch", "-a:"}, {"-replyto", "-replyto:"}, {"-s", "-s:"}, {"-rm:", "-rm"},
        {"-TLS", "-tls"}, {"-imapp", "-imap"}, {"-extrakt:dir", "-extract:"},
        {"-encode:bas64", "-encode:base64"}, {"-prot:110", "-port:"},
        // Nothing close: short names need the letters, options need their dash.
        {"-x", ""}, {"-foo", ""}, {"-xyzzy", ""}, {"-", ""}, {"--", ""}, {"", ""},
        {"subject:x", ""}, {"--help", ""}, {"-froma@x", ""},
        // Only what the command line may give: the web mail's own actions are no hint.
        {"-logout", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OptionTable::suggestionFor(c.argument), c.meant) << c.argument;
    }
}

}  // namespace
}  // namespace vandra::test
