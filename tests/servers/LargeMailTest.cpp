// A message of a gigabyte (a 700 MiB base64 part and a 50 MiB
// quoted-printable one), made at test time, read through every reader: the
// local file, IMAP and POP3 from the harness's Dovecot. Both parts must come
// out byte for byte; "-rm" deletes only after both were written whole; a
// file size limit that the first part runs into fails the message, leaves no
// part file behind and keeps the message on the server. And a message with
// an attachment of 300 MiB stored with APPEND, read back by curl's IMAP and
// taken apart by Python's email package.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "servers/ReceiveRun.h"
#include "servers/ServerProcess.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

namespace fs = std::filesystem;

// 734003200 bytes. That leaves 1 over when divided by 3, so the encoded part ends in padding and
// the decoder's last group is tested too.
constexpr std::size_t kBase64Bytes = 700u << 20;
constexpr std::size_t kQuotedBytes = 50u << 20;
constexpr std::uint64_t kBase64Seed = 0x9e3779b97f4a7c15u;
constexpr std::uint64_t kQuotedSeed = 0x2545f4914f6cdd1du;

// The same bytes again for the same seed, without keeping them.
class Bytes {
public:
    // The seed must not be zero: shifts and xors turn a zero state into zero again, and every byte
    // would be 0.
    explicit Bytes(std::uint64_t seed) : state_(seed) {}
    // Each step makes one word and hands out its bytes lowest first; what a count does not use of
    // its last word is lost. A stream therefore comes out the same in different block sizes only
    // if each block but the last is a multiple of 8. writeBase64 takes 233472 bytes at a time and
    // sameAs 1048576, and both are.
    void fill(unsigned char* out, std::size_t count) {
        for (std::size_t i = 0; i < count; i += 8) {
            state_ ^= state_ >> 12;
            state_ ^= state_ << 25;
            state_ ^= state_ >> 27;
            const std::uint64_t word = state_ * 0x2545f4914f6cdd1du;
            for (std::size_t k = 0; k < 8 && i + k < count; ++k) {
                out[i + k] = static_cast<unsigned char>(word >> (8 * k));
            }
        }
    }

private:
    std::uint64_t state_;
};

// Collects the success of many writes into one answer, so that callers check close() alone.
class Writer {
public:
    explicit Writer(const fs::path& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~Writer() {
        // Reached with an open file only when close() was not called; the result of this fclose is
        // lost.
        if (file_ != nullptr) std::fclose(file_);
    }
    void put(std::string_view text) {
        ok_ = ok_ && std::fwrite(text.data(), 1, text.size(), file_) == text.size();
    }
    bool close() {
        const bool closed = file_ != nullptr && std::fclose(file_) == 0;
        // Keeps the destructor from closing the file again.
        file_ = nullptr;
        return ok_ && closed;
    }

private:
    std::FILE* file_;
    bool ok_ = true;
};

void writeBase64(Writer& out, std::uint64_t seed, std::size_t total) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes bytes(seed);
    constexpr std::size_t kLineBytes = 57;  // 76 characters a line
    // A whole number of lines, so that only the last block can end in a short line, and a multiple
    // of 8 for Bytes::fill.
    constexpr std::size_t kBlock = kLineBytes * 4096;
    std::vector<unsigned char> raw(kBlock);
    std::string text;
    for (std::size_t done = 0; done < total;) {
        const std::size_t count = std::min(kBlock, total - done);
        bytes.fill(raw.data(), count);
        text.clear();
        for (std::size_t line = 0; line < count; line += kLineBytes) {
            const std::size_t end = std::min(line + kLineBytes, count);
            for (std::size_t i = line; i < end; i += 3) {
                const unsigned a = raw[i];
                // Bytes past the end count as zero bits, and '=' takes the place of the letters
                // that would hold nothing else. With 734003200 bytes the last line has 7 bytes:
                // two full groups, then one byte that gives two letters and two '='.
                const unsigned b = i + 1 < end ? raw[i + 1] : 0;
                const unsigned c = i + 2 < end ? raw[i + 2] : 0;
                text.push_back(kAlphabet[a >> 2]);
                text.push_back(kAlphabet[((a & 3) << 4) | (b >> 4)]);
                text.push_back(i + 1 < end ? kAlphabet[((b & 15) << 2) | (c >> 6)] : '=');
                text.push_back(i + 2 < end ? kAlphabet[c & 63] : '=');
            }
            text.push_back('\n');
        }
        out.put(text);
        done += count;
    }
}

// Bytes 1 to 255 (the decoder drops an encoded NUL), printable ones as
// themselves; every line ends in a soft break, so the part is exactly the bytes.
std::vector<unsigned char> quotedSource(std::uint64_t seed, std::size_t count) {
    std::vector<unsigned char> data(count);
    // Each call starts its own generator, so a block can be made again from its seed alone,
    // without the blocks before it.
    Bytes(seed).fill(data.data(), count);
    for (unsigned char& byte : data) {
        if (byte == 0) byte = 1;
    }
    return data;
}

void writeQuoted(Writer& out, std::uint64_t seed, std::size_t total) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    constexpr std::size_t kBlock = 1 << 20;
    std::string text;
    // Lives outside the loop because a line may run on from one block into the next.
    std::size_t column = 0;
    for (std::size_t done = 0; done < total; done += kBlock) {
        // The block's offset is added to the seed, and sameAs asks for the same blocks through the
        // same sum. Both must keep steps of 1 MiB, or the bytes expected would no longer be those
        // written.
        const std::vector<unsigned char> data =
            quotedSource(seed + done, std::min(kBlock, total - done));
        text.clear();
        for (const unsigned char byte : data) {
            // Checked before each byte: a line at column 71 may still take three characters, and
            // with the '=' of the soft break it has 75, within the 76 that quoted-printable
            // allows.
            if (column >= 72) {
                text += "=\n";
                column = 0;
            }
            // Space is 32 and falls outside the range, so no line can end in a blank that
            // transport might strip. Line feeds are encoded too, and '=' itself becomes =3D.
            if (byte >= 33 && byte <= 126 && byte != '=') {
                text.push_back(static_cast<char>(byte));
                ++column;
            } else {
                text.push_back('=');
                text.push_back(kHex[byte >> 4]);
                text.push_back(kHex[byte & 15]);
                column += 3;
            }
        }
        out.put(text);
    }
    // Puts the boundary that follows at the start of a line without adding a byte to the part.
    out.put("=\n");
}

// Compares a file with generated bytes block by block, so neither is held whole in memory.
// expected gets the buffer, the offset and the count, in rising order without gaps; a generator
// that only runs forward can rely on that. why is set only when the answer is false.
bool sameAs(const fs::path& file,
            const std::function<void(unsigned char*, std::size_t, std::size_t)>& expected,
            std::size_t total, std::string& why) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = file.string() + " is missing";
        return false;
    }
    constexpr std::size_t kBlock = 1 << 20;
    std::vector<unsigned char> want(kBlock);
    std::vector<unsigned char> got(kBlock);
    for (std::size_t done = 0; done < total; done += kBlock) {
        const std::size_t count = std::min(kBlock, total - done);
        expected(want.data(), done, count);
        in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(count));
        // A file that is too short gives a smaller gcount and is reported as a difference in that
        // block.
        if (static_cast<std::size_t>(in.gcount()) != count ||
            !std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(count),
                        got.begin())) {
            why = file.string() + " differs in the block at " + std::to_string(done);
            return false;
        }
    }
    // The loop reads exactly total bytes, so extra ones at the end would go unnoticed without this
    // look ahead.
    if (in.peek() != std::char_traits<char>::eof()) {
        why = file.string() + " is longer than the part";
        return false;
    }
    return true;
}

// The message, written once for all tests here (about 1.1 GB).
class LargeMailTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        store_ = new TempDir;
        // The mail processes of the server read it through a hard link.
        fs::permissions(store_->path(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // One file serves every test, and the mailboxes get links to it instead of copies of a
        // gigabyte.
        const fs::path path = store_->path() / "large.eml";
        Writer out(path);
        out.put(
            "From: carol@other.test\nTo: someone@example.test\nSubject: large\n"
            "Date: Wed, 03 Jan 2024 10:00:00 +0000\nMIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"large-1\"\n\n"
            "--large-1\nContent-Type: text/plain\n\nTwo large parts follow.\n\n"
            "--large-1\nContent-Type: application/octet-stream; name=\"large.bin\"\n"
            "Content-Transfer-Encoding: base64\n"
            "Content-Disposition: attachment; filename=\"large.bin\"\n\n");
        writeBase64(out, kBase64Seed, kBase64Bytes);
        out.put(
            "--large-1\nContent-Type: application/octet-stream; name=\"quoted.bin\"\n"
            "Content-Transfer-Encoding: quoted-printable\n"
            "Content-Disposition: attachment; filename=\"quoted.bin\"\n\n");
        writeQuoted(out, kQuotedSeed, kQuotedBytes);
        out.put("--large-1--\n");
        written_ = out.close();
        if (const passwd* mail = ::getpwnam("mail")) {
            // A hard link shares the owner of its original, so the change here holds in every
            // mailbox as well. Where no such user exists the owner stays as it is; where the
            // change is refused, written_ turns false and SetUp fails each test.
            written_ = written_ && ::chown(path.c_str(), mail->pw_uid, mail->pw_gid) == 0;
        }
        message_ = path;
    }
    static void TearDownTestSuite() {
        delete store_;
        store_ = nullptr;
    }

    // A failed assertion here keeps the test body from running on a message that is only half
    // there.
    void SetUp() override { ASSERT_TRUE(written_) << "the message could not be written"; }

    // The message in a fresh user's INBOX, as a new message.
    static MailUser deliverTo(DovecotServer& dovecot) {
        const MailUser user = dovecot.addUser();
        std::string error;
        // A small message makes the folder; the large one joins it by a link.
        const fs::path first = dovecot.deliver(user.name, "Subject: x\n\nx\n", error);
        // Not an ASSERT, because those return without a value and this function has one to return.
        EXPECT_FALSE(first.empty()) << error;
        const fs::path target = first.parent_path() / ("1.large." + user.name);
        // Links work only within one file system; across two this call throws. Deleting the
        // message from the mailbox later removes just this name, and message_ remains for the
        // other tests.
        fs::create_hard_link(message_, target);
        // Leaves the large message alone in the folder, which the tests that count messages rely
        // on.
        fs::remove(first);
        return user;
    }

    static void expectBothParts(const fs::path& folder) {
        std::string why;
        EXPECT_TRUE(sameAs(
            folder / "large.bin",
            [bytes = std::make_shared<Bytes>(kBase64Seed)](
                unsigned char* out, std::size_t, std::size_t count) { bytes->fill(out, count); },
            kBase64Bytes, why))
            << why;
        EXPECT_TRUE(sameAs(
            folder / "quoted.bin",
            [](unsigned char* out, std::size_t at, std::size_t count) {
                // Here the offset picks the seed, just as done does in writeQuoted.
                const std::vector<unsigned char> data = quotedSource(kQuotedSeed + at, count);
                std::copy(data.begin(), data.end(), out);
            },
            kQuotedBytes, why))
            << why;
    }

    static TempDir* store_;
    static fs::path message_;
    static bool written_;
};

TempDir* LargeMailTest::store_ = nullptr;
fs::path LargeMailTest::message_;
bool LargeMailTest::written_ = false;

std::vector<std::string> imapOf(const DovecotServer& server, const MailUser& user) {
    return {"-imap", "-host:" + server.host(), "-port:" + std::to_string(server.imapPort()),
            "-user:" + user.name, "-pass:" + user.password};
}

TEST_F(LargeMailTest, FromAFile) {
    TempDir cwd;
    fs::create_directory(cwd.path() / "out");
    const Outcome r = vandra(cwd, {"-mail", "-host:" + message_.string(), "-extract:out", "-q"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The program must name 734003200 bytes, the decoded size and not the longer encoded one.
    EXPECT_NE(r.out.find("large.bin (" + std::to_string(kBase64Bytes) + " bytes)"),
              std::string::npos)
        << r.out;
    expectBothParts(cwd.path() / "out");
}

TEST_F(LargeMailTest, OverImap) {
    NEED_DOVECOT(dovecot);
    const MailUser user = deliverTo(*dovecot);
    TempDir cwd;
    fs::create_directory(cwd.path() / "out");
    const Outcome r =
        vandra(cwd, imapOf(*dovecot, user) + std::vector<std::string>{"-extract:out", "-q"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expectBothParts(cwd.path() / "out");
}

TEST_F(LargeMailTest, OverPop3DeletedOnceBothPartsAreWritten) {
    NEED_DOVECOT(dovecot);
    const MailUser user = deliverTo(*dovecot);
    TempDir cwd;
    fs::create_directory(cwd.path() / "out");
    const Outcome r = vandra(
        cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-extract:out", "-rm", "-q"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expectBothParts(cwd.path() / "out");
    // Checked together with the parts: an empty mailbox is right only because both files hold
    // every byte.
    EXPECT_TRUE(dovecot->maildir(user.name).messages().empty());
}

TEST_F(LargeMailTest, AFullDiskFailsTheMessageAndKeepsIt) {
    NEED_DOVECOT(dovecot);
    const MailUser user = deliverTo(*dovecot);
    TempDir cwd;
    fs::create_directory(cwd.path() / "out");
    // Files of this process may grow to 64 MiB: the first part cannot be
    // kept. The limit's signal is ignored, as a full disk sends none.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // 67108864 bytes against a first part of 734003200. Only the soft limit changes, since a
    // process may raise that again up to the hard one without privileges.
    small.rlim_cur = 64u << 20;
    // Must come before the limit is lowered: by default the signal ends the process, while an
    // ignored one makes the write fail with an error that the program can report. Both settings
    // are put back right after the run, before the checks.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Outcome r = vandra(
        cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-extract:out", "-rm", "-q"});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Could not keep message #1: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("was not deleted"), std::string::npos) << r.err;
    // The beginning of the first part that did fit must be gone again.
    EXPECT_TRUE(fs::is_empty(cwd.path() / "out"));
    EXPECT_EQ(dovecot->maildir(user.name).messages().size(), 1u);
}

TEST_F(LargeMailTest, AppendedAttachmentIsStoredWhole) {
    using namespace std::chrono_literals;
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    constexpr std::size_t kAttachmentBytes = 300u << 20;
    VandraRun run;
    {
        // The block ends the writer's life before the run, and close() is checked so that the file
        // is complete on disk when it is attached.
        Writer out(run.dir().path() / "large.bin");
        Bytes bytes(kBase64Seed);
        std::vector<unsigned char> block(1 << 20);
        // 300 MiB divides into whole blocks of 1 MiB, so the last one needs no shorter count.
        for (std::size_t done = 0; done < kAttachmentBytes; done += block.size()) {
            bytes.fill(block.data(), block.size());
            out.put(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
        }
        ASSERT_TRUE(out.close());
    }
    run.dir().write("body.txt", "The large file.\n");
    const RunResult sent = run.run(
        {"-imap", "-host:" + dovecot->host(), "-port:" + std::to_string(dovecot->imapPort()),
         "-from:carol@example.test", "-to:" + user.address, "-s:large", "-file:body.txt",
         "-a:large.bin", "-user:" + user.name, "-pass:" + user.password});
    ASSERT_EQ(sent.exitCode, 0) << sent.out << sent.err;

    const fs::path stored = run.dir().path() / "stored.eml";
    std::string error;
    // The user is new and has received nothing else, so the stored message is the first in INBOX
    // and has UID 1.
    ASSERT_EQ(ServerProcess::run({"/usr/bin/curl", "--silent", "--show-error", "--user",
                                  user.name + ":" + user.password, "--output", stored.string(),
                                  "imap://" + dovecot->host() + ":" +
                                      std::to_string(dovecot->imapPort()) + "/INBOX;UID=1"},
                                 run.dir().path() / "curl.out", 120s, error),
              0)
        << error << ServerProcess::tail(run.dir().path() / "curl.out");
    const fs::path parts = run.dir().path() / "parts";
    fs::create_directory(parts);
    const fs::path listing = run.dir().path() / "parts.txt";
    ASSERT_EQ(ServerProcess::run({"/usr/bin/python3", sourceDir() + "/tests/compose/mime_check.py",
                                  stored.string(), parts.string()},
                                 listing, 120s, error),
              0)
        << error << ServerProcess::tail(listing);
    // The container is at depth 0 and its two parts at depth 1. The last column names the file in
    // parts that holds the content, 0 for the text and 1 for the attachment, and both are opened
    // below.
    EXPECT_EQ(Maildir::read(listing),
              "0 multipart/mixed - -\n1 text/plain - 0\n1 application/octet-stream large.bin 1\n");
    // Compares only the beginning, so line ends added after the text do no harm.
    EXPECT_EQ(Maildir::read(parts / "0").rfind("The large file.\n", 0), 0u);
    std::string why;
    EXPECT_TRUE(sameAs(
        parts / "1",
        [bytes = std::make_shared<Bytes>(kBase64Seed)](
            unsigned char* out, std::size_t, std::size_t count) { bytes->fill(out, count); },
        kAttachmentBytes, why))
        << why;
}

}  // namespace
}  // namespace vandra::test
