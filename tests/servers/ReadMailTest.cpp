// Hostile and unusual mail read from a real POP3 mailbox (the harness's
// Dovecot): nothing is lost, hidden or obeyed, and "-rm" deletes only what
// was handled whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "servers/ReceiveRun.h"
#include "support/TempDir.h"

namespace vandra::test {
namespace {

// Lets a long line be found in the output wherever line breaks were put into it. The text searched
// for must then have no line feeds either.
std::string withoutLineFeeds(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

// parts must open each part with "--b" and end with a line feed, because the closing "--b--" is
// appended directly and counts only at the start of a line.
std::string multipart(const std::string& subject, const std::string& parts) {
    return "From: carol@other.test\nTo: someone@example.test\nSubject: " + subject +
           "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n" + parts +
           "--b--\n";
}

TEST(ReadMailServerTest, LongLinesWithDotsAtPieceStartsArriveWhole) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    // Dots where the reader's 8192-byte pieces of a long line begin, and a
    // line whose second piece is the dot alone.
    std::string dotted(20000, 'a');
    // Pieces begin at 0, 8192 and 16384, so both dots stand first in a piece but inside the line.
    // Undoing POP3 dot-stuffing for each piece instead of each line would lose them.
    dotted[8192] = '.';
    dotted[16384] = '.';
    // The 8192 letters fill the first piece and leave "." as the whole second one. Taken for a
    // line of its own, it would end the message early, and the rest would be read as the next
    // reply.
    const std::string endsInDot = std::string(8192, 'b') + ".";
    deliverAll(*dovecot, user,
               {message("long", dotted + "\n" + endsInDot + "\nafter\n"),
                message("next", "second message\n")});
    TempDir cwd;
    const Outcome r = vandra(cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-rm"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(withoutLineFeeds(r.out).find(dotted + endsInDot + "after"), std::string::npos);
    // The second message shows that the reader was still in step after the long lines.
    EXPECT_NE(r.out.find("second message\n"), std::string::npos);
    EXPECT_TRUE(dovecot->maildir(user.name).messages().empty());
}

TEST(ReadMailServerTest, ExtendedFileNamesAreSavedUnderTheirNames) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    const std::string pdf = "JVBERi0xLjQK\n";  // "%PDF-1.4\n"
    // The names come in both RFC 2231 forms: filename* as one percent-encoded value, and name*0*,
    // name*1* and name*2 as pieces to be joined, the last one quoted and not encoded. "Jahres",
    // "%C3%BCbersicht" and ".pdf" give one file name.
    deliverAll(
        *dovecot, user,
        {multipart("names",
                   "--b\nContent-Type: text/plain\n\nsee attached\n"
                   "--b\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n"
                   "Content-Disposition: attachment; filename*=utf-8''Pr%C3%BCfbericht.pdf\n\n" +
                       pdf +
                       "--b\nContent-Type: application/pdf;\n name*0*=utf-8''Jahres;\n"
                       " name*1*=%C3%BCbersicht;\n name*2=\".pdf\"\n"
                       "Content-Transfer-Encoding: base64\n\n" +
                       pdf)});
    TempDir cwd;
    const Outcome r = vandra(
        cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-extract:" + cwd.file(""), "-rm"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The literal is split because a hex escape takes in all hex digits that follow, and the "fbe"
    // of the name would be read as part of \xBC.
    EXPECT_EQ(cwd.read("Pr\xC3\xBC"
                       "fbericht.pdf"),
              "%PDF-1.4\n");
    EXPECT_EQ(cwd.read("Jahres\xC3\xBC"
                       "bersicht.pdf"),
              "%PDF-1.4\n");
    // The bytes went to the files, not to the console.
    EXPECT_EQ(r.out.find("JVBERi0"), std::string::npos);
    EXPECT_TRUE(dovecot->maildir(user.name).messages().empty());
}

// Messages 1 and 2 each pass one limit and message 3 is whole, so "-rm" may delete just the third.
TEST(ReadMailServerTest, MessagesCutAtAParserLimitStay) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    std::string many;
    for (int i = 0; i < 5000; ++i)
        many += "--b\nContent-Type: text/plain\n\n" + std::to_string(i) + "\n";
    std::string deep = "--b\n";
    // Each pass writes the header of a container and opens its first part, so the next header
    // lands inside it: pass 0 gives boundary d0 and "--d0". With the outer container that makes 41
    // levels, above the limit of 32, and the attachment lies in the innermost.
    for (int i = 0; i < 40; ++i) {
        deep += "Content-Type: multipart/mixed; boundary=\"d" + std::to_string(i) + "\"\n\n--d" +
                std::to_string(i) + "\n";
    }
    deep +=
        "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
        "Content-Disposition: attachment; filename=deep.bin\n\nZGVlcA==\n";
    deliverAll(*dovecot, user,
               {multipart("many", many), multipart("deep", deep), message("fine", "ok\n")});
    TempDir cwd;
    const Outcome r =
        vandra(cwd, mailbox(*dovecot, user) +
                        std::vector<std::string>{"-extract:" + cwd.file(""), "-rm", "-q"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("WARNING: message #1 was not read whole: more than 4096 parts\n"
                         "WARNING: message #1 was not deleted"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("WARNING: message #2 was not read whole: multipart containers nested "
                         "more than 32 deep\nWARNING: message #2 was not deleted"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(dovecot->maildir(user.name).messages().size(), 2u);
}

TEST(ReadMailServerTest, AttachmentNeverReplacesTheConfigurationFile) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user,
               {multipart("config",
                          "--b\nContent-Type: text/plain\n"
                          "Content-Disposition: attachment; filename=\"vandra.txt\"\n\n"
                          "DIALER touch owned\n")});
    TempDir cwd;
    // The run starts in this directory and also saves into it, so the attachment's name meets an
    // existing file.
    cwd.write("vandra.txt", "HOST 127.0.0.1\n");
    // "-extract" without a folder saves into the working directory.
    const Outcome r =
        vandra(cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-extract", "-rm", "-q"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(cwd.read("vandra.txt"), "HOST 127.0.0.1\n");
    // The line end before the delimiter is the delimiter's.
    EXPECT_EQ(cwd.read("attachment_vandra.txt"), "DIALER touch owned");
    // The warning must appear in spite of "-q".
    EXPECT_NE(r.err.find("WARNING: attachment 'vandra.txt' saved as 'attachment_vandra.txt'"),
              std::string::npos);
    // An attachment saved under another name still counts as handled, so "-rm" removes the
    // message.
    EXPECT_TRUE(dovecot->maildir(user.name).messages().empty());
}

}  // namespace
}  // namespace vandra::test
