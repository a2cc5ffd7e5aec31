/*
 * Feeds hand-built request bodies, multipart and URL-encoded, to readFormPost and checks what
 * reaches the settings, the current sender's attachments and the session. Body assembles the
 * multipart text; FormPostTest::post sets the request environment, decodes the query and only then
 * reads the body, so query values are in place before form fields meet them. The session is
 * reached through WebMailSession::current() rather than passed in, and the tests look there for
 * fields and list state. Two tests skip this path and call MultipartReader and safeUploadName
 * directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "CgiFixture.h"
#include "webmail/FormPost.h"
#include "webmail/MultipartReader.h"

namespace vandra::test {
namespace {

// A multipart body as a browser writes it.
class Body {
public:
    // The boundary is given without the two dashes that introduce a delimiter line; the other
    // methods add them. The default starts with four dashes, so its delimiter lines start with
    // six.
    explicit Body(std::string boundary = "----WebKitFormBoundaryX3bW9k2Zq")
        : b_(std::move(boundary)) {}
    // Parts appear in the order of the calls. Name and value go in unescaped, so a quote in the
    // name or a delimiter line in the value would change the structure of the body.
    Body& field(const std::string& name, const std::string& value) {
        text_ += "--" + b_ + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                 value + "\r\n";
        return *this;
    }
    // The data is appended by its length, so NUL bytes and line breaks inside it arrive unchanged.
    Body& file(const std::string& name, const std::string& fileName, const std::string& data,
               const std::string& type = "application/octet-stream") {
        text_ += "--" + b_ + "\r\nContent-Disposition: form-data; name=\"" + name +
                 "\"; filename=\"" + fileName + "\"\r\nContent-Type: " + type + "\r\n\r\n" + data +
                 "\r\n";
        return *this;
    }
    // The two dashes after the boundary mark the end of the whole body. The stored text is left as
    // it is.
    std::string done() const { return text_ + "--" + b_ + "--\r\n"; }

private:
    std::string b_;
    std::string text_;
};

class FormPostTest : public CgiFixture {
protected:
    // Decodes the query, then reads the body as the run sequence does.
    void post(const std::string& query, const std::string& body) {
        environment({{"REQUEST_METHOD", "POST"}});
        ::setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
        // A failed ASSERT returns from post() only: the body is then not read, but the calling
        // test runs on.
        ASSERT_EQ(decode({query}), 1);
        std::istringstream in(body);
        readFormPost(settings, clients, in, out, err);
    }
    std::vector<std::string> attachments() {
        std::vector<std::string> paths;
        for (auto it = clients.currentSender->attachments.begin();
             it != clients.currentSender->attachments.end(); ++it) {
            paths.push_back(it->str());
        }
        return paths;
    }
};

TEST_F(FormPostTest, ReplyFormFieldsAndAnUploadedFile) {
    // The data holds what a careless reader would trip over: a line break followed by two dashes,
    // as before a delimiter, then a NUL and a byte above 127.
    static constexpr char kData[] = "%PDF\r\n--not the boundary\r\n\0\xff end";
    // The explicit length keeps the embedded NUL, where a plain C string would end, and leaves out
    // the terminator.
    const std::string data(kData, sizeof kData - 1);
    post("-cgi:-upload&-reply&-post&-rm",
         Body()
             .field("vandra_subject", "RE: hello\r\nBcc: evil@x.test")
             .field("vandra_to", "ann@x.test")
             .field("vandra_data", "line one\r\nline two")
             .file("filename", "C:\\Documents\\my file.pdf", data)
             .field("vandra_to", "bob@x.test")
             .done());
    // The header block stays open: the send may still answer with 303.
    EXPECT_EQ(out.str().find("\r\n\r\n"), std::string::npos);
    // The line break in the value becomes one space, so the Bcc text stays part of the subject and
    // cannot start a header of its own.
    EXPECT_EQ(settings.subject.str(), "RE: hello Bcc: evil@x.test");
    EXPECT_EQ(settings.to.str(), "bob@x.test");  // the last of two
    // Message text keeps its lines, but CR LF from the multipart body is reduced to LF.
    EXPECT_EQ(settings.messageText.str(), "line one\nline two");
    const std::vector<std::string> files = attachments();
    ASSERT_EQ(files.size(), 1u);
    const std::filesystem::path path(files[0]);
    // The client's folders are cut off, and so is everything up to the last space: "my file.pdf"
    // is saved as "file.pdf".
    EXPECT_EQ(path.filename(), "file.pdf");
    // Each upload sits in a folder of its own directly below the CGI directory, hence two steps up
    // from the file.
    EXPECT_EQ(path.parent_path().parent_path(), cgiDirectory());
    std::ifstream saved(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), data);

    // The end of the run removes the upload and its folder.
    WebMailSession::current().release();
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST_F(FormPostTest, OnlyFilesTheUploadReaderWroteAreAttachedOrInlined) {
    // A plain field under the reader's own field name, alone, after a real
    // upload, and with the inline box: none of its paths is read.
    const std::string secret = work.write("secret.txt", "not for mailing\n");
    for (const bool withUpload : {false, true}) {
        for (const bool inlined : {false, true}) {
            Body body;
            if (withUpload) body.file("filename", "real.bin", "real");
            body.field("vandra_filename", secret);
            if (inlined) body.field("vandra_inline", "on");
            body.field("vandra_data", "text");
            // The four passes share one fixture, so an attachment or text left from the pass
            // before would spoil the checks below.
            settings.reset();
            clients.smtpSender.clearAttachments(false);
            post("-cgi:-upload&-reply&-post", body.done());
            // The count is zero even when real.bin was uploaded in the same body. On failure the
            // two flags are printed as digits: 10 means with upload, not inlined.
            EXPECT_EQ(attachments().size(), 0u) << withUpload << inlined;
            EXPECT_EQ(settings.messageText.str().find("not for mailing"), std::string::npos);
            EXPECT_NE(err.str().find("Refused: the field vandra_filename names no file"),
                      std::string::npos);
        }
    }
}

// A browser sends a file part with an empty name and no data when the user chose no file.
TEST_F(FormPostTest, EmptyFileFieldAddsNothingAndLaterFieldsStillCount) {
    post("-cgi:-upload&-reply&-post", Body()
                                          .field("vandra_to", "ann@x.test")
                                          .file("filename", "", "")
                                          .field("vandra_html", "on")
                                          .done());
    EXPECT_EQ(attachments().size(), 0u);
    // The reader must notice the empty name itself, since safeUploadName turns an empty name into
    // "upload".
    EXPECT_FALSE(findFormField(WebMailSession::current().fields, "vandra_filename"));
    EXPECT_EQ(settings.html, 1);
}

TEST_F(FormPostTest, InlineUploadIsAppendedToTheText) {
    post("-cgi:-upload&-post", Body("---------------------------9051914041544843365972754266")
                                   .field("vandra_data", "See below.")
                                   .file("filename", "notes.txt", "first\r\nsecond\n", "text/plain")
                                   .field("vandra_inline", "on")
                                   .done());
    // A blank line separates the typed text from the file. The file mixes CR LF and LF, and both
    // come out as CR LF.
    EXPECT_EQ(settings.messageText.str(), "See below.\r\n\r\nfirst\r\nsecond\r\n");
    EXPECT_EQ(attachments().size(), 0u);
    // The part's Content-Type is kept as a field of its own among the session's fields.
    EXPECT_EQ(findFormField(WebMailSession::current().fields, "vandra_mimetype"), "text/plain");
}

TEST_F(FormPostTest, BodyShorterThanItsLengthLeavesNoHalfFile) {
    // This complete one-field body serves only as a measure. The cut 2000 bytes past its size
    // falls inside the file data, after about 1900 of the 3000 bytes.
    const std::string body = Body().field("vandra_to", "ann@x.test").done();
    const std::string cut = Body()
                                .field("vandra_to", "ann@x.test")
                                .file("filename", "big.bin", std::string(3000, 'x'))
                                .done()
                                .substr(0, body.size() + 2000);
    // post() would announce the true size, so the steps are repeated here with a CONTENT_LENGTH
    // 500 bytes larger than what the stream holds.
    environment({{"REQUEST_METHOD", "POST"}});
    ::setenv("CONTENT_LENGTH", std::to_string(cut.size() + 500).c_str(), 1);
    ASSERT_EQ(decode({"-cgi:-upload&-post"}), 1);
    std::istringstream in(cut);
    readFormPost(settings, clients, in, out, err);
    EXPECT_NE(err.str().find("there is more data on stdin than CONTENT_LENGTH indicates."),
              std::string::npos);
    EXPECT_TRUE(WebMailSession::current().uploadIncomplete);
    EXPECT_EQ(attachments().size(), 0u);
    // A field that was complete before the cut still counts.
    EXPECT_EQ(settings.to.str(), "ann@x.test");
}

TEST_F(FormPostTest, MalformedFirstLineYieldsNoFields) {
    std::istringstream in("garbage\r\nmore\r\n");
    // The length is exact (9 + 6 bytes), so the empty result comes from the content and not from
    // input that ends early.
    MultipartReader reader(in, 15, SharedString(cgiDirectory()), err);
    EXPECT_TRUE(reader.read().empty());
}

TEST(SafeUploadNameTest, TheLastPieceOfAnyPathForm) {
    // Slashes, backslashes, spaces and the characters | < > all end a piece, and what follows the
    // last one is the name: "x|y<z>.txt" leaves ".txt". If nothing or ".." is left, the name is
    // "upload".
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "report.pdf"},
        {"C:\\dir\\my file.txt", "file.txt"},
        {"/etc/passwd", "passwd"},
        {"..", "upload"},
        {"a/..", "upload"},
        {"x|y<z>.txt", ".txt"},
        {"", "upload"},
    };
    for (const auto& [name, safe] : cases) {
        EXPECT_EQ(safeUploadName(name), safe) << name;
    }
}

TEST_F(FormPostTest, UrlEncodedFormFields) {
    post("-cgi:-post&-imap&-html&-br",
         "vandra_user=bob&vandra_pass=a%26b%3Dc&vandra_mbox=Sent+Items&comment=hi+there"
         "&vandra_other=x&vandra_data=text&vandra_subject=a%0D%0Ab&tail=100%");
    EXPECT_EQ(settings.user.str(), "bob");
    // Pairs are split before percent decoding, so an encoded & or = stays inside the value.
    EXPECT_EQ(settings.password.str(), "a&b=c");
    EXPECT_EQ(settings.mailbox.str(), "Sent Items");
    // Here CR and LF become a space each, where the multipart subject above got one space for the
    // pair.
    EXPECT_EQ(settings.subject.str(), "a  b");
    // Fields without the vandra_ prefix join the text as name=value lines in form order, around
    // the bare vandra_data. The unknown vandra_other is left out, and a percent sign with no
    // digits after it stays.
    EXPECT_EQ(settings.messageText.str(), "comment=hi there\r\ntext\r\ntail=100%\r\n");
}

TEST_F(FormPostTest, ListFormFields) {
    // The list's action on its checked messages.
    post("-cgi:-post&-imap&-html&-br",
         "vandra_token=t&vandra_check=11&vandra_check=13&vandra_action=move"
         "&vandra_target=Old+mail");
    const WebMailSession& session = WebMailSession::current();
    EXPECT_EQ(session.listAction, "move");
    // Repeated checks are all collected in form order, unlike vandra_to, where the last value
    // wins.
    EXPECT_EQ(session.checkedIds, (std::vector<std::string>{"11", "13"}));
    EXPECT_EQ(session.moveTarget.str(), "Old mail");
    EXPECT_FALSE(session.listForm);
    EXPECT_TRUE(settings.moveTo.empty());  // no single message's move
    EXPECT_TRUE(settings.messageText.empty());

    // Sort and search: the order from a fixed set, the words on one line,
    // and the list from its first page.
    post("-cgi:-post&-imap&-page:3&-find:old&-html&-br", "vandra_sort=size&vandra_dir=up");
    EXPECT_TRUE(WebMailSession::current().listForm);
    EXPECT_EQ(settings.listOrder.str(), "size_up");
    // The body has no vandra_find, so the words from the query stand, while its page 3 goes back
    // to 1.
    EXPECT_EQ(settings.listFind.str(), "old");
    EXPECT_EQ(settings.listPage, 1);
    post("-cgi:-post&-imap&-order:size_up&-html&-br", "vandra_find=a%0D%0Ab&vandra_mbox=Sent");
    // Without a sort field the order from the query stands.
    EXPECT_EQ(settings.listOrder.str(), "size_up");
    EXPECT_EQ(settings.listFind.str(), "a  b");
    EXPECT_EQ(settings.mailbox.str(), "Sent");
    post("-cgi:-post&-imap&-html&-br", "vandra_sort=REVERSE+DATE%29+ALL&vandra_dir=down");
    // The value decodes to "REVERSE DATE) ALL", which is not in the fixed set, so no part of it is
    // taken over.
    EXPECT_EQ(settings.listOrder.str(), "");
}

}  // namespace
}  // namespace vandra::test
