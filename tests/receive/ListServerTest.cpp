// The list and file server inside the receive driver: requests from an
// in-memory mailbox, answers recorded by a sender that keeps every argument.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeMailbox.h"
#include "receive/ListServer.h"
#include "receive/ReceiveDriver.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::FakeMessage;
using test::FakePart;
using test::FakeReader;
using test::TempDir;

// One message as the sender was asked to send it, copied into plain strings so that a test can
// compare it once the run is over. The field envelope is filled from the errorsTo argument.
struct Sent {
    std::string from, replyTo, to, bcc, subject, body, envelope;
    // The header text the sender adds after its own lines.
    std::string header;
    // Name and content of each attached file, read while it was being sent.
    std::vector<std::pair<std::string, std::string>> files;
};

// Takes the place of a network sender in ListHarness. Unlike FakeSender it keeps the body, the bcc
// list and the attached files, because the list server's answers and its distributions differ in
// exactly those.
class RecordingSender : public MessageSender {
public:
    // In call order, refused sends included, so its size counts the attempts and not the
    // successes.
    std::vector<Sent> sent;
    // Read as scriptedResult does: above 0 is a yes, 0 and -1 are refusals, and anything lower is
    // a lost connection carrying the negated number, so -111 becomes error 111.
    int openResult = 1;
    int sendResult = 1;

    Result open(const SharedString&, const SharedString&) override {
        return test::scriptedResult(openResult, "greeting");
    }
    Result login(const SharedString&, const SharedString&) override {
        return test::scriptedResult(1, "AUTH");
    }
    // The attachments and the custom header are not arguments. They are read from the sender's
    // inherited members during the call, so a record shows what the list server had set at that
    // moment.
    Result sendWithStrings(const SharedString& from, const SharedString& replyTo,
                           const SharedString& to, const SharedString& subject, const char* body,
                           int bodyLength, const SharedString&, const SharedString&,
                           const SharedString& bcc, const SharedString& errorsTo) override {
        // The initialisers follow the order of the fields in Sent. Nearly all are strings, so
        // swapping two fields there would still compile and put values in the wrong place. The
        // body is built from its length, which keeps zero bytes.
        Sent s{from.str(),     replyTo.str(),
               to.str(),       bcc.str(),
               subject.str(),  std::string(body, static_cast<std::size_t>(bodyLength)),
               errorsTo.str(), customHeader.str(), {}};
        // The files must be read now: those saved for a distribution are gone when the run ends. A
        // path that cannot be opened is still recorded, with empty content, so a test that counts
        // files should check the content too.
        for (const SharedString& path : attachments) {
            std::ifstream in(path.text(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            // Only the last path component is kept, so the expectations do not depend on the
            // directory a file was sent from.
            s.files.emplace_back(std::filesystem::path(path.text()).filename().string(),
                                 content.str());
        }
        // Recorded before the scripted result is returned, which lets a test with a failing
        // sendResult still see what was tried.
        sent.push_back(s);
        return test::scriptedResult(sendResult, "end of data");
    }
    Result quit() override { return test::scriptedResult(1, "QUIT"); }
};

// A message addressed to the list, whose address matches ListHarness's default listServer. The
// from text goes in as it stands, so it may hold a display name, several addresses or nothing.
FakeMessage mail(const std::string& from, const std::string& subject, std::string body = "") {
    FakeMessage m;
    m.from = from;
    m.subject = subject;
    m.to = "list@x.example";
    m.body = std::move(body);
    return m;
}

// The "D n;" entries of a reader log.
std::string deletions(const std::string& log) {
    // Cuts from each "D " through the next ";", so "F 1;D 1;F 2;D 2;quit;" gives "D 1;D 2;". An
    // empty result means that no message was deleted.
    std::string found;
    for (std::size_t at = log.find("D "); at != std::string::npos; at = log.find("D ", at + 1))
        found += log.substr(at, log.find(';', at) + 1 - at);
    return found;
}

// What one run leaves behind. The member list is the text of the list file afterwards, and stays
// empty if that path is not a regular file.
struct ListRun {
    int code = -1;
    std::string out, err, list;
};

// Runs the receive driver as a list server over a temporary directory. Files, messages and
// scripted results are set first, then run() is called. Settings, the reader's log and the sent
// messages would carry over into a second run, so each scenario builds its own harness.
class ListHarness {
public:
    // The list file exists but is empty from the start; a test that needs members writes its own
    // text under the same name.
    ListHarness() : clients("") { dir.write("list.txt", ""); }

    ListRun run(const std::vector<std::string>& more) {
        std::vector<std::string> options = {"-user:list", "-pass:pw", "-tolist:" + path("list.txt"),
                                            "-q"};
        // An empty address leaves the option out altogether instead of passing it without a value,
        // which is how a test reaches the default list address.
        if (!listServer.empty()) options.push_back("-listserv:" + listServer);
        options.insert(options.end(), more.begin(), more.end());
        OptionParser parser(settings, clients);
        for (const std::string& option : options) parser.apply(option);
        // The fakes are put in after parsing, so nothing an option does to the clients can replace
        // them.
        clients.currentReader = &reader;
        clients.currentSender = &sender;
        std::ostringstream out, err;
        std::istringstream in;
        ReceiveDriver driver(settings, clients, out, err, in);
        ListRun r;
        r.code = driver.run();
        r.out = out.str();
        r.err = err.str();
        // One test puts a directory at this path, which could not be read as a file.
        if (std::filesystem::is_regular_file(path("list.txt"))) r.list = dir.read("list.txt");
        return r;
    }
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }

    TempDir dir;
    std::string listServer = "list@x.example";
    Settings settings;
    Clients clients;
    // After run() the clients refer to this reader and the sender below by address, so the harness
    // must stay where it is and not be copied.
    FakeReader reader;
    RecordingSender sender;
};

// The list server keeps the list, its default address and the request's
// sender and subject to itself: the run's settings stay as the options said.
TEST(ListServerTest, TheRunsSettingsStayAsTheOptionsSaid) {
    ListHarness h;
    h.listServer = "";
    // Two requests are needed: the second is handled after the first has gone through, so anything
    // the first left in the shared settings would show.
    h.reader.messages = {mail("Cy <cy@x.example>", "subscribe"),
                         mail("dee@x.example", "subscribe")};
    const ListRun r = h.run({});
    EXPECT_EQ(r.code, 0) << r.err;
    // The list stores the bare address: the display name Cy is dropped, and new entries are
    // appended in the order of the requests.
    EXPECT_EQ(r.list, "cy@x.example\ndee@x.example\n");
    ASSERT_EQ(h.sender.sent.size(), 2u);
    EXPECT_EQ(h.sender.sent[1].from, "list@localhost");
    const Settings& s = h.settings;
    // No option gave these a value, so each must still hold what it held before the run, although
    // the list server worked with a sender, a subject and a changed list in between.
    EXPECT_EQ(s.listServer, "");
    EXPECT_EQ(s.from, "");
    EXPECT_EQ(s.replyTo, "");
    EXPECT_EQ(s.subject, "no subject");
    EXPECT_EQ(s.finalTo, "");
    EXPECT_FALSE(s.listChanged);
}

// A "#" before an address marks a former member. Unsubscribing sets the mark and subscribing again
// removes it, both on the entry's own line; only an unknown address adds a line.
TEST(ListServerTest, SubscribeAndUnsubscribeKeepEveryEntryInPlace) {
    ListHarness h;
    // The entry for bob is marked, and the one below it ends in the same characters as smith's
    // address. A search for mere text would take smith for a member already.
    h.dir.write("list.txt", "# members\nann@x.example\n#bob@x.example\nbob.smith@x.example\n");
    // The file's own comments and marks survive the rewrite.
    h.reader.messages = {
        mail("Cy <cy@x.example>", "subscribe"),
        mail("BOB@x.example", "Subscribe please"),
        mail("ann@x.example", "subscribe"),
        mail("ann@x.example", "unsubscribe"),
        mail("zed@x.example", "unsubscribe"),
        mail("list@x.example", "subscribe"),
        // The tail of a longer address is another address.
        mail("smith@x.example", "subscribe"),
        mail("ann@x.example", "HELP me"),
    };
    const ListRun r = h.run({"-rm"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Bob's line lost its mark and took the spelling of the new request, so addresses match
    // whatever their case. Ann's gained a mark. Cy and smith were unknown and come last, in the
    // order they wrote.
    EXPECT_EQ(r.list,
              "# members\n#ann@x.example\nBOB@x.example\nbob.smith@x.example\ncy@x.example\n"
              "smith@x.example\n");
    // Seven lines for eight messages: the one that starts with HELP prints nothing. A request that
    // changes nothing is still reported, as ignored.
    EXPECT_EQ(r.out,
              "list/subscribe: Cy <cy@x.example>\n"
              "list/subscribe: BOB@x.example\n"
              "list/subscribe (ignored): ann@x.example\n"
              "list/unsubscribe: ann@x.example\n"
              "list/unsubscribe (ignored): zed@x.example\n"
              "list/circular: list@x.example\n"
              "list/subscribe: smith@x.example\n");
    // Two of the eight get no answer: the request from the list's own address, which would have
    // the list write to itself, and the HELP message.
    ASSERT_EQ(h.sender.sent.size(), 6u);
    // A null body means the text is not compared, as it would repeat the first answer's. The
    // recipient keeps the display name, though the list file does not.
    const struct {
        const char* to;
        const char* subject;
        const char* body;
    } replies[] = {
        {"Cy <cy@x.example>", "RE: subscribe",
         "To be removed from this list reply to this message with a subject of just "
         "'unsubscribe'"},
        {"BOB@x.example", "RE: subscribe", nullptr},
        {"ann@x.example", "RE: subscribe", "You are already subscribed!"},
        {"ann@x.example", "RE: unsubscribe",
         "To be added back to this list reply to this message with a subject of just "
         "'subscribe'"},
        {"zed@x.example", "RE: unsubscribe", "You were not subscribed!"},
        {"smith@x.example", "RE: subscribe", nullptr},
    };
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(h.sender.sent[i].from, "list@x.example") << i;
        EXPECT_EQ(h.sender.sent[i].replyTo, "") << i;
        EXPECT_EQ(h.sender.sent[i].to, replies[i].to) << i;
        EXPECT_EQ(h.sender.sent[i].subject, replies[i].subject) << i;
        if (replies[i].body) {
            EXPECT_EQ(h.sender.sent[i].body, replies[i].body) << i;
        }
    }
    // Every request was answered (or needs none): all are deleted.
    EXPECT_EQ(deletions(h.reader.log), "D 1;D 2;D 3;D 4;D 5;D 6;D 7;D 8;") << h.reader.log;
}

// Three bounces, three outcomes: a final failure marks the recipient it names, a mere delay
// changes nothing, and a bounce that names no recipient goes to the owner.
TEST(ListServerTest, BouncesMarkTheFailedRecipientOrGoToTheOwner) {
    ListHarness h;
    h.dir.write("list.txt", "ann@x.example\ndead@x.example\n");
    const std::string report =
        "Reporting-MTA: dns; mail.x.example\n\nFinal-Recipient: rfc822; dead@x.example\n"
        "Original-Recipient: rfc822;dead@x.example\nAction: failed\nStatus: 5.1.1\n";
    FakeMessage dsn = mail("MAILER-DAEMON@x.example (Mail Delivery System)",
                           "Undelivered Mail Returned to Sender", "This is the mail system.\n");
    // The report is a part of its own, as a multipart/report carries it.
    dsn.parts = {FakePart{report, SharedString(), "message/delivery-status"}};
    // This one names ann, who is a member, but its action is not a failure. She must stay
    // unmarked, and nobody is written to.
    FakeMessage delayed = mail("Mail Delivery Subsystem <md@x.example>", "Delayed mail",
                               "Action: delayed\nFinal-Recipient: rfc822; ann@x.example\n");
    // There are no report fields here, so no entry can be marked. The owner is the only one who
    // can make something of it.
    FakeMessage unreadable =
        mail("someone@x.example", "Returned mail: see transcript", "could not deliver\n");
    h.reader.messages = {dsn, delayed, unreadable};
    const ListRun r = h.run({"-owner:Owner <owner@x.example>"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The failed address is marked in place and not removed, just as an unsubscribe does it.
    EXPECT_EQ(r.list, "ann@x.example\n#dead@x.example\n");
    EXPECT_NE(r.out.find("list/undelivered (unsubscribed): dead@x.example\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("list/undelivered (ignored): Action: delayed\n"), std::string::npos);
    EXPECT_NE(r.out.find("list/undelivered: could not deliver\n"), std::string::npos);
    // Only the third message leads to mail; marking a member and ignoring a delay are both silent.
    ASSERT_EQ(h.sender.sent.size(), 1u);
    EXPECT_EQ(h.sender.sent[0].to, "Owner <owner@x.example>");
    EXPECT_EQ(h.sender.sent[0].replyTo, "Owner <owner@x.example>");
    EXPECT_EQ(h.sender.sent[0].subject, "Returned mail: see transcript");
}

// A post from a member goes out as a single message with the unmarked members in the bcc list. The
// poster is among them, and the marked entry is left out.
TEST(ListServerTest, DistributesToUnmarkedSubscribersWithTheAttachments) {
    ListHarness h;
    h.dir.write("list.txt", "ann@x.example\n#gone@x.example\n\"Doe, Jo\" <jo@x.example>\n");
    FakeMessage post = mail("Ann <ann@x.example>", "C++ news", "hello all\n");
    // The part without a name is text and is joined to the body. The named part travels as a file,
    // under its last path component only, whatever directories its name holds. The length given
    // with its bytes matters, since a literal that starts with a zero byte would otherwise make an
    // empty string.
    post.parts = {FakePart{"more text", SharedString(), "text/plain"},
                  FakePart{std::string("\x00\x01\xff", 3), "../../data.bin", "application/x"}};
    // The second sender is not a member, so that message is reported but neither distributed nor
    // answered, which leaves one sent message.
    h.reader.messages = {post, mail("stranger@x.example", "buy now")};
    const ListRun r = h.run({"-rm"});
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(h.sender.sent.size(), 1u);
    const Sent& s = h.sender.sent[0];
    // The post keeps its author as sender, while replies and the envelope point to the list.
    EXPECT_EQ(s.from, "Ann <ann@x.example>");
    EXPECT_EQ(s.replyTo, "list@x.example");
    EXPECT_EQ(s.to, "!list@x.example");
    // Entries are passed on as the file has them. The quoted name holds a comma of its own, so
    // this string must not be split at every comma.
    EXPECT_EQ(s.bcc, "ann@x.example,\"Doe, Jo\" <jo@x.example>");
    EXPECT_EQ(s.envelope, "list@x.example");
    EXPECT_EQ(s.subject, "C++ news");
    // The body's own newline, then a CRLF as separator, then the text part.
    EXPECT_EQ(s.body, "hello all\n\r\nmore text");
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files[0].first, "data.bin");
    EXPECT_EQ(s.files[0].second, std::string("\x00\x01\xff", 3));
    // The log shows the subject after URL decoding, which turns each plus into a space: "C++ news"
    // prints with three spaces. The subject that was sent keeps its pluses.
    EXPECT_EQ(r.out,
              "list/distribution: Ann <ann@x.example> (C   news)\n"
              "list/unknown: stranger@x.example ... 'buy now'\n");
    // Nothing is left behind in the working directory.
    EXPECT_FALSE(std::filesystem::exists("data.bin"));
}

TEST(ListServerTest, NoAttachmentsPrivateListsAndOpenFileServer) {
    {
        ListHarness h;
        h.dir.write("list.txt", "ann@x.example\nbob@x.example\n");
        FakeMessage post = mail("ann@x.example", "news", "hi\n");
        post.parts = {FakePart{"data", "a.pdf", "application/pdf"}};
        h.reader.messages = {post};
        h.run({"-noatt"});
        ASSERT_EQ(h.sender.sent.size(), 1u);
        // With "-noatt" a line naming the dropped file takes its place in the text, so readers
        // learn that something was there.
        EXPECT_EQ(h.sender.sent[0].body, "hi\n\r\nAttachment deleted: a.pdf\r\n");
        EXPECT_TRUE(h.sender.sent[0].files.empty());
    }
    {
        ListHarness h;
        h.dir.write("list.txt", "ann@x.example\nowner@x.example\n");
        h.reader.messages = {mail("ann@x.example", "news"), mail("owner@x.example", "rules")};
        // On a private list membership is not enough to post: ann is on the list and is still
        // turned away, with a line on the error stream and not on standard output. The owner's
        // post goes out, and replies to it go to the owner instead of the list.
        const ListRun r = h.run({"-priv", "-owner:owner@x.example"});
        EXPECT_EQ(r.err, "list/unknown or invalid: ann@x.example (news)\n");
        ASSERT_EQ(h.sender.sent.size(), 1u);
        EXPECT_EQ(h.sender.sent[0].replyTo, "owner@x.example");
    }
}

TEST(ListServerTest, OpenFileServerManualRequestsAndTheDefaultListAddress) {
    {
        ListHarness h;
        h.dir.write("list.txt", "ann@x.example\n");
        h.dir.write("files/a.txt", "a");
        h.reader.messages = {mail("stranger@x.example", "index"),
                             mail("stranger@x.example", "hello"),
                             mail("ann@x.example", "subscribe")};
        // "-open" lets a stranger use the file server but not post, so "index" is answered and
        // "hello" is not. "-manual" stops subscription requests from being treated as such: ann's
        // "subscribe" is distributed like any other post.
        const ListRun r = h.run({"-open", "-manual", "-fetch:" + h.path("files")});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out,
                  "list/index: index from stranger@x.example\n"
                  "list/unknown: stranger@x.example ... 'hello'\n"
                  "list/distribution: ann@x.example (subscribe)\n");
        ASSERT_EQ(h.sender.sent.size(), 2u);
        EXPECT_EQ(h.sender.sent[0].to, "stranger@x.example");
        EXPECT_EQ(h.sender.sent[1].bcc, "ann@x.example");
        // The list must be unchanged, as no request was carried out.
        EXPECT_EQ(r.list, "ann@x.example\n");
    }
    {
        ListHarness h;
        // Leaves the list address to its default, here without any setting checks: just the sender
        // of a single answer.
        h.listServer.clear();
        h.reader.messages = {mail("ann@x.example", "subscribe")};
        h.run({});
        ASSERT_EQ(h.sender.sent.size(), 1u);
        EXPECT_EQ(h.sender.sent[0].from, "list@localhost");
    }
}

// Only files that really lie within the served directory are handed out. Paths that climb out,
// absolute paths and links leading elsewhere get a refusal; a name that is merely absent gets a
// different answer.
TEST(ListServerTest, FileServerAnswersIndexAndFetchWithinItsDirectory) {
    ListHarness h;
    h.dir.write("list.txt", "ann@x.example\n");
    // 3000 bytes are 2.9 units of 1024, and the index shows 2K: sizes are cut down, not rounded.
    h.dir.write("files/notes.txt", std::string(3000, 'n'));
    h.dir.write("secret.txt", "outside");
    ::symlink(h.path("secret.txt").c_str(), h.path("files/link.txt").c_str());
    // The order matters: the first two ask for the index, and the other seven pair up with the
    // bodies below by position. The last is URL-encoded and must work like "fetch notes.txt".
    const std::vector<std::string> subjects = {"fetch index",        "DIR",
                                               "get notes.txt",      "fetch ../secret.txt",
                                               "fetch link.txt",     "fetch /etc/passwd",
                                               "get ..\\secret.txt", "get missing.txt",
                                               "fetch%20notes.txt"};
    for (const std::string& subject : subjects)
        h.reader.messages.push_back(mail("ann@x.example", subject));
    // Without "-open" a stranger gets no answer, so the number of sent messages equals the number
    // of subjects.
    h.reader.messages.push_back(mail("stranger@x.example", "fetch notes.txt"));
    const ListRun r = h.run({"-fetch:" + h.path("files")});
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(h.sender.sent.size(), subjects.size());

    const std::string full = h.path("files") + "/notes.txt";
    // The index pads with dots according to the length of the full path: 40 characters give 10
    // dots, 50 or more give none. The test before the subtraction keeps the unsigned value from
    // wrapping round to a huge count.
    const std::string dots(full.size() < 50 ? 50 - full.size() : 0, '.');
    const std::string& index = h.sender.sent[0].body;
    // A search backwards from position 0 can only match at the start, so this compares a prefix.
    // What follows the size is left out of the comparison.
    EXPECT_EQ(index.rfind("FILE INDEX:\r\n\r\nnotes.txt " + dots + "        2K   ", 0), 0u)
        << index;
    EXPECT_EQ(index.find("link.txt"), std::string::npos) << "a link out is not listed";
    EXPECT_EQ(index.substr(index.size() - 3), "\n\r\n");
    EXPECT_EQ(h.sender.sent[0].subject, "RE: fetch index");
    EXPECT_EQ(h.sender.sent[1].subject, "RE: DIR");

    const std::vector<std::string> bodies = {"OK - 'notes.txt'",
                                             "SORRY, can't do that: ../secret.txt",
                                             "SORRY, can't do that: link.txt",
                                             "SORRY, can't do that: /etc/passwd",
                                             "SORRY, can't do that: ..\\secret.txt",
                                             "UNKNOWN FILE - 'missing.txt'",
                                             "OK - 'notes.txt'"};
    // The offset of 2 skips the two index requests. Only an answer that begins with OK may carry a
    // file; a refusal must not attach anything.
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_EQ(h.sender.sent[i + 2].body, bodies[i]) << subjects[i + 2];
        const bool attached = bodies[i].rfind("OK", 0) == 0;
        EXPECT_EQ(h.sender.sent[i + 2].files.size(), attached ? 1u : 0u) << subjects[i + 2];
    }
    EXPECT_EQ(h.sender.sent[2].files[0].second, std::string(3000, 'n'));
    // A served file is logged with the answer's text, a refused one with the request itself.
    EXPECT_NE(r.out.find("list/fetch: OK - 'notes.txt' from ann@x.example\n"), std::string::npos);
    EXPECT_NE(r.out.find("list/fetch: fetch ../secret.txt from ann@x.example\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("list/unknown: stranger@x.example ... 'fetch notes.txt'\n"),
              std::string::npos);
    // The served file is never deleted with the attachments.
    EXPECT_TRUE(std::filesystem::exists(h.path("files/notes.txt")));
}

// A request is deleted only once its answer has been accepted. A refusal affects one message,
// whereas a failed connection would affect every later one too, so it ends the run.
TEST(ListServerTest, FailedAnswersKeepTheirMessages) {
    {
        // Refused: the run goes on, the message stays, the list change is kept.
        ListHarness h;
        // A plain refusal: scriptedResult treats only values below -1 as a lost connection.
        h.sender.sendResult = -1;
        h.reader.messages = {mail("cy@x.example", "subscribe"), mail("dan@x.example", "subscribe")};
        const ListRun r = h.run({"-rm"});
        // The run got through both messages, and its exit code still reports the failure.
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(h.sender.sent.size(), 2u);
        EXPECT_EQ(deletions(h.reader.log), "");
        EXPECT_EQ(r.list, "cy@x.example\ndan@x.example\n");
    }
    {
        // No connection: the run ends at once.
        ListHarness h;
        // Below -1, hence a lost connection; the same number appears in the error text below.
        h.sender.openResult = -111;
        h.reader.messages = {mail("cy@x.example", "subscribe"), mail("dan@x.example", "subscribe")};
        const ListRun r = h.run({"-rm"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err,
                  "Could not connect to server: localhost:25, error= -111 (connection refused)\n");
        EXPECT_EQ(deletions(h.reader.log), "");
        // The second message was not even fetched.
        EXPECT_EQ(h.reader.log.find("F 2"), std::string::npos) << h.reader.log;
    }
}

// Adds header lines that FakeMessage has no field for. The fake reader enters them into its
// headers on each fetch. The message is taken by value, so a fresh one from mail() can be wrapped
// in place.
FakeMessage withHeaders(FakeMessage m, std::vector<std::string> lines) {
    m.headerLines = std::move(lines);
    return m;
}

// Answering automatic mail could set two programs writing to each other without end. Requests
// marked as automatic are therefore logged and dropped, and a post that already carries this
// list's X-Loop line is not distributed again.
TEST(ListServerTest, MachinesGetNoAnswersAndTheListsOwnCopyIsNotSentAgain) {
    ListHarness h;
    h.dir.write("list.txt", "ann@x.example\n");
    h.dir.write("files/a.txt", "a");
    h.reader.messages = {
        withHeaders(mail("cy@x.example", "subscribe"), {"Auto-Submitted: auto-replied"}),
        withHeaders(mail("ann@x.example", "index"), {"Precedence: bulk"}),
        withHeaders(mail("ann@x.example", "unsubscribe"), {"Precedence: junk"}),
        withHeaders(mail("someone@x.example", "Returned mail: see transcript", "no report\n"),
                    {"Return-Path: <>"}),
        withHeaders(mail("ann@x.example", "again"), {"X-Loop: List <LIST@x.example>"}),
        withHeaders(mail("dan@x.example", "subscribe"), {"Auto-Submitted: no"}),
        withHeaders(mail("ann@x.example", "news"), {"Precedence: list", "X-Loop: other@x.example"}),
    };
    const ListRun r = h.run({"-rm", "-owner:owner@x.example", "-fetch:" + h.path("files")});
    EXPECT_EQ(r.code, 0) << r.err;
    // "Auto-Submitted: no" counts as written by a person, so dan is subscribed. The loop check
    // ignores case and the display name but does compare the address, so the X-Loop line of
    // another list does not stop the last post. The blank line comes from the bounce text, which
    // ends in a newline of its own.
    EXPECT_EQ(r.out,
              "list/subscribe (ignored, automatic message): cy@x.example\n"
              "list/index (ignored, automatic message): ann@x.example\n"
              "list/unsubscribe (ignored, automatic message): ann@x.example\n"
              "list/undelivered (not sent on, automatic message): no report\n\n"
              "list/loop (ignored): ann@x.example (again)\n"
              "list/subscribe: dan@x.example\n"
              "list/distribution: ann@x.example (news)\n");
    // Ann is still unmarked, since her automatic unsubscribe was ignored, and cy was not added.
    EXPECT_EQ(r.list, "ann@x.example\ndan@x.example\n");
    ASSERT_EQ(h.sender.sent.size(), 2u);
    EXPECT_EQ(h.sender.sent[0].to, "dan@x.example");
    // An answer to one person carries none of the list's marks.
    EXPECT_EQ(h.sender.sent[0].header, "");
    // A post goes out marked as the list's own, after the mailer's line.
    EXPECT_EQ(h.sender.sent[1].header,
              "X-Mailer: VANDRA (May 31 2000 09:43:07)\r\nList-Id: <list.x.example>\r\n"
              "X-Loop: list@x.example\r\nPrecedence: list\r\n");
    EXPECT_EQ(h.sender.customHeader, "") << "the list's lines are for its copies only";
    // Ignored messages are deleted as well, or they would be met again on the next run.
    EXPECT_EQ(deletions(h.reader.log), "D 1;D 2;D 3;D 4;D 5;D 6;D 7;");
}

TEST(ListServerTest, AnAnswerGoesToOneAddress) {
    // A Reply-To with a single address wins. One with several is passed over for the first From
    // address, and is used, again by its first address, only if From is empty. In the first row
    // the comma inside the quoted name must not count as a separator.
    const struct {
        const char* from;
        const char* replyTo;
        const char* to;
    } cases[] = {
        {"a@x.example, \"Bee, B\" <b@x.example>, c@x.example", "", "a@x.example"},
        {"a@x.example, b@x.example", "Replies <r@x.example>", "Replies <r@x.example>"},
        {"Ann <a@x.example>, b@x.example", "r@x.example, s@x.example", "Ann <a@x.example>"},
        {"", "r@x.example, s@x.example", "r@x.example"},
    };
    for (const auto& c : cases) {
        ListHarness h;
        h.dir.write("files/a.txt", "a");
        FakeMessage m = mail(c.from, "get a.txt");
        m.replyTo = c.replyTo;
        h.reader.messages = {m};
        // The list is empty here, so without "-open" each of these senders would be a stranger and
        // get no file.
        const ListRun r = h.run({"-open", "-fetch:" + h.path("files")});
        EXPECT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(h.sender.sent.size(), 1u) << c.from;
        EXPECT_EQ(h.sender.sent[0].to, c.to) << c.from;
        EXPECT_EQ(h.sender.sent[0].files.size(), 1u);
    }
}

TEST(ListServerTest, AListThatCannotBeWrittenKeepsItsRequestsUnanswered) {
    ListHarness h;
    // Renaming a file over a directory fails, as a full disk would fail the
    // writing.
    std::filesystem::remove(h.path("list.txt"));
    // The harness has already made a file of this name, which is why it is removed first.
    std::filesystem::create_directory(h.path("list.txt"));
    h.reader.messages = {mail("cy@x.example", "subscribe"), mail("dan@x.example", "subscribe")};
    const ListRun r = h.run({"-rm"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Could not write list file '" + h.path("list.txt") + "'"),
              std::string::npos)
        << r.err;
    // This holds only if the list is written before the confirmation goes out; the other order
    // would confirm a subscription that was then lost.
    EXPECT_TRUE(h.sender.sent.empty()) << "no confirmation of an unsaved change";
    EXPECT_EQ(deletions(h.reader.log), "");
    // A list that cannot be saved ends the run at the first request, unlike a refused answer,
    // after which the next message is still handled.
    EXPECT_EQ(h.reader.log.find("F 2"), std::string::npos) << h.reader.log;
}

TEST(ListServerTest, DecodesSubjectsAsUrlText) {
    // "%41%62c" gives A, b and then the plain c. A percent sign without two hex digits after it
    // stays as it is, be it at the end, cut short or followed by other letters.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"a+b", "a b"}, {"%41%62c", "Abc"}, {"50%", "50%"}, {"%4", "%4"}, {"%zz", "%zz"}};
    for (const auto& c : cases) EXPECT_EQ(ListServer::decodeUrlText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vandra
