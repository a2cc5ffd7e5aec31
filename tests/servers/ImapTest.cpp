// Reading a real IMAP server (the harness's Dovecot) with vandra's whole run
// sequence: folders, moving and copying, reading, sorting and searching on the
// server, body structure and single parts, deletion, purging and idling.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "app/Program.h"
#include "app/RunSteps.h"
#include "receive/ReceiveDriver.h"
#include "servers/LineClient.h"
#include "servers/MailServers.h"
#include "servers/ReceiveRun.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using namespace std::chrono_literals;

// What the program writes, readable by another thread while it runs.
class WatchedOutput : public std::streambuf {
public:
    // Whether text has appeared within the limit.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit) {
        // The condition is tested before the first wait and once more at the limit, so text that
        // came earlier counts at once and false means it did not come in time. The search covers
        // the whole text, so a match split over several writes is found too.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit,
                                 [&] { return text_.find(text) != std::string::npos; });
    }
    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

protected:
    // No put area is set, so a single character put to the stream lands here and goes on through
    // xsputn(), which does the locking and waking. not_eof() keeps the result from being eof,
    // which would mean failure.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            const char byte = traits_type::to_char_type(c);
            xsputn(&byte, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(s, static_cast<std::size_t>(n));
        }
        // Notified once the lock is released, so a woken waiter does not run straight into a held
        // mutex.
        changed_.notify_all();
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
};

// Points a stream at another buffer for its own lifetime: rdbuf(to) returns the buffer in use
// until then, and the destructor puts that one back. Without this the global stream would go on
// pointing at a buffer that is already destroyed.
class Redirect {
public:
    Redirect(std::ostream& stream, std::streambuf* to) : stream_(stream), old_(stream.rdbuf(to)) {}
    ~Redirect() { stream_.rdbuf(old_); }

private:
    std::ostream& stream_;
    std::streambuf* old_;
};

// Runs the program in a working directory, as the console would; its
// standard output goes to out.
Outcome vandra(const TempDir& cwd, std::vector<std::string> args, WatchedOutput& out) {
    // Declared outside the inner block so that it outlives the redirect of std::cerr that points
    // to it.
    WatchedOutput err;
    Outcome run;
    {
        const Redirect toOut(std::cout, &out);
        const Redirect toErr(std::cerr, &err);
        run.code = runIn(cwd, std::move(args));
    }
    run.out = out.text();
    run.err = err.text();
    return run;
}

std::vector<std::string> imap(const DovecotServer& server, const MailUser& user,
                              const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"-imap", "-host:" + server.host(),
                                  "-port:" + std::to_string(server.imapPort()),
                                  "-user:" + user.name, "-pass:" + user.password};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The subjects of the messages in a folder, in the order of their files.
std::vector<std::string> subjects(const DovecotServer& server, const MailUser& user,
                                  const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& file : server.maildir(user.name, folder).messages()) {
        const std::string text = Maildir::read(file);
        // The first "Subject: " in the file is taken, and at + 9 steps over its nine characters.
        // For "Subject: one\r\n" at position 0 the line end is at 12, so 12 - 0 - 9 = 3
        // characters, "one", are kept.
        const std::size_t at = text.find("Subject: ");
        found.push_back(at == std::string::npos
                            ? std::string()
                            : text.substr(at + 9, text.find_first_of("\r\n", at) - at - 9));
    }
    // Sorted by text, so that expectations do not hang on file names or the order of delivery:
    // cherry and apple come back as {"apple", "cherry"}.
    std::sort(found.begin(), found.end());
    return found;
}

// A second session of the harness's own, logged in; false (client.error()) when not.
bool logIn(LineClient& client, const DovecotServer& server, const MailUser& user) {
    std::string greeting;
    // In IMAP the server speaks first, so the greeting has to be read before the command, or it
    // would be taken for part of the answer. Each step runs only if the one before it worked. Name
    // and password go unquoted and so must hold no spaces or quotes. Tag a1 is used up here;
    // callers go on with a2.
    return client.connect(server.host(), server.imapPort()) && client.readLine(greeting) &&
           client.imap("a1", "LOGIN " + user.name + " " + user.password).find("a1 OK") !=
               std::string::npos;
}

// The flags of message n of INBOX, as another session sees them.
std::string flagsOf(const DovecotServer& server, const MailUser& user, int n) {
    LineClient client;
    if (!logIn(client, server, user)) return "no session: " + client.error();
    // EXAMINE opens the folder read-only, so looking at the flags does not change what the program
    // finds in its next run.
    client.imap("a2", "EXAMINE INBOX");
    // n is a sequence number, not a UID. The raw reply is returned, such as "* 2 FETCH (FLAGS
    // (\Deleted))", and callers search in it.
    return client.imap("a3", "FETCH " + std::to_string(n) + " FLAGS");
}

TEST(ImapServerTest, CreatesListsAndDeletesFolders) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    TempDir cwd;

    const Outcome created = vandra(cwd, imap(*dovecot, user, {"-create:Projects", "-list:*"}));
    EXPECT_EQ(created.code, 0) << created.err;
    EXPECT_EQ(created.err, "");
    // The "\n" put in front lets a name on the very first line match too, so the search can ask
    // for whole lines and not be satisfied by the end of a longer name.
    EXPECT_NE(("\n" + created.out).find("\nINBOX\n"), std::string::npos) << created.out;
    EXPECT_NE(("\n" + created.out).find("\nProjects\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(dovecot->maildir(user.name, "Projects").root()));

    const Outcome again = vandra(cwd, imap(*dovecot, user, {"-create:Projects"}));
    EXPECT_EQ(again.code, 1);
    // rfind() with position 0 can match only at the start, so this checks a prefix and leaves open
    // what follows it.
    EXPECT_EQ(again.err.rfind("Could not create folder 'Projects', error= -1\n", 0), 0u)
        << again.err;

    const Outcome deleted = vandra(cwd, imap(*dovecot, user, {"-delete:Projects", "-list:*"}));
    EXPECT_EQ(deleted.code, 0) << deleted.err;
    EXPECT_EQ(deleted.out.find("Projects"), std::string::npos) << deleted.out;
    EXPECT_NE(deleted.out.find("INBOX\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dovecot->maildir(user.name, "Projects").root()));
}

TEST(ImapServerTest, CopiesAndMovesMessagesBetweenFolders) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user, {message("one"), message("two")});
    TempDir cwd;
    using Names = std::vector<std::string>;

    const Outcome copied =
        vandra(cwd, imap(*dovecot, user, {"-create:Archive", "-copy:Archive", "-msg:1"}));
    EXPECT_EQ(copied.code, 0) << copied.err;
    EXPECT_EQ(subjects(*dovecot, user, "Archive"), Names{"one"});
    // A copy leaves its source alone, so the next step can still address "two" as message 2.
    EXPECT_EQ(subjects(*dovecot, user, "INBOX"), (Names{"one", "two"}));

    // Moved is gone from its folder, without a purge that would take other
    // messages marked deleted with it.
    const Outcome moved = vandra(cwd, imap(*dovecot, user, {"-move:Archive", "-msg:2"}));
    EXPECT_EQ(moved.code, 0) << moved.err;
    EXPECT_EQ(subjects(*dovecot, user, "Archive"), (Names{"one", "two"}));
    EXPECT_EQ(subjects(*dovecot, user, "INBOX"), Names{"one"});

    // The folder's contents as vandra reads them.
    const Outcome listed = vandra(cwd, imap(*dovecot, user, {"-mbox:Archive", "-br"}));
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_NE(listed.out.find("There are 2 messages waiting ("), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("1. one\n"), std::string::npos);
    EXPECT_NE(listed.out.find("2. two\n"), std::string::npos);
}

TEST(ImapServerTest, WithoutMoveTheMovedMessageAloneIsExpunged) {
    std::string error;
    const auto dovecot = DovecotServer::start(error, {.withoutMove = true});
    ASSERT_NE(dovecot, nullptr) << error;
    const MailUser user = dovecot->alice();
    deliverAll(*dovecot, user, {message("one"), message("two"), message("three")});
    TempDir cwd;
    using Names = std::vector<std::string>;

    // Another message already marked deleted must stay where it is.
    const Outcome marked = vandra(cwd, imap(*dovecot, user, {"-msg:1", "-rm"}));
    EXPECT_EQ(marked.code, 0) << marked.err;
    const Outcome moved =
        vandra(cwd, imap(*dovecot, user, {"-create:Archive", "-move:Archive", "-msg:2", "-v"}));
    EXPECT_EQ(moved.code, 0) << moved.err;
    EXPECT_EQ(moved.out.find(" MOVE "), std::string::npos) << moved.out;
    // UID EXPUNGE removes only messages named by their UIDs. A plain EXPUNGE would take the marked
    // "one" as well and leave {"three"} in INBOX.
    EXPECT_NE(moved.out.find("UID EXPUNGE "), std::string::npos) << moved.out;
    EXPECT_EQ(subjects(*dovecot, user, "Archive"), Names{"two"});
    EXPECT_EQ(subjects(*dovecot, user, "INBOX"), (Names{"one", "three"}));
}

TEST(ImapServerTest, BrowsesReadsOneMessageAndExtractsItsAttachments) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user,
               {message("alpha", "secret body a\n"), withLineFeeds(fixture("attachments.eml"))});
    TempDir cwd;

    const Outcome browsed = vandra(cwd, imap(*dovecot, user, {"-br"}));
    EXPECT_EQ(browsed.code, 0) << browsed.err;
    EXPECT_NE(browsed.out.find("1. alpha\nDate: Wed, 03 Jan 2024 10:00:00 +0000\n"
                               "From: carol@other.test\nTo: someone@example.test\n\n"),
              std::string::npos)
        << browsed.out;
    EXPECT_NE(browsed.out.find("2. Figures for March\n"), std::string::npos);
    // These words stand in the body alone, so finding them would mean that browsing printed more
    // than headers.
    EXPECT_EQ(browsed.out.find("secret body"), std::string::npos);

    const Outcome one = vandra(cwd, imap(*dovecot, user, {"-msg:1"}));
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_NE(one.out.find("1. alpha\n"), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("\nsecret body a\n"), std::string::npos);
    EXPECT_EQ(one.out.find("Figures"), std::string::npos);

    std::filesystem::create_directory(cwd.file("parts"));
    const Outcome extracted =
        vandra(cwd, imap(*dovecot, user, {"-msg:2", "-extract:" + cwd.file("parts")}));
    EXPECT_EQ(extracted.code, 0) << extracted.err;
    EXPECT_EQ(cwd.read("parts/figures.bin"), fixture("attachment.bin"));
    EXPECT_NE(extracted.out.find("Attachment: figures.bin (856 bytes)"), std::string::npos)
        << extracted.out;
}

TEST(ImapServerTest, SortsAndSearchesOnTheServer) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user, {message("cherry"), message("apple"), message("banana")});
    TempDir cwd;

    // The numbers printed follow the sorted order and not the delivery: apple was delivered second
    // but must be listed as 1.
    const Outcome sorted = vandra(cwd, imap(*dovecot, user, {"-sort:SUBJECT", "-br"}));
    EXPECT_EQ(sorted.code, 0) << sorted.err;
    const std::size_t apple = sorted.out.find("1. apple\n");
    const std::size_t banana = sorted.out.find("2. banana\n");
    const std::size_t cherry = sorted.out.find("3. cherry\n");
    EXPECT_NE(apple, std::string::npos) << sorted.out;
    // A missing line gives npos, the largest value. With apple and cherry both checked against
    // npos, these two comparisons also prove that banana was found.
    EXPECT_LT(apple, banana);
    EXPECT_LT(banana, cherry);
    EXPECT_NE(cherry, std::string::npos);

    const Outcome found = vandra(cwd, imap(*dovecot, user, {"-search:SUBJECT banana"}));
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_NE(found.out.find("There are 1 messages waiting ("), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("1. banana\n"), std::string::npos);
    EXPECT_EQ(found.out.find("apple"), std::string::npos);
    EXPECT_EQ(found.out.find("cherry"), std::string::npos);
}

TEST(ImapServerTest, WithoutSortTheSearchAloneChoosesWhatIsDeleted) {
    std::string error;
    const auto dovecot = DovecotServer::start(error, {.withoutSort = true});
    ASSERT_NE(dovecot, nullptr) << error;
    const MailUser user = dovecot->alice();
    deliverAll(*dovecot, user, {message("cherry"), message("apple"), message("banana")});
    TempDir cwd;
    const std::string warning = "Warning: the server offers no SORT";

    // The server's order, and a word about the sort that did not happen.
    const Outcome listed = vandra(cwd, imap(*dovecot, user, {"-sort:SUBJECT", "-br"}));
    // A missing SORT is only worth a warning: the run goes on and still ends with 0.
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_NE(listed.err.find(warning), std::string::npos) << listed.err;
    EXPECT_NE(listed.out.find("1. cherry\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("3. banana\n"), std::string::npos) << listed.out;

    // Only the match goes, not the whole folder.
    const Outcome removed = vandra(
        cwd, imap(*dovecot, user, {"-sort:SUBJECT", "-search:SUBJECT banana", "-rm", "-purge"}));
    EXPECT_EQ(removed.code, 0) << removed.err;
    EXPECT_NE(removed.err.find(warning), std::string::npos) << removed.err;
    // If the search were dropped along with the sort, every message would count as chosen and
    // INBOX would end up empty.
    EXPECT_EQ(subjects(*dovecot, user, "INBOX"), (std::vector<std::string>{"apple", "cherry"}));
}

TEST(ImapServerTest, ListsTheStructureAndFetchesOnePartByteExact) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user, {withLineFeeds(fixture("attachments.eml"))});
    TempDir cwd;

    const Outcome structure = vandra(cwd, imap(*dovecot, user, {"-bs", "-q"}));
    EXPECT_EQ(structure.code, 0) << structure.err;
    // Sizes as the server counts them (CRLF line ends); nothing else is fetched.
    EXPECT_EQ(structure.out,
              "part:TEXT, MIME=MULTIPART/MIXED, size=0\n"
              "part:1, MIME=text/plain, size=42\n"
              "part:2, MIME=application/octet-stream, size=1176\n"
              "part:3, MIME=text/plain, size=25\n\n\n");

    const Outcome part = vandra(cwd, imap(*dovecot, user, {"-part:2", "-encoding:base64", "-q"}));
    EXPECT_EQ(part.code, 0) << part.err;
    // The part must come out decoded and unchanged; the two line feeds are what the program prints
    // after it.
    EXPECT_EQ(part.out, fixture("attachment.bin") + "\n\n");
}

TEST(ImapServerTest, SortedMessagesAreDescribedAndSizedByTheirUids) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    const std::string cherry = message("cherry");
    const std::string apple = message("apple", "apple words, a few more\n");
    // Sorted by subject the first two change places: the i-th listed
    // message is not message number i.
    deliverAll(*dovecot, user, {cherry, apple, withLineFeeds(fixture("attachments.eml"))});
    TempDir cwd;
    // What the server counts: every line end as CR LF.
    const auto onTheWire = [](const std::string& text) {
        // One byte is added for each LF, on the condition that the text holds no CR yet: the 3
        // bytes of "ab\n" count as 4.
        return std::to_string(text.size() + std::count(text.begin(), text.end(), '\n'));
    };

    const Outcome structure = vandra(cwd, imap(*dovecot, user, {"-sort:SUBJECT", "-bs", "-q"}));
    EXPECT_EQ(structure.code, 0) << structure.err;
    // Apple's body is 23 characters plus CR LF, so size=25 has to come first. Asking for message
    // number 1 in place of the first sorted UID would put cherry's 6 here.
    EXPECT_EQ(structure.out,
              "part:TEXT, MIME=text/plain, size=25\n\n\n"
              "part:TEXT, MIME=text/plain, size=6\n\n\n"
              "part:TEXT, MIME=MULTIPART/MIXED, size=0\n"
              "part:1, MIME=text/plain, size=42\n"
              "part:2, MIME=application/octet-stream, size=1176\n"
              "part:3, MIME=text/plain, size=25\n\n\n");

    const Outcome sized = vandra(cwd, imap(*dovecot, user, {"-sort:SUBJECT", "-size", "-br"}));
    EXPECT_EQ(sized.code, 0) << sized.err;
    const std::size_t first = sized.out.find("1. apple\n");
    const std::size_t second = sized.out.find("2. cherry\n");
    ASSERT_NE(first, std::string::npos) << sized.out;
    ASSERT_NE(second, std::string::npos) << sized.out;
    EXPECT_NE(sized.out.find("Size: " + onTheWire(apple) + " bytes\n", first), std::string::npos)
        << sized.out;
    // The size has to stand before cherry's entry, which ties it to apple's.
    EXPECT_LT(sized.out.find("Size: " + onTheWire(apple) + " bytes\n", first), second);
    EXPECT_NE(sized.out.find("Size: " + onTheWire(cherry) + " bytes\n", second), std::string::npos)
        << sized.out;
}

TEST(ImapServerTest, DeletesUndeletesAndPurges) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user, {message("keep"), message("drop")});
    TempDir cwd;

    const Outcome marked = vandra(cwd, imap(*dovecot, user, {"-msg:2", "-rm"}));
    EXPECT_EQ(marked.code, 0) << marked.err;
    EXPECT_NE(marked.out.find("Deleted message #2 (marked deleted)\n"), std::string::npos)
        << marked.out;
    // Looked up through a separate session, so the mark is shown to be on the server and not just
    // in the program's output.
    EXPECT_NE(flagsOf(*dovecot, user, 2).find("\\Deleted"), std::string::npos);
    EXPECT_EQ(flagsOf(*dovecot, user, 1).find("\\Deleted"), std::string::npos);

    const Outcome unmarked = vandra(cwd, imap(*dovecot, user, {"-msg:2", "-unrm"}));
    EXPECT_EQ(unmarked.code, 0) << unmarked.err;
    EXPECT_NE(unmarked.out.find("Undeleted message #2\n"), std::string::npos);
    const std::string flags = flagsOf(*dovecot, user, 2);
    // flagsOf() returns an error text when it cannot log in, and that holds no \Deleted either.
    // Asking for the flag list first keeps the next check from passing on such a text.
    EXPECT_NE(flags.find("FLAGS ("), std::string::npos) << flags;
    EXPECT_EQ(flags.find("\\Deleted"), std::string::npos) << flags;

    // The message starts without its mark here, so marking and purging must both happen in this
    // one run. "keep" carries no mark and survives the purge.
    const Outcome purged = vandra(cwd, imap(*dovecot, user, {"-msg:2", "-rm", "-purge", "-q"}));
    EXPECT_EQ(purged.code, 0) << purged.err;
    EXPECT_EQ(subjects(*dovecot, user, "INBOX"), std::vector<std::string>{"keep"});
}

TEST(ImapServerTest, MessagesMarkedDeletedAreHandledOnce) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user, {message("one"), message("two")});
    TempDir cwd;
    // ">>" appends, so the file gathers what is handed over in both runs; ">" would keep only the
    // last message written.
    const std::vector<std::string> handle{"-rm", "-raw", "-q", "-exec:cat >> seen.txt"};

    for (int run = 0; run < 2; ++run) {
        const Outcome r = vandra(cwd, imap(*dovecot, user, handle));
        EXPECT_EQ(r.code, 0) << r.err;
    }
    // The second run found both marked by the first and passed them over.
    const std::string seen = cwd.read("seen.txt");
    // The first and last positions agree only when the text occurs once or not at all.
    EXPECT_EQ(seen.find("Subject: one"), seen.rfind("Subject: one")) << seen;
    EXPECT_EQ(seen.find("Subject: two"), seen.rfind("Subject: two")) << seen;
    // Absent text would make both positions npos and pass the comparison above, so its presence is
    // checked separately.
    EXPECT_NE(seen.find("Subject: two"), std::string::npos) << seen;

    // A search of the user's own still finds them.
    const Outcome found = vandra(cwd, imap(*dovecot, user, {"-search:DELETED", "-br"}));
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_NE(found.out.find("1. one\n"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("2. two\n"), std::string::npos) << found.out;
}

TEST(ImapServerTest, SearchAndSortAnswersForThousandsOfMessagesAreReadWhole) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    // "* SEARCH 1 2 ... 2000" is 8,903 bytes, beyond the limit of other lines.
    std::vector<std::string> messages;
    // The numbers 1 to 2000 have 9 + 180 + 2,700 + 4,004 = 6,893 digits. With 2,000 spaces, the 8
    // characters of "* SEARCH" and CR LF that makes the 8,903 bytes.
    for (int n = 1; n <= 2000; ++n) {
        char subject[16];
        // Padded with zeros so that the order by text is the order by number. Without padding
        // "m10" would sort before "m9", and "m999" would be last in place of "m2000".
        std::snprintf(subject, sizeof subject, "m%04d", n);
        messages.push_back(message(subject));
    }
    deliverAll(*dovecot, user, messages);
    TempDir cwd;

    const Outcome sorted = vandra(cwd, imap(*dovecot, user, {"-sort:SUBJECT", "-br"}));
    EXPECT_EQ(sorted.code, 0) << sorted.err;
    EXPECT_NE(sorted.out.find("There are 2000 messages waiting ("), std::string::npos)
        << sorted.out.substr(0, 200);
    EXPECT_NE(sorted.out.find("\n2000. m2000\n"), std::string::npos);

    // Every message the search found goes, none is silently left.
    const Outcome removed =
        vandra(cwd, imap(*dovecot, user, {"-search:ALL", "-br", "-rm", "-purge", "-q"}));
    EXPECT_EQ(removed.code, 0) << removed.err;
    EXPECT_TRUE(dovecot->maildir(user.name).messages().empty())
        << dovecot->maildir(user.name).messages().size() << " messages left";
}

TEST(ImapServerTest, IdleWakesUpForMailArrivingDuringTheWait) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    TempDir cwd;
    WatchedOutput out;
    // Written with CR LF throughout, because the length announced in the APPEND below must count
    // the bytes exactly as they are sent.
    const std::string arriving = "From: dave@other.test\r\nTo: " + user.address +
                                 "\r\nSubject: arrived while waiting\r\n\r\nfresh words\r\n";

    // Both variables are written by the appender thread and read here only after join(), so they
    // need no lock.
    bool sawIdle = false;
    std::string appended;
    std::thread appender([&] {
        // The trace shows the server's continuation once vandra is idling.
        sawIdle = out.waitFor(" IDLE\n+ ", 20s);
        LineClient client;
        if (logIn(client, *dovecot, user) &&
            client.sendLine("a2 APPEND INBOX {" + std::to_string(arriving.size()) + "}")) {
            std::string ready;
            // The server answers the announced length with a line of its own before it takes the
            // literal. The CR LF after the message ends the APPEND command and is not part of the
            // announced size.
            if (client.readLine(ready) && client.send(arriving + "\r\n")) {
                appended = client.readImapReply("a2");
            }
        }
        // appended is still empty when a step above failed. Delivering by another way then gives
        // the run its mail, while the check on appended further down still fails the test.
        if (appended.find("a2 OK") == std::string::npos) {
            // Never leave the run waiting for mail that cannot come.
            std::string error;
            dovecot->deliver(user.name, arriving, error);
        }
    });
    const Outcome r = vandra(cwd, imap(*dovecot, user, {"-idle:5", "-v"}), out);
    appender.join();

    EXPECT_TRUE(sawIdle) << r.out;
    EXPECT_NE(appended.find("a2 OK"), std::string::npos) << appended;
    EXPECT_EQ(r.code, 0) << r.err;
    // DONE is the client's line that ends IDLE; the commands that read the new message can only
    // follow it.
    EXPECT_NE(r.out.find("\nDONE\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("There are 1 messages waiting ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1. arrived while waiting\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nfresh words\n"), std::string::npos);
    // The "-v" trace covers the login as well, and the password must not show up in it.
    EXPECT_EQ(r.out.find(user.password), std::string::npos);
}

}  // namespace
}  // namespace vandra::test
