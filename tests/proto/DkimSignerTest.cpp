// DKIM signing as the composer does it: the signature of every kind of
// message is checked by an independent verifier (dkimpy), the body hash
// against the canonical forms, and the failures that must not send.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compose/DkimBodyHash.h"
#include "compose/DkimSigner.h"
#include "compose/MessageSender.h"
#include "proto/RecordingSender.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

namespace vandra {
namespace {

using test::RecordingSender;

std::string fixture(const char* name) {
    return test::sourceDir() + "/tests/fixtures/dkim/" + name;
}

// A SHA-256 digest has 32 bytes, which make 44 base64 characters. EVP_EncodeBlock also writes a
// closing NUL, which fits into the 64 bytes and is not part of the count it returns.
std::string sha256Base64(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char out[64];
    const int written = EVP_EncodeBlock(out, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(written));
}

// The message as the recipient gets it: transparency dots and the end line
// removed.
std::string unstuffed(std::string wire) {
    // Only the dot and its CR LF go, 3 of the 5 bytes matched; the first CR LF ends the last line
    // of the message and belongs to the signed body.
    if (wire.ends_with("\r\n.\r\n")) wire.resize(wire.size() - 3);
    std::string out;
    bool lineStart = true;
    for (const char c : wire) {
        // One dot is dropped per line: after it lineStart is false, so two dots at the start of a
        // line become one. The verifier must see this form, since the signature covers the message
        // without its transparency dots.
        if (!(lineStart && c == '.')) out += c;
        lineStart = c == '\n';
    }
    return out;
}

// The text is the line the verifier printed for this message or, if it printed none, all of its
// output.
struct Verdict {
    bool pass;
    std::string text;
};

// dkimpy's verdict on each message, in order, with the keys of
// "rsa._domainkey.example.org" and "ed._domainkey.example.org": one verifier
// run for all of them, as starting the verifier is most of its time.
std::vector<Verdict> verify(const std::vector<std::string>& messages) {
    test::VandraRun run;
    std::vector<std::string> argv = {
        "/usr/bin/python3", test::sourceDir() + "/tests/proto/dkim_check_each.py",
        "--record",         "rsa._domainkey.example.org=" + fixture("rsa.txt"),
        "--record",         "ed._domainkey.example.org=" + fixture("ed25519.txt"),
        "--"};
    // The files are passed in the order of the messages, and the script's output lines are matched
    // to them by position alone.
    for (std::size_t i = 0; i < messages.size(); ++i)
        argv.push_back(run.dir().write("message" + std::to_string(i) + ".eml", messages[i]));
    const test::RunResult r = run.runProgram(argv);
    std::vector<Verdict> verdicts;
    std::istringstream lines(r.out);
    // The count is tested before getline, so lines beyond the last message are ignored. A failing
    // exit code turns every verdict into a failure, so the script has to end with 0 even when a
    // message does not verify, as half of those in SignedMessagesVerify must not.
    for (std::string line; verdicts.size() < messages.size() && std::getline(lines, line);)
        verdicts.push_back({r.exitCode == 0 && line == "pass", line});
    // A verifier that stopped early leaves the rest failed, with what it said.
    while (verdicts.size() < messages.size()) verdicts.push_back({false, r.out + r.err});
    // There is exactly one verdict per message, whatever the verifier did, so callers may index
    // the result without checking its size.
    return verdicts;
}

// With no domain given, the signer takes the one of the From field. A key that cannot be loaded is
// recorded as a failure with its reason, and the null pointer is still returned.
std::shared_ptr<const DkimSigner> signer(const char* key, const char* selector,
                                         const std::string& domain = "") {
    std::string error;
    std::shared_ptr<const DkimSigner> made =
        DkimSigner::make(fixture(key), selector, domain, error);
    EXPECT_TRUE(made) << error;
    return made;
}

class DkimSignerTest : public ::testing::Test {
protected:
    // A fixed time zone keeps the zone of the machine out of the results.
    void SetUp() override { test::useZone("UTC0"); }
};

TEST(DkimBodyHashTest, RelaxedCanonicalForms) {
    // In the relaxed form a run of blanks becomes one space, blanks at the end of a line vanish,
    // empty lines at the end are dropped and a missing last CR LF is added. A line of blanks alone
    // counts as empty, so in the last case both lines behind the x go. A body of nothing but empty
    // lines hashes like no body at all.
    const struct {
        const char* body;
        const char* canonical;
    } cases[] = {
        {"", ""},
        {"\r\n\r\n", ""},
        {"abc", "abc\r\n"},
        {"a \t b  \r\n", "a b\r\n"},
        {"  lead\r\n", " lead\r\n"},
        {"a\r\n \t\r\nb\r\n\r\n\r\n", "a\r\n\r\nb\r\n"},
        {"x\r\n\r\n  \r\n", "x\r\n"},
    };
    for (const auto& c : cases) {
        const std::string body = c.body;
        // The hasher gives out only the digest, so the expected canonical text is hashed here and
        // the digests are compared.
        const std::string expected = sha256Base64(c.canonical);
        // Cut at every offset: the blocks may end anywhere.
        for (std::size_t cut = 0; cut <= body.size(); ++cut) {
            // A new hasher for each cut, as the two blocks must together make one body. The cuts
            // fall between CR and LF and inside runs of blanks, where the hasher has to carry its
            // state over. The first and last cut add an empty block, which must change nothing.
            DkimBodyHash hash;
            hash.add(body.data(), cut);
            hash.add(body.data() + cut, body.size() - cut);
            EXPECT_EQ(hash.finish(), expected) << "body '" << body << "' cut at " << cut;
        }
    }
}

TEST(DkimSignerFieldTest, RelaxedFieldsAndFromDomains) {
    // The name goes to lower case, the blanks around the colon disappear, the folded line is
    // joined and each run of blanks shrinks to one space. The result carries no line end.
    EXPECT_EQ(DkimSigner::relaxedField("SubJect :  a \t b\r\n\tc  "), "subject:a b c");
    EXPECT_EQ(DkimSigner::relaxedField("To:x"), "to:x");
    // An empty domain means that none could be found. A comma inside quotes does not end the
    // address, the first of several addresses decides, and a character that no domain may hold
    // spoils the whole value.
    const struct {
        const char* from;
        const char* domain;
    } cases[] = {
        {"From: me@Example.ORG", "example.org"},
        {"From: \"Me, Myself\" <me@mail.example.org>", "mail.example.org"},
        {"From: =?utf-8?q?J=C3=B6?= <jo@example.org>, b@other.example", "example.org"},
        {"From: nobody", ""},
        {"From: me@exa$mple.org", ""},
        {"From: me@", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DkimSigner::fromDomain(c.from), c.domain) << c.from;
}

TEST(DkimSignerMakeTest, RefusesWhatCannotSign) {
    test::TempDir dir;
    const std::string notKey = dir.write("not-a-key.pem", "hello\n");
    // Each reason is only a part of the expected message, hence the search below. The selector
    // with a semicolon has to be refused because that character separates the tags of a signature
    // field.
    const struct {
        std::string key;
        const char* selector;
        const char* domain;
        const char* reason;
    } cases[] = {
        {fixture("rsa.pem"), "", "", "needs a selector"},
        {fixture("rsa.pem"), "a;b", "", "is no domain name"},
        {fixture("rsa.pem"), "mail", "bad domain", "is no domain name"},
        {dir.file("missing.pem"), "mail", "", "No such file"},
        {notKey, "mail", "", "no unencrypted PEM private key"},
        {fixture("rsa512.pem"), "mail", "", "fewer than 1024 bits"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(DkimSigner::make(c.key, c.selector, c.domain, error)) << c.key;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// Every kind of composed message, signed with each key, verifies; the same
// message changed by one byte does not.
TEST_F(DkimSignerTest, SignedMessagesVerify) {
    test::TempDir dir;
    // The length is given because the data begins with a NUL, at which a plain C string would end:
    // 00 01 ff, CR LF, a dot and an x are 7 bytes.
    const std::string attachment = dir.write("data.bin", std::string("\x00\x01\xff\r\n.x", 7));
    std::vector<std::string> labels;    // key and kind of each message
    std::vector<std::string> messages;  // each signed message, then it changed by one byte
    for (const char* key : {"rsa.pem", "ed25519.pem"}) {
        // The selector names the key record the verifier looks up, so it has to match the key: rsa
        // or ed, as in verify.
        const char* selector = std::strcmp(key, "rsa.pem") == 0 ? "rsa" : "ed";
        for (const char* kind : {"plain", "html", "attachment", "lists", "raw"}) {
            SCOPED_TRACE(std::string(key) + " " + kind);
            RecordingSender sender;
            sender.realClock = true;
            sender.messageId = 1;
            sender.setSigner(signer(key, selector));
            // Double blanks, a blank at the line end, a leading dot and empty lines at the end:
            // each is something canonicalization or dot stuffing touches. A signer hashing another
            // form than the one sent would be caught.
            const std::string body = "Hello  there \r\n.leading dot\r\n\r\n\r\n";
            int result = 0;
            if (std::strcmp(kind, "plain") == 0) {
                result =
                    sender
                        .sendWithStrings("Me <me@example.org>", "reply@example.org",
                                         "a@example.net, b@example.net", "Hi  there", body.data(),
                                         static_cast<int>(body.size()), "", "c@example.net", "", "")
                        .status();
            } else if (std::strcmp(kind, "html") == 0) {
                sender.html = 1;
                sender.alternative = 1;
                const std::string html = "<p>Hello</p>\r\n";
                result = sender.sendPlain("a@example.net", html, "HTML");
            } else if (std::strcmp(kind, "attachment") == 0) {
                ASSERT_EQ(sender.addAttachment(SharedString(attachment)), 1);
                result = sender.sendPlain("a@example.net", body, "File");
            } else if (std::strcmp(kind, "lists") == 0) {
                PointerQueue<SharedString> to, cc, bcc;
                to.pushBack(SharedString("one@example.net"));
                to.pushBack(SharedString("two@example.net"));
                result = sender
                             .sendWithLists("me@example.org", "", to, "List", body.data(),
                                            static_cast<int>(body.size()), "", cc, bcc, "")
                             .status();
            } else {
                sender.raw = 1;
                // The raw text brings its own header and bare line feeds, so signature and wire
                // must agree on the completed line ends.
                const std::string text =
                    "From: me@example.org\nTo: a@example.net\nSubject: raw\n\n.dot\nbody\n";
                result = sender.sendPlain("", text);
            }
            ASSERT_EQ(result, 1) << sender.status;
            const std::string message = unstuffed(sender.wire);
            // The signature is the first field of the message, in front of those it signs.
            ASSERT_TRUE(message.starts_with("DKIM-Signature: v=1; a=")) << message;

            std::string changed = message;
            // The last match is taken, to hit the text and not the header. One letter is replaced,
            // "body" becoming "Body" or "Hello" becoming "Bello", so the length stays and only the
            // hash can reveal the change.
            const std::size_t at = changed.rfind("body") != std::string::npos
                                       ? changed.rfind("body")
                                       : changed.rfind("Hello");
            ASSERT_NE(at, std::string::npos);
            changed[at] = 'B';
            labels.push_back(std::string(key) + " " + kind);
            messages.push_back(message);
            messages.push_back(changed);
        }
    }
    // All ten combinations are composed before the single verifier run, so a message that cannot
    // be composed ends the test before anything is verified.
    const std::vector<Verdict> verdicts = verify(messages);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        SCOPED_TRACE(labels[i]);
        // Each label owns two neighbouring messages: for label 3 the signed one is at 6 and the
        // changed one at 7.
        const Verdict& good = verdicts[2 * i];
        EXPECT_TRUE(good.pass) << good.text << "\n" << messages[2 * i];
        EXPECT_FALSE(verdicts[2 * i + 1].pass) << messages[2 * i + 1];
    }
}

// The signed message is the unsigned one behind its signature: the second
// composition draws the same clock and random values as the first.
TEST_F(DkimSignerTest, SignatureOnlyAddsItsField) {
    test::TempDir dir;
    const std::string attachment = dir.write("a.txt", "text\n");
    RecordingSender plain;
    RecordingSender signedSender;
    // The domain is given in mixed case and expected in lower case in the signature below.
    signedSender.setSigner(signer("rsa.pem", "rsa", "Signing.Example.org"));
    // The trace of the unsigned message comes first, that of the signed one second.
    std::string shown[2];
    for (RecordingSender* sender : {&plain, &signedSender}) {
        sender->messageId = 1;
        sender->verbose = 2;
        sender->customHeader = "X-Own: header\r\n";
        ASSERT_EQ(sender->addAttachment(SharedString(attachment)), 1);
        ::testing::internal::CaptureStdout();
        const int result = sender->sendPlain("a@example.net", "Body\r\n", "S");
        // The capture is ended before the assertion, which may leave the test and would otherwise
        // keep the output redirected.
        shown[sender == &plain ? 0 : 1] = ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, 1);
    }
    ASSERT_TRUE(signedSender.wire.ends_with(plain.wire)) << signedSender.wire;
    // What stands before the unsigned message on the wire is the signature field alone. Its
    // relaxed form has the folds undone, so tags can be searched for without knowing where lines
    // were broken; the space inside the h= list is the trace of such a fold.
    const std::string field = DkimSigner::relaxedField(
        signedSender.wire.substr(0, signedSender.wire.size() - plain.wire.size()));
    EXPECT_NE(field.find(" d=signing.example.org;"), std::string::npos) << field;
    EXPECT_NE(field.find(" h=from:to:subject:date:message-id:mime-version: content-type;"),
              std::string::npos)
        << field;
    // The hashing pass is neither sent, shown nor counted: the trace shows
    // the signature, then what the unsigned message shows.
    EXPECT_EQ(plain.percents, signedSender.percents);
    EXPECT_TRUE(shown[1].starts_with("DKIM-Signature: ")) << shown[1];
    EXPECT_TRUE(shown[1].ends_with(shown[0])) << shown[1];
    // First and last occurrence are the same, so the header was shown once although the message
    // was composed twice.
    EXPECT_EQ(shown[1].find("X-Own"), shown[1].rfind("X-Own")) << shown[1];
}

// A body source that gives other bytes on its second reading: what goes out
// was not signed, so it must not be delivered.
class ChangingSource : public MessageSource {
public:
    // The header takes 24 bytes and either ending 6, so both readings have the same 30 bytes. A
    // check of the length alone could not tell them apart.
    std::uint64_t size() const override { return 30; }
    long long read(std::uint64_t offset, char* data, std::size_t length) const override {
        // A read from offset 0 starts a new reading; later offsets continue the current one. The
        // counter is mutable because read is const.
        if (offset == 0) ++reads_;
        const std::string text =
            std::string("From: me@example.org\r\n\r\n") + (reads_ > 1 ? "second" : "first.");
        // The offset may be at most 30, since the subtraction is unsigned.
        const std::size_t n = std::min<std::size_t>(length, text.size() - offset);
        std::memcpy(data, text.data() + offset, n);
        return static_cast<long long>(n);
    }

private:
    mutable int reads_ = 0;
};

TEST_F(DkimSignerTest, FailuresSendNoEndOfData) {
    {
        RecordingSender sender;
        sender.setSigner(signer("ed25519.pem", "ed"));
        sender.raw = 1;
        const ChangingSource source;
        sender.setBodySource(&source, source.size());
        // The first reading is hashed for the signature and the second goes out. The difference
        // shows only after most of the message was sent, so the one thing left to hold back is the
        // end of the data.
        EXPECT_LT(sender.sendPlain("a@example.net", ""), 0);
        EXPECT_NE(sender.status.find("changed while it was sent"), std::string::npos)
            << sender.status;
        EXPECT_FALSE(sender.wire.ends_with("\r\n.\r\n"));
        // The source is destroyed before the sender, which was declared first, so the sender lets
        // go of the pointer here.
        sender.setBodySource(nullptr, 0);
    }
    {
        // A raw text without a From field has no domain to sign for.
        RecordingSender sender;
        sender.setSigner(signer("rsa.pem", "rsa"));
        sender.raw = 1;
        EXPECT_LT(sender.sendPlain("", "Subject: x\r\n\r\nbody\r\n"), 0);
        EXPECT_EQ(sender.status, "could not sign the message: the message has no From field");
        // Unlike the changed text, this failure is found before the first byte goes out.
        EXPECT_EQ(sender.wire, "");
    }
}

}  // namespace
}  // namespace vandra
