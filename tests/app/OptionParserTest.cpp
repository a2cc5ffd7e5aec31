#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "SettingsSourceTest.h"
#include "TempDir.h"
#include "app/OptionParser.h"
#include "run/Clients.h"
#include "settings/Settings.h"

namespace vandra {
namespace {

class OptionParserTest : public test::SettingsSourceTest {
protected:
    // Runs the parser as the entry point does: argument 0 is the program.
    void parse(std::vector<std::string> args) {
        // Must come before the pointers are collected: inserting can move the strings, and argv
        // points straight into them. The list is taken by value, so the parser gets writable text
        // that belongs to this call.
        args.insert(args.begin(), "vandra");
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        // A real argv ends with a null pointer that argc does not count; args.size() below leaves
        // it out too.
        argv.push_back(nullptr);
        OptionParser(settings, clients, errors).parse(static_cast<int>(args.size()), argv.data());
    }

    void apply(const std::vector<std::string>& args) override { parse(args); }

    std::ostringstream errors;
};

using S = Settings;

// Several options touch more than the field they are named after: -connect and -disconnect also
// set readConfig, and -relay sets headersInText and raw. A value is optional for some: -v means 1,
// and -relay without a host means localhost. Double quotes around a value are dropped, as in -log.
TEST_F(OptionParserTest, RunControlAndServers) {
    check({
        {{"-log:\"run.log\""}, {{&S::logFile, "run.log"}}, {}},
        {{"-connect:rasdial up"}, {{&S::connectCommand, "rasdial up"}}, {{&S::readConfig, 1}}},
        {{"-disconnect:hangup"}, {{&S::disconnectCommand, "hangup"}}, {{&S::readConfig, 1}}},
        {{"-rmfile:done.flag"}, {{&S::removeFile, "done.flag"}}, {}},
        {{"-noop"}, {}, {{&S::noop, 1}}},
        {{"-v"}, {}, {{&S::verbose, 1}}},
        {{"-v:3"}, {}, {{&S::verbose, 3}}},
        {{"-q"}, {}, {{&S::quiet, 1}}},
        {{"-quiet"}, {}, {{&S::quiet, 1}}},
        {{"-tls"}, {}, {{&S::useTls, 1}, {&S::useSsl, 0}}},
        {{"-cert:me.pem"}, {{&S::certificate, "me.pem"}}, {}},
        {{"-level:2"}, {}, {{&S::securityLevel, 2}}},
        {{"-retries:4"}, {}, {{&S::retries, 4}}},
        {{"-mx"}, {}, {{&S::mxMode, 1}}},
        {{"-relay"}, {{&S::relayHost, "localhost"}}, {{&S::headersInText, 1}, {&S::raw, 1}}},
        {{"-relay:mx.example.org"},
         {{&S::relayHost, "mx.example.org"}},
         {{&S::headersInText, 1}, {&S::raw, 1}}},
        {{"-ldapasdns"}, {}, {{&S::ldapAsDns, 1}}},
    });
}

// The three mail ports are replaced even though they were set before, while the news port keeps
// its 2000. A port meant to differ from these therefore has to be set after -ssl has been applied.
TEST_F(OptionParserTest, SslSetsTheSecurePortsOverWhateverWasThere) {
    settings.smtpPort = settings.pop3Port = settings.imapPort = settings.nntpPort = "2000";
    parse({"-ssl"});
    EXPECT_EQ(settings.smtpPort, "465");
    EXPECT_EQ(settings.pop3Port, "995");
    EXPECT_EQ(settings.imapPort, "993");
    EXPECT_EQ(settings.nntpPort, "2000");
    EXPECT_EQ(settings.useSsl, 1);
}

// -every counts minutes and -severy seconds, both stored as seconds. -every has a floor of one
// minute, so 0, 1 and -3 all give 60, and a product too large for an int stops at 2147483647.
// -severy keeps 0, turns a negative value into 60, and reads text that is no number as 0.
TEST_F(OptionParserTest, RepeatIntervals) {
    check({
        {{"-every:0"}, {}, {{&S::repeatSeconds, 60}}},
        {{"-every:1"}, {}, {{&S::repeatSeconds, 60}}},
        {{"-every:2"}, {}, {{&S::repeatSeconds, 120}}},
        {{"-every:-3"}, {}, {{&S::repeatSeconds, 60}}},
        {{"-every:99999999999"}, {}, {{&S::repeatSeconds, 2147483647}}},
        {{"-severy:0"}, {}, {{&S::repeatSeconds, 0}}},
        {{"-severy:-5"}, {}, {{&S::repeatSeconds, 60}}},
        {{"-severy:30"}, {}, {{&S::repeatSeconds, 30}}},
        {{"-severy:x"}, {}, {{&S::repeatSeconds, 0}}},
    });
}

TEST_F(OptionParserTest, AddressesAndTheMessage) {
    check({
        {{"-from:\"me@example.org\""}, {{&S::from, "me@example.org"}}, {}},
        {{"-to:a@x", "-to:b@y"}, {{&S::to, "a@x,b@y"}, {&S::givenTo, "a@x,b@y"}}, {}},
        {{"-cc:a@x", "-cc:b@y"}, {{&S::cc, "a@x,b@y"}}, {}},
        {{"-bcc:a@x", "-bcc:b@y"}, {{&S::bcc, "a@x,b@y"}}, {}},
        {{"-replyto:r@x"}, {{&S::replyTo, "r@x"}}, {}},
        {{"-repltyto:r@x"}, {{&S::replyTo, "r@x"}}, {}},  // as the usage line spells it
        {{"-tolist:to.txt", "-cclist:cc.txt", "-bcclist:bcc.txt"},
         {{&S::toListFile, "to.txt"}, {&S::ccListFile, "cc.txt"}, {&S::bccListFile, "bcc.txt"}},
         {}},
        {{"-rmlist"}, {}, {{&S::removeLists, 1}}},
        {{"-alias:aliases.txt"}, {{&S::aliasFile, "aliases.txt"}}, {}},
        {{"-hash"}, {}, {{&S::hash, 1}}},
        {{"-s:\"Hello there\""}, {{&S::subject, "Hello there"}}, {}},
        {{"-s:"}, {{&S::subject, ""}}, {}},
        {{"-s:one", "-s:two"}, {{&S::subject, "two"}}, {}},
        {{"-nomsg"}, {}, {{&S::noMessage, 1}}},
        {{"-file:body.txt"}, {{&S::messageFile, "body.txt"}}, {}},
        {{"-org:Acme"}, {{&S::organization, "Acme"}}, {}},
        {{"-sens:Private"}, {{&S::sensitivity, "Private"}}, {}},
        {{"-high"}, {}, {{&S::importance, 1}}},
        {{"-low"}, {}, {{&S::importance, 2}}},
        {{"-normal"}, {}, {{&S::importance, 3}}},
        {{"-hdr:X-A: 1\\nX-B: 2"}, {{&S::extraHeader, "X-A: 1\nX-B: 2"}}, {}},
        {{"-header:\"Dear \\\"all\\\"\""}, {{&S::header, "Dear \"all\""}}, {}},
        {{"-verify"}, {}, {{&S::verify, 1}}},
        {{"-cnt:3"}, {}, {{&S::count, 3}}},
        {{"-import"}, {}, {{&S::importBatch, 1}}},
        {{"-t"}, {}, {{&S::headersInText, 1}, {&S::raw, 1}}},
        {{"-etrn:example.org"}, {{&S::etrnDomain, "example.org"}}, {{&S::noMessage, 1}}},
    });
}

// The body text is also read as a number from its leading digits: "12 lines" gives 12, and text
// without digits gives 0. -first:N sets the last message to the first plus N, raising a first
// message of 0 to 1. So -msg:3 then -first:2 gives 3 to 5, -first:2 alone gives 1 to 3, and in the
// reverse order -msg:3 overwrites both ends. The sum stops at 2147483647 instead of overflowing.
TEST_F(OptionParserTest, MsgIsBothTheBodyAndTheMessageNumber) {
    check({
        {{"-msg:5"}, {{&S::messageText, "5"}}, {{&S::firstMessage, 5}, {&S::lastMessage, 5}}},
        {{"-msg:Hi\\nthere"},
         {{&S::messageText, "Hi\nthere"}},
         {{&S::firstMessage, 0}, {&S::lastMessage, 0}}},
        {{"-msg:\"12 lines\""}, {{&S::messageText, "12 lines"}}, {{&S::firstMessage, 12}}},
        {{"-msg:3", "-first:2"}, {}, {{&S::firstMessage, 3}, {&S::lastMessage, 5}}},
        {{"-first:2", "-msg:3"}, {}, {{&S::firstMessage, 3}, {&S::lastMessage, 3}}},
        {{"-first:2"}, {}, {{&S::firstMessage, 1}, {&S::lastMessage, 3}}},
        {{"-first:2147483647"}, {}, {{&S::lastMessage, 2147483647}}},
    });
}

// Unlike -from and -to, this option keeps the quotes around its address, and it leaves givenTo
// empty. The SMTP host has to be set before parsing, because the option copies it to dnsServer at
// that moment.
TEST_F(OptionParserTest, ProbeTakesTheAddressUnchanged) {
    settings.smtpHost = "mail.example.org";
    parse({"-probe:\"who@example.org\""});
    EXPECT_EQ(settings.dnsServer, "mail.example.org");
    EXPECT_EQ(settings.to, "\"who@example.org\"");
    EXPECT_EQ(settings.from, "\"who@example.org\"");
    EXPECT_EQ(settings.probe, 1);
    EXPECT_EQ(settings.noMessage, 1);
    EXPECT_EQ(settings.mxMode, 1);
    EXPECT_TRUE(settings.givenTo.empty());
}

// Many of these options undo one another, and the later one decides. After -8, a -qp or -map_8bit
// value above 0 switches eightBit off, but -qp:0 leaves it on. -raw after -br clears browse, and a
// bare -alt clears the file name given by an earlier -alt. -dsn and -mdn each set one flag,
// -notify both.
TEST_F(OptionParserTest, Composition) {
    check({
        {{"-html"}, {}, {{&S::html, 1}}},
        {{"-alt"}, {{&S::alternativeFile, ""}}, {{&S::alternative, 1}}},
        {{"-alt:plain.txt"}, {{&S::alternativeFile, "plain.txt"}}, {{&S::alternative, 1}}},
        {{"-alt:plain.txt", "-alt"}, {{&S::alternativeFile, ""}}, {{&S::alternative, 1}}},
        {{"-mime:text/html"}, {{&S::mimeType, "text/html"}}, {}},
        {{"-charset:utf-8"}, {{&S::charset, "utf-8"}}, {}},
        {{"-inline"}, {}, {{&S::inlineAttachments, 1}}},
        {{"-binary"}, {}, {{&S::binary, 1}}},
        {{"-text"}, {}, {{&S::textMode, 1}}},
        {{"-uue"}, {}, {{&S::uuencode, 1}, {&S::binary, 1}}},
        {{"-8"}, {}, {{&S::eightBit, 1}, {&S::quotedPrintable, 0}}},
        {{"-8", "-qp:2"}, {}, {{&S::eightBit, 0}, {&S::quotedPrintable, 2}}},
        {{"-8", "-qp:0"}, {}, {{&S::eightBit, 1}, {&S::quotedPrintable, 0}}},
        {{"-8", "-map_8bit:1"}, {}, {{&S::eightBit, 0}, {&S::quotedPrintable, 1}}},
        {{"-use_mime:0"}, {}, {{&S::useMime, 0}}},
        {{"-br", "-raw"}, {}, {{&S::raw, 1}, {&S::browse, 0}}},
        {{"-msgid"}, {}, {{&S::messageId, 1}}},
        {{"-gmt"}, {}, {{&S::gmt, 1}}},
        {{"-hide"}, {}, {{&S::hide, 1}}},
        {{"-limit:10"}, {}, {{&S::limit, 10}}},
        {{"-dsn"}, {}, {{&S::dsn, 1}, {&S::mdn, 0}}},
        {{"-mdn"}, {}, {{&S::mdn, 1}, {&S::dsn, 0}}},
        {{"-notify"}, {}, {{&S::dsn, 1}, {&S::mdn, 1}}},
        {{"-receipt"}, {}, {{&S::receipt, 1}}},
        {{"-ns"}, {}, {{&S::ignoreRefused, 1}}},
        {{"-noarchive"}, {}, {{&S::noArchive, 1}}},
        {{"-referer:http://example.org/"}, {{&S::referer, "http://example.org/"}}, {}},
        // A scheme that is not fetched, so that no network is asked.
        {{"-url:ftp://example.org/a.pdf"}, {{&S::urlAttachment, "ftp://example.org/a.pdf"}}, {}},
    });
}

// The text is kept in the settings apart from the file name, so both forms of -alt have to drop
// it; otherwise the old text would stay beside a new or empty file name.
TEST_F(OptionParserTest, AlternativeForgetsTextReadEarlier) {
    settings.alternativeText = "old";
    parse({"-alt:new.txt"});
    EXPECT_TRUE(settings.alternativeText.empty());
    settings.alternativeText = "old";
    parse({"-alt"});
    EXPECT_TRUE(settings.alternativeText.empty());
}

// User and password are taken literally, with quotes and trailing blanks, since any character may
// belong to them. -pat and -nopat share one pattern and one negation flag, as do -spat and
// -nospat, so the last one given sets both. -rm clears undelete, but -unrm leaves remove set,
// which makes their order matter. A bare -list uses the pattern "%", and a bare -idle takes the
// largest int.
TEST_F(OptionParserTest, Receiving) {
    check({
        {{"-user:\"jo\"", "-pass:se\"cr et "},
         {{&S::user, "\"jo\""}, {&S::password, "se\"cr et "}},
         {}},
        {{"-preauth"}, {}, {{&S::preauth, 1}}},
        {{"-extract"}, {{&S::extractPath, ""}}, {{&S::extract, 1}}},
        {{"-extract:out"}, {{&S::extractPath, "out"}}, {{&S::extract, 1}}},
        {{"-noatt"}, {}, {{&S::attachments, 0}, {&S::extract, 1}}},
        {{"-unrm", "-rm"}, {}, {{&S::remove, 1}, {&S::undelete, 0}}},
        {{"-rm", "-unrm"}, {}, {{&S::remove, 1}, {&S::undelete, 1}}},
        {{"-purge"}, {}, {{&S::purge, 1}}},
        {{"-pu"}, {}, {{&S::purge, 1}}},
        {{"-br"}, {}, {{&S::browse, 1}}},
        {{"-exec:sh run.sh"}, {{&S::exec, "sh run.sh"}}, {}},
        {{"-filter:f"}, {{&S::filter, "f"}}, {}},
        {{"-part:2"}, {{&S::part, "2"}}, {}},
        {{"-encoding:base64"}, {{&S::encoding, "base64"}}, {}},
        {{"-nopat:*spam*", "-pat:*@x"}, {{&S::fromPattern, "*@x"}}, {{&S::fromPatternNegated, 0}}},
        {{"-pat:*@x", "-nopat:*spam*"},
         {{&S::fromPattern, "*spam*"}},
         {{&S::fromPatternNegated, 1}}},
        {{"-nospat:ad*", "-spat:re*"},
         {{&S::subjectPattern, "re*"}},
         {{&S::subjectPatternNegated, 0}}},
        {{"-spat:re*", "-nospat:ad*"},
         {{&S::subjectPattern, "ad*"}},
         {{&S::subjectPatternNegated, 1}}},
        {{"-sort:DATE"}, {{&S::sort, "DATE"}}, {}},
        {{"-search:\"FROM jo\""}, {{&S::search, "FROM jo"}, {&S::ldapSearch, ""}}, {}},
        {{"-list"}, {{&S::listPattern, "%"}}, {{&S::quiet, 1}, {&S::browse, 1}}},
        {{"-list:a*"}, {{&S::listPattern, "a*"}}, {{&S::quiet, 1}, {&S::browse, 1}}},
        {{"-idle"}, {}, {{&S::idle, 2147483647}}},
        {{"-idle:30"}, {}, {{&S::idle, 30}}},
        {{"-xit"}, {}, {{&S::xit, 1}}},
        {{"-uid"}, {}, {{&S::uid, 1}}},
        {{"-size"}, {}, {{&S::showSize, 1}}},
        {{"-dh"}, {}, {{&S::dh, 1}}},
        {{"-bs"}, {}, {{&S::bodyStructure, 1}}},
        {{"-unique"}, {}, {{&S::unique, 1}}},
        {{"-masq:m"}, {{&S::masq, "m"}}, {}},
        {{"-sep:;"}, {{&S::sep, ";"}}, {}},
        {{"-harvest:h.txt"}, {{&S::harvestFile, "h.txt"}}, {}},
        {{"-listserv:list@x"},
         {{&S::listServer, "list@x"}},
         {{&S::ignoreRefused, 1}, {&S::extract, 1}}},
        {{"-fetch:files"}, {{&S::fileServer, "files"}}, {}},
        {{"-owner:o@x"}, {{&S::owner, "o@x"}}, {}},
        {{"-open"}, {}, {{&S::openList, 1}}},
        {{"-priv"}, {}, {{&S::priv, 1}}},
        {{"-manual"}, {}, {{&S::manual, 1}}},
    });
}

// A coding that is recognized also sets noop. An unknown one, such as base32, sets neither the
// coding flag nor noop, so the run goes on as if the option were absent.
TEST_F(OptionParserTest, Utilities) {
    check({
        {{"-encode:base64"}, {}, {{&S::encodeBase64, 1}, {&S::noop, 1}}},
        {{"-decode:base64"}, {}, {{&S::decodeBase64, 1}, {&S::noop, 1}}},
        {{"-encode:qp"}, {}, {{&S::encodeQp, 1}, {&S::noop, 1}}},
        {{"-decode:qp"}, {}, {{&S::decodeQp, 1}, {&S::noop, 1}}},
        {{"-encode:uue"}, {}, {{&S::encodeUue, 1}, {&S::noop, 1}}},
        {{"-decode:uue"}, {}, {{&S::decodeUue, 1}, {&S::noop, 1}}},
        {{"-encode:base32"}, {}, {{&S::encodeBase64, 0}, {&S::noop, 0}}},
        {{"-wrap:60"}, {}, {{&S::wrap, 60}}},
        {{"-rawsock"}, {}, {{&S::rawSocket, 1}, {&S::noop, 1}}},
        {{"-sap"}, {}, {{&S::sap, 1}, {&S::noop, 1}}},
    });
}

TEST_F(OptionParserTest, UnknownAndPreScannedArgumentsChangeNothing) {
    check({
        // Case-sensitive, whole-argument flags, and the options of the pre-scan.
        {{"-From:a@x", "-HTML", "-html2", "-froma@x", "from:a@x", ""},
         {{&S::from, ""}},
         {{&S::html, 0}}},
        {{"-host:mail", "-port:26", "-firewall:fw", "-ldap:dir", "-base:o=x", "-attrib:cn"},
         {{&S::smtpHost, "localhost"},
          {&S::dnsServer, "localhost"},
          {&S::smtpPort, "25"},
          {&S::firewall, ""},
          {&S::ldapBase, ""},
          {&S::ldapAttribute, "mail"}},
         {}},
        {{"-config", "-meter:m.txt", "-free"}, {{&S::meterFile, ""}}, {{&S::readConfig, 0}}},
    });
    // Each unknown one is named once; the pre-scanned ones are no news.
    EXPECT_EQ(errors.str(),
              "WARNING: unknown option '-From:a@x' ignored; did you mean -from:?\n"
              "WARNING: unknown option '-HTML' ignored; did you mean -html?\n"
              "WARNING: unknown option '-html2' ignored; did you mean -html?\n"
              "WARNING: unknown option '-froma@x' ignored\n"
              "WARNING: unknown option 'from:a@x' ignored\n"
              "WARNING: unknown option '' ignored\n");
    OptionParser parser(settings, clients, errors);
    EXPECT_EQ(parser.apply("-misspelt"), 0);
    EXPECT_EQ(parser.apply("-html"), 1);
}

// Built by hand, since parse() of the fixture would insert a program name. Here "-html" sits in
// position 0 and must be skipped. The array has no closing null pointer, so the parser has to stop
// by the count of 2.
TEST_F(OptionParserTest, ArgumentZeroIsTheProgram) {
    std::vector<std::string> args = {"-html", "-gmt"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    OptionParser(settings, clients, errors).parse(2, argv.data());
    EXPECT_EQ(settings.html, 0);
    EXPECT_EQ(settings.gmt, 1);
}

TEST_F(OptionParserTest, ModeSwitchesMoveTheCurrentClients) {
    checkCurrent({
        {{}, &clients.smtpSender, &clients.pop3Reader},
        {{"-news"}, &clients.nntpSender, &clients.pop3Reader},
        {{"-imap"}, &clients.imapAppender, &clients.imapReader},
        {{"-mbox:Sent"}, &clients.imapAppender, &clients.imapReader},
        {{"-move:Old"}, &clients.imapAppender, &clients.imapReader},
        {{"-copy:Old"}, &clients.imapAppender, &clients.imapReader},
        {{"-create:New"}, &clients.imapAppender, &clients.imapReader},
        {{"-delete:Old"}, &clients.imapAppender, &clients.imapReader},
        {{"-mail"}, &clients.smtpSender, &clients.fileReader},
        {{"-imap", "-news"}, &clients.nntpSender, &clients.imapReader},
    });
}

// -news clears a quotedPrintable value set before it. The folder commands turn on quiet and browse
// as well as IMAP mode, while -imap and -mbox list only the mode and the mailbox here. -mail fills
// in user and password and sets preauth without entering IMAP mode.
TEST_F(OptionParserTest, ModeSwitchSettings) {
    check({
        {{"-qp:2", "-news"}, {}, {{&S::newsMode, 1}, {&S::quotedPrintable, 0}}},
        {{"-imap"}, {{&S::mailbox, "INBOX"}}, {{&S::imapMode, 1}}},
        {{"-mbox:\"Sent Items\""}, {{&S::mailbox, "Sent Items"}}, {{&S::imapMode, 1}}},
        {{"-move:Old"},
         {{&S::moveTo, "Old"}},
         {{&S::imapMode, 1}, {&S::quiet, 1}, {&S::browse, 1}}},
        {{"-copy:Old"},
         {{&S::copyTo, "Old"}},
         {{&S::imapMode, 1}, {&S::quiet, 1}, {&S::browse, 1}}},
        {{"-create:New"},
         {{&S::createFolder, "New"}},
         {{&S::imapMode, 1}, {&S::quiet, 1}, {&S::browse, 1}}},
        {{"-delete:Old"},
         {{&S::deleteFolder, "Old"}},
         {{&S::imapMode, 1}, {&S::quiet, 1}, {&S::browse, 1}}},
        {{"-mail"},
         {{&S::user, Settings::kLocalFiller}, {&S::password, Settings::kLocalFiller}},
         {{&S::preauth, 1}, {&S::imapMode, 0}}},
    });
}

class AttachmentOptionTest : public OptionParserTest {
protected:
    test::TempDir dir;
};

// A mode switch does not carry attachments along: the file named before -news stays with the SMTP
// sender and the one after it goes to the news sender. The counts use ASSERT because begin() may
// only be dereferenced when the list has an element.
TEST_F(AttachmentOptionTest, AttachmentsStayWithTheSenderCurrentWhenTheyWereNamed) {
    const std::string first = dir.write("first.txt", "1");
    const std::string second = dir.write("second.txt", "2");
    parse({"-a:" + first, "-news", "-a:\"" + second + "\""});
    ASSERT_EQ(clients.smtpSender.attachments.count(), 1);
    EXPECT_EQ(clients.smtpSender.attachments.begin()->str(), first);
    ASSERT_EQ(clients.nntpSender.attachments.count(), 1);
    EXPECT_EQ(clients.nntpSender.attachments.begin()->str(), second);
    EXPECT_EQ(errors.str(), "");
}

// ENOENT is formatted from the constant, as its number is the platform's choice. The trailing
// -html shows that neither warning ends the parsing, and the second one names only the part before
// the bar.
TEST_F(AttachmentOptionTest, MissingFilesWarnAndParsingGoesOn) {
    const std::string missing = dir.file("gone.pdf");
    parse({"-a:" + missing, "-i:" + missing + "|cid:logo", "-html"});
    EXPECT_EQ(errors.str(), "WARNING: attachment '" + missing + " does not exist! (" +
                                std::to_string(ENOENT) + ")\n" + "WARNING: include '" + missing +
                                " does not exist! (" + std::to_string(ENOENT) + ")\n");
    EXPECT_EQ(clients.smtpSender.attachments.count(), 0);
    EXPECT_EQ(clients.smtpSender.relatedFiles.count(), 0);
    EXPECT_EQ(settings.html, 1);
}

// The first bar separates file and reference name, so a further one belongs to the name: "a|b".
// Without a bar the name is the last part of the path, logo.png. A name of 300 characters is cut
// to 255. Files and ids are parallel lists, so each include must add one element to both.
TEST_F(AttachmentOptionTest, IncludeSplitsFileAndReferenceName) {
    const std::string logo = dir.write("logo.png", "png");
    const std::string longName(300, 'n');
    parse({"-i:" + logo + "|cid:logo@x", "-i:" + logo, "-i:" + logo + "|" + longName,
           "-i:" + logo + "|a|b"});
    std::vector<std::string> files, ids;
    for (const SharedString& f : clients.smtpSender.relatedFiles) files.push_back(f.str());
    for (const SharedString& id : clients.smtpSender.relatedIds) ids.push_back(id.str());
    EXPECT_EQ(files, std::vector<std::string>(4, logo));
    EXPECT_EQ(ids,
              (std::vector<std::string>{"cid:logo@x", "logo.png", std::string(255, 'n'), "a|b"}));
}

// The warning has to show the shortened path, which proves the cut comes before the lookup. rfind
// with position 0 tests for a prefix, so the error number that follows is not compared.
TEST_F(AttachmentOptionTest, IncludeCutsAnOverlongFileNameBeforeLookingForIt) {
    const std::string longPath = dir.file(std::string(300, 'f'));
    parse({"-i:" + longPath + "|x"});
    const std::string cut = longPath.substr(0, OptionParser::kIncludePartLimit);
    EXPECT_EQ(errors.str().rfind("WARNING: include '" + cut + " does not exist! (", 0), 0u)
        << errors.str();
}

// -dir takes the two files at the top and skips sub, while -rdir goes into it and finds three.
TEST_F(AttachmentOptionTest, DirectoryOptionsAttachEveryFileFound) {
    dir.write("a.txt", "a");
    dir.write("b.txt", "b");
    dir.write("sub/c.txt", "c");
    const std::string pattern = (dir.path() / "*").string();

    parse({"-dir:" + pattern});
    EXPECT_EQ(clients.smtpSender.attachments.count(), 2);

    // parse() resets nothing, so the SMTP sender is emptied by hand; its count of 0 afterwards
    // shows that the second batch went to the news sender alone.
    clients.smtpSender.clearAttachments(false);
    parse({"-news", "-rdir:" + pattern});
    EXPECT_EQ(clients.smtpSender.attachments.count(), 0);
    std::vector<std::string> names;
    for (const SharedString& path : clients.nntpSender.attachments) {
        names.push_back(path.fileNamePart().str());
    }
    // The order in which a directory is listed is not fixed, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

}  // namespace
}  // namespace vandra
