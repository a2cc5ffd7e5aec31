// Mail as other mailers write it, read from a real mailbox (the harness's
// Dovecot) over POP3 and IMAP: every attachment of a signed message is saved
// under its name with the bytes that were sent, and "-rm" then removes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "servers/ReceiveRun.h"
#include "support/TempDir.h"

namespace vandra::test {
namespace {

const std::string kPdf = "%PDF-1.4\n%\xC7\xEC\x8F\xA2\n1 0 obj\n<</Type/Catalog>>\nendobj\n%%EOF\n";

// Stored with LF line ends; the server sends CR LF.
const std::string kSigned =
    "From: carol@other.test\nTo: someone@example.test\nSubject: signed report\n"
    "MIME-Version: 1.0\n"
    "Content-Type:multipart/signed; protocol=\"application/pgp-signature\";\n"
    "\tmicalg=pgp-sha256; boundary=sig\n\n"
    "--sig\nContent-Type: multipart/mixed ; boundary = \"in\"\n\n"
    "--in\nContent-Type: text/plain\n\nSee attached.\n"
    "--in\nContent-Type: application/pdf; name=\"\"\n"
    "Content-Disposition: attachment; filename=\"=?UTF-8?B?UHLDvGZiZXJpY2h0LnBkZg==?=\"\n"
    "Content-Transfer-Encoding:base64\n\n"
    "JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+\nPgplbmRvYmoKJSVFT0YK\n"
    "--in\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\nAAEC/f7/\n"
    "--in\nContent-Type: application/octet-stream; name=\"x.bin\"\n"
    "Content-Transfer-Encoding: 8bit\n\nAB\nCD\n"
    "--in\nContent-Type: message/rfc822\n\nFrom: a@example.org\nSubject: inner\n\ninner text\n"
    "--in\nContent-Type: text/plain; name=\"notes.txt\"\n\nline one\nline two\n"
    "--in--\n"
    "--sig\nContent-Type: application/pgp-signature; name=\"signature.asc\"\n\n"
    "-----BEGIN PGP SIGNATURE-----\niQEzBAEBCAAd\n-----END PGP SIGNATURE-----\n"
    "--sig--\n";

// A uuencoded block that lost its "end" line.
const std::string kUuCut =
    "From: carol@other.test\nTo: someone@example.test\nSubject: uu\n\n"
    "Here:\nbegin 644 a.bin\n,  $\"_?[_(&AE;&QO\n";

void expectSaved(const TempDir& dir) {
    EXPECT_EQ(dir.read("Pr\xC3\xBC"
                       "fbericht.pdf"),
              kPdf);
    EXPECT_EQ(dir.read("attachment-1.png"), std::string("\x00\x01\x02\xfd\xfe\xff", 6));
    EXPECT_EQ(dir.read("x.bin"), "AB\r\nCD");
    EXPECT_EQ(dir.read("attachment-2.eml"),
              "From: a@example.org\r\nSubject: inner\r\n\r\ninner text");
    EXPECT_EQ(dir.read("notes.txt"), "line one\nline two");
    EXPECT_EQ(dir.read("signature.asc"),
              "-----BEGIN PGP SIGNATURE-----\r\niQEzBAEBCAAd\r\n-----END PGP SIGNATURE-----");
    EXPECT_EQ(dir.read("a.bin"), std::string("\x00\x01\x02\xfd\xfe\xff hello", 12));
}

TEST(ReadMimeServerTest, SignedMailKeepsEveryAttachmentOverPop3AndImap) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    // Over IMAP "-rm" marks the messages and "-purge" removes them.
    const std::vector<std::string> imap{"-imap",
                                        "-host:" + dovecot->host(),
                                        "-port:" + std::to_string(dovecot->imapPort()),
                                        "-user:" + user.name,
                                        "-pass:" + user.password,
                                        "-purge"};
    for (const auto& [protocol, reading] : {std::pair{"POP3", mailbox(*dovecot, user)},
                                            std::pair{"IMAP", imap}}) {
        SCOPED_TRACE(protocol);
        deliverAll(*dovecot, user, {kSigned, kUuCut});
        TempDir cwd;
        const Outcome r = vandra(
            cwd, reading + std::vector<std::string>{"-extract:" + cwd.file(""), "-rm"});
        EXPECT_EQ(r.code, 0) << r.err;
        expectSaved(cwd);
        // The signed text is shown; no attachment's bytes reach the console.
        EXPECT_NE(r.out.find("See attached."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("JVBERi0"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("BEGIN PGP"), std::string::npos) << r.out;
        EXPECT_TRUE(dovecot->maildir(user.name).messages().empty());
    }
}

}  // namespace
}  // namespace vandra::test
