// ImapReader: the mailbox reader for an IMAP server (RFC 3501; IDLE of
// RFC 2177, SORT of RFC 5256, LOGIN referrals of RFC 2221, MOVE of RFC 6851,
// UID EXPUNGE of RFC 4315).
//
// Every command carries a numeric tag from a counter that open resets
// ("1 CAPABILITY"). Untagged responses are applied as they arrive: EXISTS
// (the count), FETCH (UIDs and sizes), RECENT, the OK codes UIDVALIDITY,
// UIDNEXT and UNSEEN, CAPABILITY (IDLE, SORT; also as a response code of an
// OK), LIST (the folder names) and SORT/SEARCH (the result UIDs). readReply
// ends a command at its tagged line: 1 for OK, -1 for NO or BAD, and -1 with
// "Sequence error, got: ..., expected: ..." on standard error for a line
// with another tag. The last line read is the operation's line: replyLine
// shows it, for the caller's message, once the operation returns.
//
// open connects (service "143" when none is given, "993" with useSsl), reads
// the greeting (which must be "* OK" or "* PREAUTH": anything else fails open
// with -1, the line in replyLine) and asks for the capabilities. With useSsl the connection is
// TLS from the start; with useTls STARTTLS follows (RFC 3501 section 6.2.1)
// and the capabilities are asked for again over TLS; a server that refuses it
// fails open (-1, connection closed) instead of going on in the clear, the
// reason left in replyLine. login sends LOGIN with quoted user and password
// and follows a "[REFERRAL IMAP://user;AUTH=*@host/]" to the named host with
// the same transport security (port 143, or 993 with useSsl, unless the URL
// names one); with sasl set, or when the server offers OAUTHBEARER or XOAUTH2
// and LOGINDISABLED, it sends AUTHENTICATE with the password as a bearer token
// instead (OAuthLogin; the initial response on the command line with SASL-IR;
// -1 and nothing sent when the server lists its mechanisms without the one
// asked for). selectFolder sends SELECT and then
// "FETCH 1:n (UID RFC822.SIZE)" for the UID and size tables (with fetchFlags
// "(UID RFC822.SIZE FLAGS)", which also notes the messages flagged \Deleted;
// later FETCH lines with FLAGS keep that up to date). moveMessage sends MOVE
// when the server offers it; else COPY, STORE +FLAGS (\Deleted) and, with
// UIDPLUS, "UID EXPUNGE uid" of that message alone (without it the message
// stays flagged). fetchMessage
// (by number) and fetchByUid fetch BODY[] (BODY.PEEK[HEADER] with the
// header-only parse mode, BODY.PEEK[] with any other nonzero mode) and hand
// the literal to the message parser (the data items may come in any order;
// a UID after the literal is checked there); fetchSection fetches one section and
// lets the parser decode it (base64, quoted-printable); fetchStructure (by
// number, "FETCH n (UID FLAGS BODYSTRUCTURE)") and fetchStructureByUid ("UID
// FETCH uid (BODYSTRUCTURE)") fill bodyParts. A FETCH answer for another
// message prints "Message nbr missmatch: got = ..., expected = ..." (or
// "Message missmatch: ..." when it is no FETCH) and fails; the rest of the
// answer is read, so the next command starts in step.
//
// fetchHeaderRange asks for the header blocks of every message whose UID
// lies in first..last in one command ("UID FETCH first:last (UID FLAGS
// RFC822.SIZE BODY.PEEK[HEADER])") and parses them one at a time as they
// arrive, with the header-only parse whatever parseMode says: after each, the
// parsed fields, flagsText and currentUid are that message's, and take is
// called with its number, UID and size (the data items may come in any
// order around the literal). Untagged lines between the answers are applied
// as while any FETCH answer is awaited; each message's answer is held to the
// answer limits on its own, and more answers than the range has UIDs stop
// the reading as an answer beyond those limits does. A FETCH answer without a UID in first..last
// prints "Message nbr missmatch: got = ..., expected = first:last" and fails
// (-1, nothing of it left in the fields); an answer that is no FETCH fails
// as in fetchByUid; in both the rest is read so the next command starts in
// step. When take returns false the rest of the answer is read without
// parsing and 0 is returned (or the negative result of reading it). Else
// the tagged result: 1, also when no message lies in the range.
//
// Results (base/Status.h): 1 for a tagged OK, -1 for NO, BAD, a time-out, a
// command refused before sending, or when not connected; a negative errno
// for a transport failure. The operations of the reader base, the fetches,
// the searches and the flag changes by UID give that status as a Result
// (base/Result.h) whose step is the command ("greeting", "CAPABILITY",
// "LOGIN", "SELECT", "FETCH", "UID FETCH", "STORE", "UID STORE", "COPY",
// "CLOSE", "LOGOUT", ...): a success only at the tagged OK that ends it, a
// fetch only for a literal read to its announced size, a move only once
// each of its commands was answered OK; a FETCH answered without the
// message fails (incomplete). sortMessages is neutral (0) without the SORT
// capability (after the search, see above);
// startIdle 0 without IDLE or when the server gives no continuation;
// waitIdle 0 when nothing arrived, else the waits that were left (at least
// 1), negative when the connection was lost; endIdle sends DONE and reads
// the IDLE command's completion (0, or negative when it fails or the reader
// is not connected). messageSize, messageUid and resultUid are 0 outside
// 1..count; messageSizeByUid is the size of the message with that UID from
// the same table (so it stays right after SORT or SEARCH), 0 for a UID not
// in it; nextFolderName 0 after the last name (and refills its queue).
//
// While a FETCH answer is awaited, the untagged lines that are not it (EXISTS,
// RECENT, EXPUNGE, a FETCH without message data such as a flag change, OK
// and other status lines) are applied and the wait goes on; an [ALERT] line
// is written to standard error as it came, for the user. EXPUNGE removes the
// message from the UID and size tables (the later ones move down).
// Without the SORT capability sortMessages writes a warning on standard
// error and runs the search alone (UID SEARCH, unless the search text is
// empty), so that the results stay what was asked for in the server's
// order: 0 then, or the search's negative result.
//
// closeSession sends CLOSE (with purge) and LOGOUT when logged in, and
// returns -1 when either fails or is not answered, or when the connection
// had ended before a purge's CLOSE (replyLine names the step); else the
// base's result.
//
// Unsolicited EXISTS keeps the UIDs and sizes of the messages that still
// exist, and leaves an active SORT or SEARCH result (and its count) as it
// is. A FETCH line sets only the items it carries. A FETCH answer without a
// literal (BODY[] NIL) leaves an empty message, nothing of the one before.
//
// Limits: a SORT or SEARCH result line is read whole up to kLineLimit plus
// kResultBytesPerMessage bytes for each message of the folder; a longer one
// stops the reading as an answer beyond its limits does (never a cut list).
// Any other line keeps at most kLineLimit bytes; the rest of a longer line is
// read and dropped by the reader base's line reader (beyond
// Connection::kLineSkipLimit bytes the connection is closed). A
// literal ({n}) larger than literalLimit (ParserLimits::kMaxMessageBytes
// unless set) fails the command and closes the connection, since its bytes
// cannot be skipped safely; for a message it also writes "Not read: ..." with
// the size on standard error; literals inside other
// responses are folded into their line as quoted strings, cut to the line
// limit. Every answer (the greeting, each command's, each line while idle)
// is held to the reader base's answer limits, with one expected line per
// message of the folder (and kMaxFolders more for LIST); past them the
// reader stops with "Stopped reading: the server's answer to <command>
// exceeds ..." on standard error and closes the connection. Lines cut at
// the line limit count as Connection::kLineSkipLimit bytes, the most they
// may have been. The UID and size tables hold at most kMaxTableEntries messages, the
// folder queue and store at most kMaxFolders names each.
// Each response waits at most replyWaits one-second waits for its first
// byte, every further read the connection's time-out (300 s). At most
// kMaxBannerLines firewall lines are skipped before the greeting, and at
// most kMaxReferrals referrals are followed. A quoted value (user, password,
// folder, pattern) or a text sent as it is (search, sort criteria, section)
// that holds CR, LF or NUL, or a command longer than the command buffer, is
// refused before anything is sent ("Refused: ..." in replyLine). The trace
// shows the LOGIN line with the password masked; server lines are traced in
// printable form.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/PointerQueue.h"
#include "base/SharedString.h"
#include "proto/BodyPart.h"
#include "proto/ImapSession.h"
#include "proto/OAuthLogin.h"
#include "proto/RemoteMailboxReader.h"
#include "read/ParserLimits.h"

namespace vandra {

class UntaggedLine;

class ImapReader : public RemoteMailboxReader, private ImapSession::Client, private OAuthLogin::Peer {
public:
    static constexpr int kLineLimit = 8191;
    static constexpr int kReplyBufferSize = 8192;
    static constexpr int kCommandBufferSize = 8192;
    // A literal inside another response is read through a piece of this size.
    static constexpr int kLiteralPiece = 4096;
    static constexpr int kMaxBannerLines = 100;
    static constexpr int kMaxReferrals = 3;
    static constexpr int kMaxTableEntries = 1 << 22;
    static constexpr int kMaxFolders = 65536;
    static constexpr long long kLiteralLimit = ParserLimits::kMaxMessageBytes;
    // A SORT or SEARCH result line holds at most this many bytes for each
    // message of the folder ("4294967295 "), beyond kLineLimit.
    static constexpr long long kResultBytesPerMessage = 11;

    ImapReader();
    ~ImapReader() override;

    Result closeSession() override;
    Result open(const SharedString& host, const SharedString& service) override;
    Result login(const SharedString& user, const SharedString& password) override;
    int messageCount() override;
    Result deleteMessage(int number) override;
    Result undeleteMessage(int number) override;
    Result closeFolder() override;
    Result fetchMessage(int number) override;
    Result sortMessages(const SharedString& criteria, const SharedString& search) override;
    long long messageSize(int number) override;
    int unseenCount() override;
    int recentCount() override;
    std::uint32_t uidValidity() override;
    std::uint32_t uidNext() override;
    std::uint32_t messageUid(int number) override;
    std::uint32_t resultUid(int number) override;
    std::uint32_t currentUid() override;
    SharedString flagsText() override;
    Result listFolders(const SharedString& pattern) override;
    Result createFolder(const SharedString& name) override;
    Result selectFolder(const SharedString& name) override;
    Result renameFolder(const SharedString& oldName, const SharedString& newName) override;
    Result copyMessage(int number, const SharedString& folder, int deleteAfterwards) override;
    Result moveMessage(int number, const SharedString& folder) override;
    Result deleteFolder(const SharedString& name) override;
    int nextFolderName(SharedString& name) override;
    // The folder the last LIST marked \Trash, or "" when none was.
    const SharedString& trashFolder() const { return trashFolder_; }
    int readReply() override;
    LineSource& messageSource() override;

    Result searchMessages(const SharedString& search);
    Result deleteByUid(std::uint32_t uid);
    // Marks the message with that UID read (\Seen) or unread.
    Result markSeenByUid(std::uint32_t uid, bool seen);
    Result undeleteByUid(std::uint32_t uid);
    Result fetchByUid(std::uint32_t uid);
    Result fetchSection(std::uint32_t uid, const SharedString& section,
                        const SharedString& encoding);
    Result fetchStructure(int number);
    Result fetchStructureByUid(std::uint32_t uid);
    long long messageSizeByUid(std::uint32_t uid);
    // Whether the message with that UID was flagged \Deleted when the folder
    // was selected or since (false for a UID not in the table).
    bool isDeletedUid(std::uint32_t uid) const;

    // One message of a header range, its header block parsed.
    struct RangeMessage {
        std::uint32_t number = 0;
        std::uint32_t uid = 0;
        std::optional<std::uint32_t> size;  // RFC822.SIZE when the answer carried it
    };
    // false: take no more messages.
    using RangeSink = std::function<bool(const RangeMessage&)>;
    int fetchHeaderRange(std::uint32_t firstUid, std::uint32_t lastUid, const RangeSink& take);
    // The same for the messages with these UIDs in one command ("UID FETCH
    // 17,5,9 (...)"), taken in the order the server answers them; an answer
    // for a UID outside the lowest..highest of them fails as above.
    int fetchHeaderSet(const std::vector<std::uint32_t>& uids, const RangeSink& take);
    // The most header blocks one fetch ahead asks for, and the most bytes
    // it keeps (a block beyond them is fetched on its own in its turn).
    static constexpr std::size_t kMaxHeadersAhead = 1024;
    static constexpr std::size_t kFirstHeadersAhead = 16;
    static constexpr std::size_t kMaxBytesAhead = 16 * 1024 * 1024;
    int startIdle();
    int waitIdle(int seconds);
    int endIdle();

    bool isLoggedIn() const { return loggedIn_; }
    bool isIdling() const { return idling_; }
    bool canSort() const { return sortCapable_; }
    bool canIdle() const { return idleCapable_; }
    std::uint32_t lastTag() const { return session_.tag(); }

    // SELECT's size table also asks for the FLAGS, for isDeletedUid.
    bool fetchFlags = false;
    // Largest literal a FETCH may announce.
    long long literalLimit = kLiteralLimit;
    // The OAuth mechanism asked for ("-sasl:"); none: as the server offers.
    OAuthMechanism::Kind sasl = OAuthMechanism::Kind::none;

    // Parts of the last fetchStructure, containers before their parts.
    PointerQueue<BodyPart> bodyParts;
    SharedString selectedFolder;
    SharedString userName;
    SharedString password;
    // The parenthesized BODYSTRUCTURE of the last structure fetch.
    SharedString structureText;

protected:
    // The service a referral without a port is followed to.
    virtual SharedString referralService() const;

private:
    enum class Decoding { none, base64, quotedPrintable };

    int runCommand(const Command& command) override;
    std::string_view lastLine() const override;
    int reopen(const SharedString& host, const SharedString& service) override;
    void report(std::string_view reason) override;
    void forgetCapabilities() override;
    int oauthLogin(OAuthMechanism::Kind kind, const SharedString& user, const SharedString& token);
    OAuthLogin::Answer exchange(const Command& line, bool first) override;
    int fetch(bool byUid, std::uint32_t id, const std::string& items, Decoding decoding,
              bool section);
    // Sends request (a FETCH of id) and reads the first line of its answer,
    // its literals folded in when fold is set: 1 with the UID and flags
    // taken when it is the answer asked for; else the command's failure,
    // its rest read so the next command starts in step.
    int fetchAnswer(const std::string& request, bool byUid, std::uint32_t id, bool fold);
    // The header block whose answer line is in line_ and the rest of that
    // answer: 1 with message filled, else the failure (the rest read).
    int takeRangeHeader(std::uint32_t firstUid, std::uint32_t lastUid, RangeMessage& message);
    // The answer to the range fetch of a UID set (its lowest and highest
    // UID and how many it holds), sent before.
    int readHeaderSet(std::uint32_t firstUid, std::uint32_t lastUid, std::uint64_t count,
                      const RangeSink& take);

    // A header block fetched ahead of its turn: its bytes as the server sent
    // them (none for NIL) and the message's flags.
    struct AheadHeader {
        bool nil = false;
        bool whole = false;  // bytes holds the whole block
        std::string bytes;
        SharedString flags;
    };
    // A header-only fetch of the message with that UID (number: by message
    // number) served from the headers fetched ahead, fetching the next ones
    // of the walk when this fetch follows the one before it: 1 when served,
    // 0 when the message must be fetched on its own, or the failure.
    int headerAhead(std::uint32_t uid, std::uint32_t number);
    // The UIDs from uid on (itself first, at most count) in the order the
    // messages are walked (the sort or search result, else the folder's
    // order); empty unless previous comes right before uid there. Notes
    // where the walk goes on.
    std::vector<std::uint32_t> walkFrom(std::uint32_t previous, std::uint32_t uid,
                                        std::size_t count);
    // Sends the fetch of the header blocks of uids (its answer is read later,
    // by readAhead); sendNextAhead sends it for the next stretch of the walk.
    int sendAhead(std::vector<std::uint32_t> uids);
    int sendNextAhead();
    // Reads the answer to the fetch ahead that was sent into the blocks kept.
    int readAhead();
    bool isPendingAhead(std::uint32_t uid) const;
    // Reads a literal of size bytes whole into kept, or drops it when it is
    // beyond room (kept stays empty): 1, or the failure (connection closed).
    int readLiteralInto(long long size, std::size_t room, std::string& kept);
    // Reads what a fetch ahead still has to read, and forgets every block.
    void forgetAhead();
    // The BODYSTRUCTURE of the answer line into bodyParts, then the tagged end.
    int takeStructure();

    // The Result of the operation under way from its integer result: the
    // step is the command sent last (or the one named before sending).
    Result finished(int got, Result::Commit point = Result::Commit::serverAccepted);
    int store(const std::string& command);
    int selectAndList(const SharedString& name);
    int move(int number, const SharedString& folder);
    int search(const SharedString& search);
    int endSession();
    // Sends the command (the next tag and text): 1, or the failure.
    int sendCommand(const Command& line);
    int sendCommand(std::string_view text);
    int command(const Command& line);
    int command(std::string_view text);
    // Quotes value into out; false (reason in replyLine) when it is refused.
    bool quoted(const SharedString& value, std::string& out);
    bool lineSafe(const SharedString& value);
    int startSecureSession(const SharedString& host);
    // The operations of the same names; their results stay integers.
    int idleStart();
    int idleWait(int seconds);
    int idleEnd();
    int headerRange(std::uint32_t firstUid, std::uint32_t lastUid, const RangeSink& take);
    int headerSet(const std::vector<std::uint32_t>& uids, const RangeSink& take);
    // CLOSE or LOGOUT at the end of the session: 1, or -1 with the step
    // named in replyLine.
    int endingStep(std::string_view name);

    // One line of at most kLineLimit bytes into line_ (the reader base's line
    // reader); the rest of a longer line is dropped (lineCut_, and tail_ holds
    // how it ended). The length, or a negative result.
    int readRawLine();
    // readRawLine, then the literals at the line's end folded in.
    int readFoldedLine(bool fold);
    int foldLiterals();
    // The size of the literal the current line ends with, or -1.
    long long announcedLiteral(std::size_t& brace) const;
    long long announcedLiteral() const {
        std::size_t brace = 0;
        return announcedLiteral(brace);
    }
    int readLiteral(long long size, std::string& kept);
    // Reads one line and applies it when it is untagged: 0, or negative.
    int readUntagged();
    void apply(const UntaggedLine& line);
    // Whether an untagged line read while a FETCH answer is awaited is
    // something else the server reports (applied, and the wait goes on).
    bool isOtherResponse(const UntaggedLine& line) const;
    int checkTagged();
    // Whether the first line of a FETCH answer is the one asked for; prints
    // the mismatch when it is not. checkUid off: the UID comes later.
    bool fetchAnswerFits(const UntaggedLine& answer, bool byUid, std::uint32_t id,
                         bool checkUid = true);
    // After a FETCH answer that is not taken: its rest and the tagged line.
    int drainFetch();
    // Starts the count of an answer's lines and bytes (the limits of the
    // reader base) for the command or step named.
    void beginAnswer(std::string_view step, long long expectedLines);
    // Counts bytes (and a line): 0, or the reader base's failure once past a limit.
    int countAnswer(long long bytes, bool newLine);
    void expunge(std::uint32_t number);

    // The longest SORT or SEARCH result line the folder can need.
    long long resultLineBound() const;
    // The UID's place in the UID table, or its size when it is not there.
    std::size_t indexOfUid(std::uint32_t uid) const;
    void resetTables();
    void resizeTables(std::uint32_t count);

    PointerQueue<SharedString> folderQueue_;
    PointerQueue<SharedString> folderStore_;
    SharedString trashFolder_;

    // Header blocks fetched ahead, by UID, for the window being shown and
    // the one before it, and the UIDs those fetches asked for (one missing
    // from their answer is fetched on its own); the UIDs of the fetch ahead
    // sent and not read yet (it is read while the window before is shown:
    // any other command reads it first).
    std::unordered_map<std::uint32_t, AheadHeader> ahead_;
    std::unordered_set<std::uint32_t> askedAhead_;
    std::vector<std::uint32_t> shownWindow_;
    std::vector<std::uint32_t> olderWindow_;
    std::vector<std::uint32_t> pendingWindow_;
    bool readingAhead_ = false;
    // The UID of the last header-only fetch; where the walk goes on (in the
    // sort or search result, or the folder's order), and how many headers
    // the next fetch ahead asks for.
    std::uint32_t lastHeaderUid_ = 0;
    bool walkInResults_ = false;
    std::size_t walkNext_ = 0;
    std::size_t headersAhead_ = kFirstHeadersAhead;
    std::size_t bytesAhead_ = 0;
    // While a fetch ahead reads its answer: where the block goes.
    AheadHeader* capture_ = nullptr;
    // While a block fetched ahead is parsed: the parser's source.
    LineSource* aheadSource_ = nullptr;

    std::vector<std::uint32_t> sizes_;
    std::vector<std::uint32_t> uids_;
    std::vector<std::uint32_t> results_;
    std::vector<bool> deleted_;
    bool haveResults_ = false;
    std::uint32_t existsCount_ = 0;

    std::uint32_t uidValidity_ = 0;
    std::uint32_t currentUid_ = 0;
    std::uint32_t uidNext_ = 0;
    std::uint32_t recent_ = 0;
    std::uint32_t unseen_ = 0;
    SharedString flags_;

    bool loggedIn_ = false;
    bool sortCapable_ = false;
    bool idleCapable_ = false;
    bool moveCapable_ = false;
    bool uidPlusCapable_ = false;
    // The login mechanisms the server announced.
    OAuthMechanism::Offer saslOffer_;
    bool idling_ = false;
    // The tags and the rules shared with the appender.
    ImapSession session_;

    std::string line_;
    // The last bytes of the current line as received (also when it was cut).
    std::string tail_;
    bool lineCut_ = false;
    // While a SORT or SEARCH is answered: the longest line read whole (0: kLineLimit).
    long long resultLineLimit_ = 0;

    // The answer being read: what it answers, and how much of it came.
    std::string step_;
    long long answerLines_ = 0;
    long long answerBytes_ = 0;
    long long lineLimit_ = 0;
    long long byteLimit_ = 0;
};

}  // namespace vandra
