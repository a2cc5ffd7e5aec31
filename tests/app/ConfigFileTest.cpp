#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SettingsSourceTest.h"
#include "TempDir.h"
#include "app/ConfigFile.h"
#include "run/Clients.h"
#include "settings/Settings.h"

namespace vandra {
namespace {

using S = Settings;

class ConfigFileTest : public test::SettingsSourceTest {
protected:
    void apply(const std::vector<std::string>& lines) override {
        for (const std::string& line : lines) {
            ConfigFile::applyConfigurationLine(line, settings, clients);
        }
    }

    // Every call uses the same file name, so within a test an earlier ConfigFile has to be read
    // before the next one is made.
    ConfigFile fileWith(const std::string& content) {
        return ConfigFile(SharedString(dir.write("vandra.txt", content)));
    }

    test::TempDir dir;
};

// Limits belong to the keyword: FROM cuts 300 characters to 255, while TOLIST cuts 2000 to 1023. A
// blank ahead of the keyword keeps the line from matching, so from stays empty there, whereas
// blanks and a CR after the value are dropped.
TEST_F(ConfigFileTest, ValuesAreTheRestOfTheLineAfterTheFirstWord) {
    check({
        {{"FROM me@example.org"}, {{&S::from, "me@example.org"}}, {}},
        {{"FROM \t  me@example.org   \r"}, {{&S::from, "me@example.org"}}, {}},
        {{"FROM \"Jo Doe <jo@x>\"  "}, {{&S::from, "Jo Doe <jo@x>"}}, {}},
        {{"FROM"}, {{&S::from, ""}}, {}},
        {{"FROM   "}, {{&S::from, ""}}, {}},
        {{"FROM:me@x next"}, {{&S::from, "next"}}, {}},  // the first word is skipped whole
        {{"from a@x"}, {{&S::from, "a@x"}}, {}},
        {{"From a@x"}, {{&S::from, "a@x"}}, {}},
        {{"FROMAGE a@x"}, {{&S::from, "a@x"}}, {}},  // keys match on their own length
        {{" FROM a@x"}, {{&S::from, ""}}, {}},
        {{"FROM " + std::string(300, 'f')}, {{&S::from, std::string(255, 'f')}}, {}},
        {{"TOLIST " + std::string(2000, 't')}, {{&S::toListFile, std::string(1023, 't')}}, {}},
    });
}

// One line can act twice. SEARCH fills both ldapSearch and search, but NOSEARCH clears only the
// first. NOATTRIB puts ldapAttribute back to "mail" and, since it begins with NOATT, also turns
// attachments off and extract on.
TEST_F(ConfigFileTest, DirectoryGroupActsAndPassesTheLineOn) {
    check({
        {{"SEARCH cn=jo"}, {{&S::ldapSearch, "cn=jo"}, {&S::search, "cn=jo"}}, {}},
        {{"SEARCH cn=jo", "NOSEARCH"}, {{&S::ldapSearch, ""}, {&S::search, "cn=jo"}}, {}},
        {{"ATTRIB cn"}, {{&S::ldapAttribute, "cn"}}, {}},
        {{"ATTRIB cn", "NOATTRIB"},
         {{&S::ldapAttribute, "mail"}},
         {{&S::attachments, 0}, {&S::extract, 1}}},
        {{"DOMAIN example.org"}, {{&S::domain, "example.org"}}, {}},
        {{"DOMAIN example.org", "NODOMAIN"}, {{&S::domain, ""}}, {}},
        {{"LDAPASDNS"}, {}, {{&S::ldapAsDns, 1}}},
        {{"LDAPASDNS", "NOLDAPASDNS"}, {}, {{&S::ldapAsDns, 0}}},
    });
}

// HOST sets the four mail and news hosts together and leaves dnsServer alone. The rows with
// NNTP_HOST, SMTP_HOST and IMAP_HOST also check the ports and imapMode, because those keywords
// begin with NNTP, SMTP and IMAP, which act on them. IMAP4 likewise sets a port without switching
// imapMode on. IMAP and NEWS exclude each other, the later one winning, and NEWS after "QP 2"
// leaves quotedPrintable at 0.
TEST_F(ConfigFileTest, ServerGroup) {
    check({
        {{"HOST mail.example.org"},
         {{&S::smtpHost, "mail.example.org"},
          {&S::pop3Host, "mail.example.org"},
          {&S::imapHost, "mail.example.org"},
          {&S::nntpHost, "mail.example.org"},
          {&S::dnsServer, "localhost"}},
         {}},
        {{"host a", "Host b"}, {{&S::smtpHost, "b"}, {&S::nntpHost, "b"}}, {}},
        {{"NOHOST"},
         {{&S::smtpHost, ""},
          {&S::pop3Host, ""},
          {&S::imapHost, ""},
          {&S::nntpHost, ""},
          {&S::dnsServer, "localhost"}},
         {}},
        {{"FIREWALL fw"}, {{&S::firewall, "fw"}}, {}},
        {{"FIREWALL fw", "NOFIREWALL"}, {{&S::firewall, ""}}, {}},
        {{"NNTP_HOST n", "LDAP_HOST l", "SMTP_HOST s", "POP3_HOST p", "IMAP_HOST i"},
         {{&S::nntpHost, "n"},
          {&S::ldapHost, "l"},
          {&S::smtpHost, "s"},
          {&S::pop3Host, "p"},
          {&S::imapHost, "i"},
          {&S::nntpPort, "119"},
          {&S::smtpPort, "25"}},
         {{&S::imapMode, 0}}},
        {{"LDAP_PORT 636", "SMTP_PORT 2525", "NNTP_PORT 1119", "POP3_PORT 1110", "IMAP_PORT 1143"},
         {{&S::ldapPort, "636"},
          {&S::smtpPort, "2525"},
          {&S::nntpPort, "1119"},
          {&S::pop3Port, "1110"},
          {&S::imapPort, "1143"}},
         {}},
        {{"SMTP 587", "NNTP 563", "POP3 995", "IMAP4 993"},
         {{&S::smtpPort, "587"},
          {&S::nntpPort, "563"},
          {&S::pop3Port, "995"},
          {&S::imapPort, "993"}},
         {{&S::imapMode, 0}}},
        {{"NEWS", "IMAP"}, {}, {{&S::imapMode, 1}, {&S::newsMode, 0}}},
        {{"IMAP", "NOIMAP"}, {}, {{&S::imapMode, 0}}},
        {{"IMAP", "NOMAIL"}, {}, {{&S::imapMode, 0}}},
        {{"IMAP", "NEWS", "MAIL"},
         {{&S::user, Settings::kLocalFiller}, {&S::password, Settings::kLocalFiller}},
         {{&S::preauth, 1}, {&S::imapMode, 0}, {&S::newsMode, 0}}},
        {{"QP 2", "IMAP", "NEWS"},
         {},
         {{&S::imapMode, 0}, {&S::newsMode, 1}, {&S::quotedPrintable, 0}}},
        {{"NEWS", "NONEWS"}, {}, {{&S::newsMode, 0}, {&S::quotedPrintable, 1}}},
    });
}

TEST_F(ConfigFileTest, ServerGroupMovesTheCurrentClients) {
    checkCurrent({
        {{"IMAP"}, &clients.imapAppender, &clients.imapReader},
        {{"IMAP", "NOIMAP"}, &clients.smtpSender, &clients.pop3Reader},
        {{"IMAP", "NOMAIL"}, &clients.smtpSender, &clients.pop3Reader},
        {{"IMAP", "MAIL"}, &clients.smtpSender, &clients.fileReader},
        {{"IMAP", "NEWS"}, &clients.nntpSender, &clients.imapReader},
        {{"NEWS", "NONEWS"}, &clients.smtpSender, &clients.pop3Reader},
        {{"IMAP4 993", "IMAP_HOST x"}, &clients.smtpSender, &clients.pop3Reader},
    });
}

// FIRST counts on from the first message: "MSG 3" then "FIRST 2" gives 3 to 5, and NOFIRST opens
// the end to the largest int. A value without digits reads as 0, as "MSG none" shows. EVERY takes
// minutes, so 2 becomes 120 seconds, while SEVERY stores seconds as given, even -5. MSGID must not
// be read as MSG, which would set the first message to 0.
TEST_F(ConfigFileTest, MessageNumbersAndRepeats) {
    check({
        {{"MSG 3"}, {}, {{&S::firstMessage, 3}, {&S::lastMessage, 3}, {&S::messageId, 0}}},
        {{"MSGID"}, {}, {{&S::messageId, 1}, {&S::firstMessage, 1}, {&S::lastMessage, 2147483647}}},
        {{"MSG 3", "FIRST 2"}, {}, {{&S::firstMessage, 3}, {&S::lastMessage, 5}}},
        {{"MSG 3", "NOFIRST"}, {}, {{&S::lastMessage, 2147483647}}},
        {{"MSG 3", "NOMSG"}, {}, {{&S::firstMessage, 1}, {&S::lastMessage, -1}}},
        {{"MSG none"}, {}, {{&S::firstMessage, 0}, {&S::lastMessage, 0}}},
        {{"EVERY 2"}, {}, {{&S::repeatSeconds, 120}}},
        {{"EVERY 0"}, {}, {{&S::repeatSeconds, 0}}},
        {{"SEVERY 45"}, {}, {{&S::repeatSeconds, 45}}},
        {{"SEVERY -5"}, {}, {{&S::repeatSeconds, -5}}},
        {{"PREAUTH 2"}, {}, {{&S::preauth, 2}}},
        {{"MX 3"}, {}, {{&S::mxMode, 3}}},
        {{"MX 3", "NOMX"}, {}, {{&S::mxMode, 0}}},
        {{"LIMIT 10", "RETRIES 2"}, {}, {{&S::limit, 10}, {&S::retries, 2}}},
        {{"LIMIT 10", "NOLIMIT", "RETRIES 2", "NORETRIES"}, {}, {{&S::limit, 0}, {&S::retries, 0}}},
    });
}

// 0 is a real setting here, so a missing number must not be read as 0. "QP" and "QP x" leave the
// field as it was: 1 from the defaults, or 2 after "QP 2".
TEST_F(ConfigFileTest, QuotedPrintableNeedsANumber) {
    check({
        {{"QP 2"}, {}, {{&S::quotedPrintable, 2}}},
        {{"QP 0"}, {}, {{&S::quotedPrintable, 0}}},
        {{"QP"}, {}, {{&S::quotedPrintable, 1}}},
        {{"QP x"}, {}, {{&S::quotedPrintable, 1}}},
        {{"QP 2", "QP"}, {}, {{&S::quotedPrintable, 2}}},
        {{"NOQP"}, {}, {{&S::quotedPrintable, 0}}},
    });
}

// TOLIST, CCLIST and BCCLIST begin with TO, CC and BCC, so their row also checks that the address
// fields stay empty. A second TO replaces the first instead of adding to it, and givenTo follows
// along. NOMIxyz and NOBCxyz show that these off keywords match on a shorter stem than the full
// word. In the HDR row the line holds backslashes and letters, which the parser turns into CR and
// LF.
TEST_F(ConfigFileTest, MessageTexts) {
    check({
        {{"SUBJECT \"Hi all\""}, {{&S::subject, "Hi all"}}, {}},
        {{"NOSUBJECT"}, {{&S::subject, ""}}, {}},
        {{"MIME text/html"}, {{&S::mimeType, "text/html"}}, {}},
        {{"NOMIME"}, {{&S::mimeType, ""}}, {}},
        {{"NOMIxyz"}, {{&S::mimeType, ""}}, {}},
        {{"CHARSET utf-8"}, {{&S::charset, "utf-8"}}, {}},
        {{"NOCHARSET"}, {{&S::charset, ""}}, {}},
        {{"FROM a@x", "NOFROM"}, {{&S::from, ""}}, {}},
        {{"TOLIST t.txt", "CCLIST c.txt", "BCCLIST b.txt"},
         {{&S::toListFile, "t.txt"},
          {&S::ccListFile, "c.txt"},
          {&S::bccListFile, "b.txt"},
          {&S::to, ""},
          {&S::cc, ""},
          {&S::bcc, ""}},
         {}},
        {{"TOLIST t.txt", "CCLIST c.txt", "BCCLIST b.txt", "NOTOLIST", "NOCCLIST", "NOBCCLIST"},
         {{&S::toListFile, ""}, {&S::ccListFile, ""}, {&S::bccListFile, ""}},
         {}},
        {{"TO a@x", "TO b@y"}, {{&S::to, "b@y"}, {&S::givenTo, "b@y"}}, {}},
        {{"TO a@x", "NOTO"}, {{&S::to, ""}, {&S::givenTo, ""}}, {}},
        {{"CC a@x"}, {{&S::cc, "a@x"}}, {}},
        {{"CC a@x", "NOCC"}, {{&S::cc, ""}}, {}},
        {{"BCC a@x"}, {{&S::bcc, "a@x"}}, {}},
        {{"BCC a@x", "NOBCC"}, {{&S::bcc, ""}}, {}},
        {{"BCC a@x", "NOBCxyz"}, {{&S::bcc, ""}}, {}},
        {{"REPLY-TO r@x"}, {{&S::replyTo, "r@x"}}, {}},
        {{"REPLY-TO r@x", "NOREPLY-TO"}, {{&S::replyTo, ""}}, {}},
        {{"ORG Acme", "SENS Private"},
         {{&S::organization, "Acme"}, {&S::sensitivity, "Private"}},
         {}},
        {{"ORG Acme", "SENS Private", "NOORG", "NOSENS"},
         {{&S::organization, ""}, {&S::sensitivity, ""}},
         {}},
        {{"HDR X-A: 1\\r\\nX-B: 2"}, {{&S::extraHeader, "X-A: 1\r\nX-B: 2"}}, {}},
        {{"FILE body.txt"}, {{&S::messageFile, "body.txt"}}, {}},
        {{"FILE body.txt", "NOFILE"}, {{&S::messageFile, ""}}, {}},
        {{"HARVEST h.txt"}, {{&S::harvestFile, "h.txt"}}, {}},
        {{"RMFILE flag"}, {{&S::removeFile, "flag"}}, {}},
        {{"RMFILE flag", "NORMFILE"}, {{&S::removeFile, ""}}, {}},
        {{"ALT"}, {{&S::alternativeFile, ""}}, {{&S::alternative, 1}}},
        {{"ALT", "NOALT"}, {}, {{&S::alternative, 0}}},
    });
}

// SSL and TLS exclude each other and the later line wins. NOTIFY switches dsn and mdn together.
// IDLE without a number means the largest int, not 0. RMLIST begins with RM but must leave remove
// at 0, since the two delete different things.
TEST_F(ConfigFileTest, ReceivingAndRunControl) {
    check({
        {{"USER jo", "PASS \"pw\""}, {{&S::user, "jo"}, {&S::password, "pw"}}, {}},
        {{"USER jo", "PASS pw", "NOUSER", "NOPASS"}, {{&S::user, ""}, {&S::password, ""}}, {}},
        {{"EXTRACT out"}, {{&S::extractPath, "out"}}, {{&S::extract, 1}}},
        {{"EXTRACT out", "NOEXTRACT"}, {{&S::extractPath, ""}}, {{&S::extract, 0}}},
        {{"NOATT"}, {}, {{&S::attachments, 0}, {&S::extract, 1}}},
        {{"SORT DATE", "SEP ;"}, {{&S::sort, "DATE"}, {&S::sep, ";"}}, {}},
        {{"SCRIPTS /cgi-bin/mail"}, {{&S::scriptPath, "/cgi-bin/mail"}}, {}},
        {{"DIALER dial", "CONNECT up", "DISCONNECT down", "LOG run.log"},
         {{&S::dialer, "dial"},
          {&S::connectCommand, "up"},
          {&S::disconnectCommand, "down"},
          {&S::logFile, "run.log"}},
         {}},
        {{"IDLE"}, {}, {{&S::idle, 2147483647}}},
        {{"IDLE", "NOIDLE"}, {}, {{&S::idle, 0}}},
        {{"RECEIPT"}, {}, {{&S::receipt, 1}}},
        {{"RECEIP"}, {}, {{&S::receipt, 1}}},
        {{"HIGH"}, {}, {{&S::importance, 1}}},
        {{"LOW"}, {}, {{&S::importance, 2}}},
        {{"NORMAL"}, {}, {{&S::importance, 3}, {&S::remove, 0}}},
        {{"NOTIFY"}, {}, {{&S::dsn, 1}, {&S::mdn, 1}}},
        {{"NOTIFY", "NONOTIFY"}, {}, {{&S::dsn, 0}, {&S::mdn, 0}}},
        {{"SSL"}, {}, {{&S::useSsl, 1}, {&S::useTls, 0}}},
        {{"SSL", "TLS"}, {}, {{&S::useSsl, 0}, {&S::useTls, 1}}},
        {{"TLS", "SSL"}, {}, {{&S::useSsl, 1}, {&S::useTls, 0}}},
        {{"SSL", "NOSSL"}, {}, {{&S::useSsl, 0}}},
        {{"TLS", "NOTLS"}, {}, {{&S::useTls, 0}}},
        {{"RMLIST"}, {}, {{&S::removeLists, 1}, {&S::remove, 0}}},
        {{"RM"}, {}, {{&S::remove, 1}}},
        {{"RM", "NORM"}, {}, {{&S::remove, 0}}},
        // A web-page colour line also turns text attachments on.
        {{"TEXT #000000"}, {{&S::textColour, ""}}, {{&S::textMode, 1}}},
        {{"TEXT", "NOTEXT"}, {}, {{&S::textMode, 0}}},
    });
}

// Flags that one keyword turns on and another turns off.
TEST_F(ConfigFileTest, OnAndOffPairs) {
    const struct {
        const char* on;
        const char* off;
        bool Settings::*field;
    } pairs[] = {
        {"NOOP", "NONOOP", &S::noop},
        {"UNIQUE", "NOUNIQUE", &S::unique},
        {"HTML", "NOHTML", &S::html},
        {"BR", "NOBR", &S::browse},
        {"HASH", "NOHASH", &S::hash},
        {"GMT", "NOGMT", &S::gmt},
        {"QUIET", "NOQUIET", &S::quiet},
        {"DH", "NODH", &S::dh},
        {"MDN", "NOMDN", &S::mdn},
        {"DSN", "NODSN", &S::dsn},
        {"SIZE", "NOSIZE", &S::showSize},
        {"PU", "NOPU", &S::purge},
        {"RAW", "NORAW", &S::raw},
        {"UID", "NOUID", &S::uid},
        {"NS", "NONS", &S::ignoreRefused},
        {"INLINE", "NOINLINE", &S::inlineAttachments},
        {"BINARY", "NOBINARY", &S::binary},
        {"IMPORT", "NOIMPORT", &S::importBatch},
        {"NOARCHIVE", "ARCHIVE", &S::noArchive},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.on);
        settings.reset();
        apply({p.on});
        EXPECT_EQ(settings.*p.field, 1);
        apply({std::string(p.off) + " "});
        EXPECT_EQ(settings.*p.field, 0);
        apply({std::string(p.on) + "\r"});
        EXPECT_EQ(settings.*p.field, 1);
    }
}

// STRING_Replyto begins with STRING_Reply, and STRING_Deletemessage with STRING_Delete, so taking
// the first key that fits would change the wrong label. Keys ignore case. Unlike FROM or SUBJECT,
// a label value keeps its quotes and trailing blanks; just the blanks ahead of it go.
TEST_F(ConfigFileTest, LabelKeysTakeTheLongestKeyAndTheValueAsItStands) {
    apply({"STRING_Reply Antworten...", "STRING_Replyto Antwort an", "string_delete Loeschen",
           "STRING_Deletemessage  \"Geloescht\"  ", "STRING_Send"});
    const Labels& labels = settings.labels;
    EXPECT_EQ(labels.text("STRING_Reply"), "Antworten...");
    EXPECT_EQ(labels.text("STRING_Replyto"), "Antwort an");
    EXPECT_EQ(labels.text("STRING_Delete"), "Loeschen");
    EXPECT_EQ(labels.text("STRING_Deletemessage"), "\"Geloescht\"  ");
    // A key without a value empties its label, whereas a key that no line names, such as the next
    // one, keeps its default.
    EXPECT_EQ(labels.text("STRING_Send"), "");
    EXPECT_EQ(labels.text("STRING_UnDelete"), "Undelete");
    // Labels belong to the run, not to a cycle.
    settings.reset();
    EXPECT_EQ(settings.labels.text("STRING_Reply"), "Antworten...");
}

TEST_F(ConfigFileTest, ReadConfigurationOnlyWhenAskedAndWhenThereIsAFile) {
    const ConfigFile file = fileWith("FROM file@x\r\nHOST mail\r\n\r\nunknown line\nSUBJECT last");
    // A value that the file would replace, so that a read without readConfig cannot go unnoticed.
    settings.from = "option@x";
    EXPECT_EQ(file.readConfiguration(settings, clients), 0);
    EXPECT_EQ(settings.from, "option@x");

    settings.readConfig = 1;
    // The blank line and the unknown one are passed over without stopping the read, since the
    // SUBJECT after them still counts.
    EXPECT_EQ(file.readConfiguration(settings, clients), 1);
    EXPECT_EQ(settings.from, "file@x");
    EXPECT_EQ(settings.smtpHost, "mail");
    EXPECT_EQ(settings.subject, "last");  // a last line without a line feed counts

    // readConfig is still 1 here, so the 0 comes from the file that is not there.
    EXPECT_EQ(ConfigFile(SharedString(dir.file("none.txt"))).readConfiguration(settings, clients),
              0);
}

TEST_F(ConfigFileTest, TheRestOfAnOverlongLineIsNotALineOfItsOwn) {
    // The tail past the line limit starts with a keyword; it must not act.
    const std::string line =
        "SUBJECT " + std::string(ConfigFile::kConfigLine - 8, 's') + "RM\nHTML\n";
    // "SUBJECT " takes 8 characters and the filler kConfigLine - 8, so RM starts exactly at offset
    // kConfigLine.
    const ConfigFile file = fileWith(line);
    settings.readConfig = 1;
    file.readConfiguration(settings, clients);
    EXPECT_EQ(settings.remove, 0);
    // Two limits apply in turn: the line is cut first, then the value, to the shorter kShortValue.
    EXPECT_EQ(settings.subject.length(), ConfigFile::kShortValue);
    // Skipping must end at the line feed; if it ran further, the HTML line would be lost as well.
    EXPECT_EQ(settings.html, 1);
}

TEST_F(ConfigFileTest, SiteKeys) {
    const ConfigFile file = fileWith(
        "PROXY_HOST \"proxy.example.org\"\nPROXY_PORT 3128\nMETER meter.txt\nFROM a@x\n"
        "PROXY_HOSTS " +
        std::string(2000, 'p') + "\n");
    // Site keys are read although readConfig was not set, unlike in readConfiguration.
    EXPECT_EQ(file.readSiteKeys(settings), 1);
    // The last proxy line is cut by the line limit first, then its first word goes.
    EXPECT_EQ(settings.proxyHost.str(), std::string(ConfigFile::kSiteLine - 12, 'p'));
    EXPECT_EQ(settings.proxyPort, "3128");
    EXPECT_EQ(settings.meterFile, "meter.txt");
    // FROM is an ordinary configuration keyword but no site key, so this reader passes it over.
    EXPECT_TRUE(settings.from.empty());
    EXPECT_EQ(ConfigFile(SharedString(dir.file("none.txt"))).readSiteKeys(settings), 0);
}

TEST_F(ConfigFileTest, CgiSiteKeys) {
    const ConfigFile file =
        fileWith("VANDRA_PATH \"tmp dir\"\nMIME text/html\nCHARSET utf-8\nEXTRACT \"files\"\n");
    SharedString vandraPath;
    EXPECT_EQ(file.readCgiSiteKeys(settings, vandraPath), 1);
    // The path comes back through the second argument with its quotes still on, while EXTRACT in
    // the same file loses them.
    EXPECT_EQ(vandraPath, "\"tmp dir\"");
    EXPECT_EQ(settings.mimeType, "text/html");
    EXPECT_EQ(settings.charset, "utf-8");
    EXPECT_EQ(settings.extractPath, "files");
    EXPECT_EQ(settings.extract, 1);
}

TEST_F(ConfigFileTest, PageKeys) {
    const ConfigFile file = fileWith(
        "FONT \"Arial\"\nTITLE My mail\nTRAILER <hr>bye\nBACKGROUND \"bg.png\"\n"
        "TEXT #000000\nBGCOLOR white\n");
    EXPECT_EQ(file.readPageKeys(settings), 1);
    EXPECT_EQ(settings.font, "Arial");
    EXPECT_EQ(settings.title, "My mail");
    // TITLE fills two fields: the title as written and a heading built from it.
    EXPECT_EQ(settings.header, "<h2><center>My mail</center></h2>");
    EXPECT_EQ(settings.trailer, "<hr>bye");
    EXPECT_EQ(settings.background, " background=\"\"bg.png\"\"");
    // Colours are stored as whole HTML attributes with a leading blank, ready to go inside a tag.
    EXPECT_EQ(settings.textColour, " text=\"#000000\"");
    EXPECT_EQ(settings.bgColour, " bgcolor=\"white\"");
    // In this reader TEXT is just a colour. Through applyConfigurationLine the same line sets
    // textMode and leaves textColour empty.
    EXPECT_EQ(settings.textMode, 0);

    // A later HEADER replaces the title's heading; it has escapes and a long limit.
    const std::string longHeader(5000, 'h');
    fileWith("TITLE T\nHEADER <b>Hi</b>\\n" + longHeader + "\n").readPageKeys(settings);
    EXPECT_EQ(settings.header.str(), "<b>Hi</b>\n" + longHeader);
}

}  // namespace
}  // namespace vandra
