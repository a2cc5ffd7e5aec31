// MIME structure as other mail software writes it: every attachment of the
// message comes out as its own part, with its name and the bytes that were
// sent, and nothing of it lands in the body text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StringReader.h"
#include "read/ParserLimits.h"

namespace vandra {
namespace {

using test::fixture;
using test::StringReader;
using test::takeParts;

// The second line holds four bytes above 0x7F, so a charset conversion or a 7-bit step on the way
// would show. The whole is 54 bytes and ends in a line feed, which must survive as data.
const std::string kPdf = "%PDF-1.4\n%\xC7\xEC\x8F\xA2\n1 0 obj\n<</Type/Catalog>>\nendobj\n%%EOF\n";
// The same 54 bytes as kPdf, broken in the middle: 52 characters for the first 39 bytes, then 20
// for the other 15. Change both constants together.
const std::string kPdfBase64 =
    "JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+\nPgplbmRvYmoKJSVFT0YK\n";
// The length is given because the data begins with a NUL. In base64 these six bytes are
// "AAEC/f7/", the text used in the messages below.
const std::string kBytes("\x00\x01\x02\xfd\xfe\xff", 6);

// One message and what has to come out of it with extraction on.
struct Case {
    // Shown through SCOPED_TRACE, so a failure in the shared check names its case.
    const char* what;
    std::string message;
    std::vector<std::string> parts;  // "name|type|data", as takeParts gives them
    // What is left outside the parts, such as text before the first delimiter.
    std::string body;
};

// A multipart/mixed around the given parts (each with its headers).
std::string mixed(const std::string& parts) {
    // The closing delimiter follows at once, so the last part must end with a line end, or "--b--"
    // would not start a line.
    return "Content-Type: multipart/mixed; boundary=\"b\"\n\n" + parts + "--b--\n";
}

// Runs one case through parseAll. With extract set, parts go to the lists instead of the body, so
// a part that is not recognised shows up twice: missing from the list and present in the body.
void expectParts(const Case& c) {
    SCOPED_TRACE(c.what);
    StringReader reader(c.message);
    reader.extract = 1;
    reader.parseAll();
    EXPECT_EQ(reader.body, c.body);
    EXPECT_EQ(takeParts(reader), c.parts);
    // No case comes near a limit, so a note about dropped content would mean that a part was
    // miscounted or lost.
    EXPECT_EQ(reader.droppedContent, "");
}

TEST(MessageParserMimeTest, EveryMultipartIsAContainer) {
    // The part that holds an inner container yields an empty entry, "||", ahead of the inner
    // parts. Nameless text parts keep their last line feed, as in "Delivery failed.\n", while
    // saved parts give it up to the delimiter, as the returned message ending in "hello" shows. A
    // boundary may itself begin with dashes: "----S1" makes the delimiter "------S1", two dashes
    // longer. Text before the first delimiter stays in the body, as in the PGP/MIME case.
    const Case cases[] = {
        {"an inner closing delimiter followed at once by the outer delimiter",
         fixture("empty-epilogue.eml"),
         // (the part that holds the inner container is an empty one of its own)
         {"||", "|text/plain|plain\n", "report.pdf|application/pdf; name=\"report.pdf\"|" + kPdf},
         ""},
        {"... and by the outer closing delimiter",
         "Content-Type: multipart/mixed; boundary=\"B0\"\n\n--B0\n"
         "Content-Type: multipart/mixed; boundary=\"B1\"\n\n--B1\n"
         "Content-Type: image/gif; name=\"a.gif\"\nContent-Transfer-Encoding: base64\n\n"
         "AAEC/f7/\n--B1--\n--B0--\nepilogue\n",
         {"||", "a.gif|image/gif; name=\"a.gif\"|" + kBytes},
         ""},
        {"PGP/MIME signed: the signature is a part like any other",
         fixture("signed.eml"),
         {"||", "|text/plain; charset=utf-8|See attached.\n",
          "report.pdf|application/pdf; name=\"report.pdf\"|" + kPdf,
          "signature.asc|application/pgp-signature; name=\"signature.asc\"|"
          "-----BEGIN PGP SIGNATURE-----\n\niQEzBAEBCAAdFiEE\n-----END PGP SIGNATURE-----\n"},
         "This is an OpenPGP/MIME signed message (RFC 4880 and 3156)\n"},
        {"S/MIME signed",
         "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\";"
         " micalg=sha-256; boundary=\"----S1\"\n\n"
         "------S1\nContent-Type: text/plain\n\nsigned text\n"
         "------S1\nContent-Type: application/pkcs7-signature; name=\"smime.p7s\"\n"
         "Content-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment; filename=\"smime.p7s\"\n\nAAEC/f7/\n\n------S1--\n",
         {"|text/plain|signed text\n",
          "smime.p7s|application/pkcs7-signature; name=\"smime.p7s\"|" + kBytes},
         ""},
        {"a delivery report: the status stays text, the returned message is saved",
         "Content-Type: multipart/report; report-type=delivery-status; boundary=\"r\"\n\n"
         "--r\nContent-Type: text/plain\n\nDelivery failed.\n"
         "--r\nContent-Type: message/delivery-status\n\n"
         "Final-Recipient: rfc822; gone@example.org\nAction: failed\n\n"
         "--r\nContent-Type: message/rfc822\n\nFrom: a@example.org\nSubject: lost\n\nhello\n"
         "--r--\n",
         {"|text/plain|Delivery failed.\n",
          "|message/delivery-status|Final-Recipient: rfc822; gone@example.org\nAction: failed\n\n",
          "attachment-1.eml|message/rfc822|From: a@example.org\nSubject: lost\n\nhello"},
         ""},
        {"multipart/encrypted",
         "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\";"
         " boundary=\"e\"\n\n"
         "--e\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n"
         "--e\nContent-Type: application/octet-stream; name=\"encrypted.asc\"\n\n"
         "-----BEGIN PGP MESSAGE-----\nhQEMA\n-----END PGP MESSAGE-----\n--e--\n",
         {"attachment-1.pgp|application/pgp-encrypted|Version: 1",
          "encrypted.asc|application/octet-stream; name=\"encrypted.asc\"|"
          "-----BEGIN PGP MESSAGE-----\nhQEMA\n-----END PGP MESSAGE-----"},
         ""},
        {"an unknown subtype is mixed",
         "Content-Type: multipart/x-unheard-of; boundary=u\n\n--u\n"
         "Content-Type: application/zip; name=a.zip\nContent-Transfer-Encoding: base64\n\n"
         "AAEC/f7/\n--u--\n",
         {"a.zip|application/zip; name=a.zip|" + kBytes},
         ""},
    };
    for (const Case& c : cases) expectParts(c);
}

// Tokens are matched without regard to case, blanks, folds or comments, but the type handed out is
// the text as sent: "Application/Octet-Stream ; name = ..." keeps its capitals and its blanks.
TEST(MessageParserMimeTest, HeaderFieldsAsRfc5322AndRfc2045AllowThem) {
    // The encoded form of kBytes, with the line end that lets a delimiter follow.
    const std::string part = "AAEC/f7/\n";
    // The word in brackets after BASE64 is a comment and must not hide the encoding. The folded
    // file name has its value on a line of its own, so the search for a value has to go on past
    // the line end. The last case has no container at all: a message that is itself a PDF becomes
    // one part and leaves the body empty.
    const Case cases[] = {
        {"no blank after the colons",
         "Content-Type:multipart/mixed;boundary=b\n\n--b\n"
         "Content-Type:application/pdf;name=a.pdf\nContent-Transfer-Encoding:base64\n\n" +
             part + "--b--\n",
         {"a.pdf|application/pdf;name=a.pdf|" + kBytes},
         ""},
        {"blanks before colons, semicolons and around equal signs; names in any case",
         "CONTENT-TYPE :  multipart/mixed ; boundary = \"b\"\n\n--b\n"
         "content-type: Application/Octet-Stream ; name = \"a.bin\"\n"
         "Content-Transfer-Encoding :  BASE64 (as sent)\n\n" +
             part + "--b--\n",
         {"a.bin|Application/Octet-Stream ; name = \"a.bin\"|" + kBytes},
         ""},
        {"folding and comments between the tokens",
         "Content-Type: multipart/mixed (the parts)\n\t;\n boundary=\"b\"\n\n--b\n"
         "Content-Type: application/pdf\nContent-Disposition: attachment;\n\tfilename=\n"
         " \"a.pdf\"\nContent-Transfer-Encoding: base64\n\n" +
             part + "--b--\n",
         {"a.pdf|application/pdf|" + kBytes},
         ""},
        {"a single part in base64 without a blank",
         "Content-Type: application/pdf; name=\"r.pdf\"\nContent-Transfer-Encoding:base64\n\n" +
             kPdfBase64,
         {"r.pdf|application/pdf; name=\"r.pdf\"|" + kPdf},
         ""},
    };
    for (const Case& c : cases) expectParts(c);

    // The message's own fields are found the same way.
    StringReader reader(
        "Subject:no blank\nFROM :  a@example.org\nto:b@example.org\nX-Priority:1\n\nbody\n");
    // Extraction stays at the reader's own setting here, since just the header fields are looked
    // at. The names differ in case and in the blanks around the colon, and no such blank may end
    // up in a value.
    reader.parseAll();
    EXPECT_EQ(reader.subject, "no blank");
    EXPECT_EQ(reader.from, "a@example.org");
    EXPECT_EQ(reader.to, "b@example.org");
    EXPECT_EQ(reader.importanceText(), "High");
}

TEST(MessageParserMimeTest, PartsThatAreSavedGetANameAndTheirBytes) {
    // Made-up names are numbered by the parts that need one, not by position: the text part comes
    // first, yet the next part is attachment-1. Line ends depend on the kind of part. Binary data
    // and attached messages keep CR LF, text gets a bare line feed, and in both the last line end
    // goes to the delimiter, so "AB\r\nCD\r\n" before "--b" is "AB\r\nCD". With kLineLimit - 1
    // letters the CR is the last character of one read and the LF comes with the next; the pair
    // must still become one line feed.
    const Case cases[] = {
        {"nameless parts that are not text get a name from their type",
         mixed("--b\nContent-Type: text/plain\n\nsee the pictures\n"
               "--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n"
               "AAEC/f7/\n"
               "--b\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\nAAEC/f7/\n"
               "--b\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n\n" +
               kPdfBase64),
         {"|text/plain|see the pictures\n", "attachment-1.bin|application/octet-stream|" + kBytes,
          "attachment-2.png|image/png|" + kBytes, "attachment-3.pdf|application/pdf|" + kPdf},
         ""},
        {"an empty name is no name: the file name of the disposition counts",
         mixed("--b\nContent-Type: application/pdf; name=\"\"\n"
               "Content-Disposition: attachment; filename=\"real.pdf\"\n"
               "Content-Transfer-Encoding: base64\n\n" +
               kPdfBase64),
         {"real.pdf|application/pdf; name=\"\"|" + kPdf},
         ""},
        {"an attached message is saved whole, its line ends as sent",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: message/rfc822; name=\"fwd.eml\"\r\n\r\n"
         "From: x@example.org\r\nContent-Type: multipart/mixed; boundary=in\r\n\r\n"
         "--in\r\nContent-Type: text/plain\r\n\r\ninner\r\n--in--\r\n\r\n--b--\r\n",
         {"fwd.eml|message/rfc822; name=\"fwd.eml\"|"
          "From: x@example.org\r\nContent-Type: multipart/mixed; boundary=in\r\n\r\n"
          "--in\r\nContent-Type: text/plain\r\n\r\ninner\r\n--in--\r\n"},
         ""},
        {"a binary part keeps its bytes; the line end before the delimiter is the delimiter's",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: application/octet-stream; name=\"x.bin\"\r\n"
         "Content-Transfer-Encoding: binary\r\n\r\nAB\r\nCD\r\n--b\r\n"
         "Content-Type: application/octet-stream; name=\"long.bin\"\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n" +
             std::string(10000, 'x') + "\r\n\r\n--b--\r\n",
         {"x.bin|application/octet-stream; name=\"x.bin\"|AB\r\nCD",
          "long.bin|application/octet-stream; name=\"long.bin\"|" + std::string(10000, 'x') +
              "\r\n"},
         ""},
        {"a text attachment is the file that was sent, with local line ends",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain; name=\"t.txt\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
         "line one\r\nline two\r\n\r\n--b\r\n"
         "Content-Type: text/plain; name=\"u.txt\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "no line end\r\n--b--\r\n",
         {"t.txt|text/plain; name=\"t.txt\"|line one\nline two\n",
          "u.txt|text/plain; name=\"u.txt\"|no line end"},
         ""},
        {"... also where a long line's CR and LF arrive in two pieces",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain; name=\"w.txt\"\r\n\r\n" +
             std::string(ParserLimits::kLineLimit - 1, 'w') + "\r\nend\r\n--b--\r\n",
         {"w.txt|text/plain; name=\"w.txt\"|" + std::string(ParserLimits::kLineLimit - 1, 'w') +
          "\nend"},
         ""},
        {"encoded words inside quoted file names",
         mixed("--b\nContent-Type: application/pdf; name=\"=?UTF-8?B?UHLDvGZiZXJpY2h0LnBkZg==?=\"\n"
               "Content-Transfer-Encoding: base64\n\n" +
               kPdfBase64 +
               "--b\nContent-Type: text/plain\n"
               "Content-Disposition: attachment;\n filename=\"=?utf-8?q?a=2Fb?= "
               "=?utf-8?q?_c.txt?=\"\n"
               "\nnote\n"
               "--b\nContent-Type: image/gif; name=\"=?iso-8859-1?q?gr=FC=DF.gif?=\"\n"
               "Content-Transfer-Encoding: base64\n\nAAEC/f7/\n"),
         {"Pr\xC3\xBC"
          "fbericht.pdf|application/pdf; name=\"=?UTF-8?B?UHLDvGZiZXJpY2h0LnBkZg==?=\"|" +
              kPdf,
          "a_b c.txt|text/plain|note",
          "gr\xC3\xBC\xC3\x9F.gif|image/gif; name=\"=?iso-8859-1?q?gr=FC=DF.gif?=\"|" + kBytes},
         ""},
    };
    // For encoded file names the words are decoded and joined without the blank between them, then
    // made fit for a file: "a=2Fb" gives "a/b" and so "a_b", and "_c.txt" gives " c.txt". Latin-1
    // names come out in UTF-8, while the type string keeps the encoded word.
    for (const Case& c : cases) expectParts(c);
}

TEST(MessageParserMimeTest, UuencodedDataWithoutItsEndLineIsKept) {
    // The data line begins with ",", which is 44 - 32 = 12 bytes: the six of kBytes and the six of
    // " hello". Neither the empty line nor the "end" line follows, so the block runs until the
    // part or the input ends.
    const std::string uu = "begin 644 a.bin\n,  $\"_?[_(&AE;&QO\n";
    const std::string bytes = kBytes + " hello";
    // In the body the block becomes a part named by its begin line, with a generic type, and the
    // text before it stays. Inside a part the part's own name wins: b.bin, not the a.bin of the
    // begin line.
    const Case cases[] = {
        {"in the body",
         "Subject: uu\n\nHere:\n" + uu,
         {"a.bin|application/octet-stream|" + bytes},
         "Here:\n"},
        {"in a part",
         mixed("--b\nContent-Type: application/octet-stream; name=\"b.bin\"\n"
               "Content-Transfer-Encoding: x-uuencode\n\n" +
               uu),
         {"b.bin|application/octet-stream; name=\"b.bin\"|" + bytes},
         ""},
    };
    for (const Case& c : cases) expectParts(c);

    // Dot-terminated, the message ends with the "." line.
    StringReader reader("Subject: uu\n\n" + uu + ".\n");
    // As a uuencode length "." would mean 46 - 32 = 14 bytes, so the end line has to be recognised
    // before the open block takes it for data.
    reader.extract = 1;
    reader.parseDotTerminated();
    EXPECT_EQ(takeParts(reader),
              std::vector<std::string>{"a.bin|application/octet-stream|" + bytes});
}

}  // namespace
}  // namespace vandra
