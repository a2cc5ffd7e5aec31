// The IMAP list page against a scripted server: its rows come from one header
// fetch of the page's UID range, and they are what fetching the messages one
// by one gives.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "CgiFixture.h"
#include "support/ContainsAll.h"
#include "support/ScriptedPeer.h"
#include "webmail/WebMailAccess.h"
#include "webmail/WebMailDriver.h"

namespace vandra::test {
namespace {

// An IMAP literal is the byte count in braces, CRLF, then exactly that many bytes, so "ab" becomes
// {2}, CRLF, ab. A wrong count would put the reader past or short of the closing parenthesis.
std::string literal(const std::string& text) {
    return "{" + std::to_string(text.size()) + "}\r\n" + text;
}

std::string header(int uid) {
    // 13 has attachments; 11 is not read yet.
    return "Subject: Message " + std::to_string(uid) + " <b>\r\nFrom: Ann <ann@x.test>\r\n" +
           "To: bob@x.test\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n" +
           (uid == 13 ? "Content-Type: multipart/mixed; boundary=\"b\"\r\n" : "") + "\r\n";
}

// The answer for message number (UID number + 10); deleted marks message 2.
std::string answer(int number) {
    const int uid = number + 10;
    return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" +
           (number == 2 ? "\\Seen \\Deleted" : number == 1 ? "" : "\\Seen") + ") RFC822.SIZE " +
           std::to_string(uid * 10) + " BODY[HEADER] " + literal(header(uid)) + ")\r\n";
}

// Tag 6 follows the five commands scripted in selectThree(). PEEK keeps the server from marking
// the messages as seen.
constexpr const char* kRange = "6 UID FETCH 11:13 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])";

class ListPageTest : public CgiFixture {
protected:
    // Greeting to the size table of INBOX with three messages (UIDs 11, 12
    // and lastUid).
    ScriptedPeer& selectThree(int lastUid = 13, const std::string& capabilities = "SORT") {
        peer.emplace();
        return peer->send("* OK IMAP4rev1 ready\r\n")
            .expectLine("1 CAPABILITY")
            .send("* CAPABILITY IMAP4rev1 " + capabilities + "\r\n1 OK Capability completed\r\n")
            .expectLine("2 LOGIN \"alice\" \"secret\"")
            .send("2 OK Logged in\r\n")
            .expectLine("3 LIST \"\" \"*\"")
            .send("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Archive\r\n" + moreFolders +
                  "3 OK List completed\r\n")
            .expectLine("4 SELECT \"INBOX\"")
            .send("* 3 EXISTS\r\n4 OK [READ-WRITE] Select completed\r\n")
            .expectLine("5 FETCH 1:3 (UID RFC822.SIZE)")
            .send(
                "* 1 FETCH (UID 11 RFC822.SIZE 110)\r\n* 2 FETCH (UID 12 RFC822.SIZE 120)\r\n"
                "* 3 FETCH (UID " +
                std::to_string(lastUid) + " RFC822.SIZE 130)\r\n5 OK Fetch completed\r\n");
    }
    void logOut(int tag) {
        const std::string t = std::to_string(tag);
        peer->expectLine(t + " LOGOUT").send("* BYE\r\n" + t + " OK Logout completed\r\n");
    }

    // The list page (words as the web server passes them), the time of day
    // taken out.
    std::string page(const std::string& extra = "") {
        peer->start();
        settings.reset();
        WebMailSession::current().release();
        EXPECT_EQ(decode({"-cgi:-host:127.0.0.1&-imap&-user:alice&-pass:secret&-html&-br" + extra}),
                  1);
        settings.imapPort = std::to_string(peer->port());
        settings.showSize = 1;
        settings.domain = "x.test";
        settings.pageSize = pageSize;
        if (!siteSort.empty()) settings.sort = siteSort;
        if (!action.empty()) {
            // The list's own form, posted with the user's token.
            environment({{"REQUEST_METHOD", "POST"}});
            WebMailSession& session = WebMailSession::current();
            session.listAction = action;
            session.checkedIds = checked;
            session.moveTarget = target;
            session.formToken = WebMailAccess::token(settings, session);
        }
        std::string text = runDriver();
        EXPECT_TRUE(peer->join());
        const std::string cell = "<p class=time>";
        const std::size_t at = text.find(cell);
        if (at != std::string::npos) text.erase(at + cell.size(), 24);
        return text;
    }

    std::optional<ScriptedPeer> peer;
    int pageSize = 50;
    SharedString siteSort;  // the site file's SORT
    std::string moreFolders;  // LIST lines after INBOX and Archive
    std::string action;
    std::vector<std::string> checked;
    SharedString target;
};

TEST_F(ListPageTest, RowsFromOneRangeFetchAreTheRowsOfSingleFetches) {
    selectThree()
        .expectLine(kRange)
        .send(answer(1) + "* 3 FETCH (FLAGS (\\Seen))\r\n")
        .sleep(std::chrono::milliseconds(20))
        .send(answer(2) + answer(3) + "6 OK Fetch completed\r\n");
    logOut(7);
    const std::string ranged = page();
    EXPECT_EQ(code, 0) << driverErrors;
    // Newest first, each message one line: its box names its UID.
    const std::size_t row13 = ranged.find("name=vandra_check value=\"13\"");
    const std::size_t row12 = ranged.find("name=vandra_check value=\"12\"");
    const std::size_t row11 = ranged.find("name=vandra_check value=\"11\"");
    ASSERT_NE(row11, std::string::npos) << ranged;
    EXPECT_LT(row13, row12);
    EXPECT_LT(row12, row11);
    EXPECT_TRUE(containsAll(
        ranged,
        {">Message 11 &lt;b&gt;</a></td>", "<tr class=deleted>",
         "<tr class=unread><td><input type=checkbox name=vandra_check value=\"11\"",
         "130 B</td><td class=mark><span title=\"Attachment\">", "110 B</td><td class=mark></td>",
         "<strike>Message 12 &lt;b&gt;</strike>", "&-msguid:13&-msg:3&-html&-extract\"",
         "<td class=size>130 B</td>", "Messages 1 to 3 of 3"}));

    // The same page from a sort: one fetch of its UIDs, answered in the
    // server's order, the rows in the sort's.
    selectThree()
        .expectLine("6 UID SORT (REVERSE ARRIVAL) US-ASCII ALL")
        .send("* SORT 13 12 11\r\n6 OK Sort completed\r\n")
        .expectLine("7 UID FETCH 13,12,11 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])")
        .send(answer(1) + answer(2) + answer(3) + "7 OK Fetch completed\r\n");
    logOut(8);
    siteSort = "REVERSE ARRIVAL";
    const std::string single = page();
    siteSort = SharedString();
    EXPECT_EQ(code, 0) << driverErrors;
    // The links name a sorted row by its place in the result; its UID names
    // the message in both.
    const auto withoutNumbers = [](std::string text) {
        for (std::size_t at; (at = text.find("&-msg:")) != std::string::npos;) {
            text.erase(at, text.find('&', at + 1) - at);
        }
        return text;
    };
    EXPECT_EQ(withoutNumbers(ranged), withoutNumbers(single));
}

TEST_F(ListPageTest, PagesOfTheFolderNewestFirst) {
    pageSize = 2;
    selectThree()
        .expectLine("6 UID FETCH 12:13 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])")
        .send(answer(2) + answer(3) + "6 OK Fetch completed\r\n");
    logOut(7);
    const std::string first = page();
    EXPECT_EQ(code, 0) << driverErrors;
    EXPECT_TRUE(has(first, "<p>Messages 1 to 2 of 3</p><span>First</span> <span>Previous</span> "
                           "<a href=\"/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-page:2"
                           "&-html&-br\" rel=next>Next</a> "))
        << first;
    EXPECT_TRUE(has(first, "-page:2&-html&-br\">Last</a>"));
    EXPECT_LT(first.find("value=\"13\""), first.find("value=\"12\""));
    EXPECT_FALSE(has(first, "value=\"11\""));

    // The last page, also for a page beyond it; its links and forms keep it.
    for (const char* asked : {"&-page:2", "&-page:9"}) {
        selectThree()
            .expectLine("6 UID FETCH 11:11 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])")
            .send(answer(1) + "6 OK Fetch completed\r\n");
        logOut(7);
        const std::string last = page(asked);
        EXPECT_EQ(code, 0) << driverErrors;
        EXPECT_TRUE(has(last, "<p>Messages 3 to 3 of 3</p><a href=\"/cgi-bin/vandra?-cgi:-config"
                              "&-imap&-mbox:INBOX&-html&-br\">First</a> <a href=\"/cgi-bin/vandra"
                              "?-cgi:-config&-imap&-mbox:INBOX&-html&-br\" rel=prev>Previous</a> "
                              "<span>Next</span> <span>Last</span>"))
            << last;
        EXPECT_TRUE(
            containsAll(last, {"value=\"11\"",
                               "action=\"/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-page:2"
                               "&-post&-br&-html\">",
                               "&-page:2&-msguid:11&-msg:1&-html&-extract\""}));
    }

    // A page size of 0: all on one page, without page links.
    pageSize = 0;
    selectThree().expectLine(kRange).send(answer(1) + answer(2) + answer(3) +
                                          "6 OK Fetch completed\r\n");
    logOut(7);
    const std::string all = page("&-page:2");
    EXPECT_TRUE(has(all, "<p>Messages 1 to 3 of 3</p></nav>"));
}

TEST_F(ListPageTest, SortAndSearchFormsReachTheServerAsQuotedWords) {
    // Sorted by sender, searched for a"b: one SORT, then the rows in its order.
    const std::string find = "OR OR SUBJECT \"a\\\"b\" FROM \"a\\\"b\" BODY \"a\\\"b\"";
    selectThree()
        .expectLine("6 UID SORT (FROM) US-ASCII " + find)
        .send("* SORT 13 11\r\n6 OK Sort completed\r\n")
        .expectLine("7 UID FETCH 13,11 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])")
        .send(answer(1) + answer(3) + "7 OK Fetch completed\r\n");
    logOut(8);
    const std::string sorted = page("&-order:from_up&-find:a%22b");
    EXPECT_EQ(code, 0) << driverErrors;
    EXPECT_LT(sorted.find("value=\"13\""), sorted.find("value=\"11\""));
    EXPECT_TRUE(containsAll(
        sorted,
        {"Messages 1 to 2 of 2 matching &ldquo;a&quot;b&rdquo;", "<option value=from selected>",
         "<option value=up selected>", "value=\"a&quot;b\"> <label for=vandra_in>",
         // Every link and form keeps the order and the words.
         "&-order:from_up&-find:a%2522b&-msguid:13&-msg:1&-html&-extract\""}));

    // Without SORT the words are searched alone, newest first; words beyond
    // ASCII name their charset.
    selectThree(13, "")
        .expectLine("6 UID SEARCH CHARSET UTF-8 OR OR SUBJECT \"Gr\xc3\xbc\xc3\x9f" "e\" FROM "
                    "\"Gr\xc3\xbc\xc3\x9f" "e\" BODY \"Gr\xc3\xbc\xc3\x9f" "e\"")
        .send("* SEARCH 11 13\r\n6 OK Search completed\r\n")
        .expectLine("7 UID FETCH 13,11 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])")
        .send(answer(1) + answer(3) + "7 OK Fetch completed\r\n");
    logOut(8);
    page("&-order:size_down&-find:Gr%C3%BC%C3%9Fe");
    EXPECT_EQ(code, 0) << driverErrors;

    // The raw sort and search options of a request are read as the forms'
    // order and words: a literal in them stays a quoted word, and sort words
    // beyond the fixed orders give the default order.
    selectThree()
        .expectLine("6 UID SORT (REVERSE DATE) US-ASCII OR OR SUBJECT \"ALL {5}\" FROM "
                    "\"ALL {5}\" BODY \"ALL {5}\"")
        .send("* SORT 13\r\n6 OK Sort completed\r\n")
        .expectLine("7 UID FETCH 13 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])")
        .send(answer(3) + "7 OK Fetch completed\r\n");
    logOut(8);
    page("&-sort:REVERSE+DATE&-search:ALL+{5}");
    EXPECT_EQ(code, 0) << driverErrors;
    selectThree().expectLine(kRange).send(answer(1) + answer(2) + answer(3) +
                                          "6 OK Fetch completed\r\n");
    logOut(7);
    page("&-sort:SUBJECT+{9}");
    EXPECT_EQ(code, 0) << driverErrors;

    // A set fetch answered with a message it did not ask for: no row shows
    // under another's place, and the page says it failed.
    selectThree()
        .expectLine("6 UID SORT (FROM) US-ASCII ALL")
        .send("* SORT 13 11\r\n6 OK Sort completed\r\n")
        .expectLine("7 UID FETCH 13,11 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])")
        .send(answer(2) + answer(1) + answer(3) + "7 OK Fetch completed\r\n");
    logOut(8);
    const std::string stranger = page("&-order:from_up");
    EXPECT_NE(code, 0);
    EXPECT_FALSE(has(stranger, "value=\"12\"")) << stranger;
    EXPECT_TRUE(has(stranger, "Could not retrieve message (1/13)")) << stranger;

    // An order without SORT and without words: the folder's order.
    selectThree(13, "")
        .expectLine(kRange)
        .send(answer(1) + answer(2) + answer(3) + "6 OK Fetch completed\r\n");
    logOut(7);
    const std::string plain = page("&-order:size_up");
    EXPECT_EQ(code, 0) << driverErrors;
    EXPECT_LT(plain.find("value=\"11\""), plain.find("value=\"13\""));
}

TEST_F(ListPageTest, TheListsActionsOnItsCheckedMessages) {
    struct Case {
        const char* action;
        std::vector<std::string> commands;  // "" ends the commands of the action
        const char* folders = "";
    };
    const Case cases[] = {
        {"read", {"UID STORE 13 +FLAGS (\\Seen)", "UID STORE 11 +FLAGS (\\Seen)"}},
        {"unread", {"UID STORE 13 -FLAGS (\\Seen)", "UID STORE 11 -FLAGS (\\Seen)"}},
        {"delete", {"UID STORE 13 +FLAGS (\\Deleted)", "UID STORE 11 +FLAGS (\\Deleted)"}},
        {"undelete", {"UID STORE 13 -FLAGS (\\Deleted)", "UID STORE 11 -FLAGS (\\Deleted)"}},
        // Each move takes its message out: the next one is found by its UID.
        {"move", {"MOVE 3 \"Archive\"", "MOVE 1 \"Archive\""}},
        // Where the server marks a Trash folder, a deletion moves there.
        {"delete", {"MOVE 3 \"Bin\"", "MOVE 1 \"Bin\""}, "* LIST (\\Trash) \"/\" Bin\r\n"},
        // Not an action of the list: nothing is done.
        {"purge", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        action = c.action;
        // 99 is gone since the page was made: skipped.
        checked = {"13", "99", "11", "x"};
        target = "Archive";
        moreFolders = c.folders;
        selectThree(13, "SORT MOVE");
        int tag = 6;
        for (const std::string& command : c.commands) {
            const std::string t = std::to_string(tag++);
            const std::string expunged = command.rfind("MOVE ", 0) == 0
                                             ? (tag == 7 ? "* 3 EXPUNGE\r\n" : "* 1 EXPUNGE\r\n")
                                             : "";
            peer->expectLine(t + " " + command).send(expunged + t + " OK done\r\n");
        }
        logOut(tag);
        const std::string step = page("&-page:2&-order:size_up&-post");
        EXPECT_EQ(code, 0) << driverErrors;
        // S: 303 to the page and order the form was on.
        EXPECT_EQ(step.rfind("Status: 303 See Other\r\nLocation: /cgi-bin/vandra?-cgi:-config"
                             "&-imap&-mbox:INBOX&-page:2&-order:size_up&-html&-br\r\n\r\n",
                             0),
                  0u)
            << step;
    }
    action.clear();
    moreFolders.clear();
}

TEST_F(ListPageTest, AnswerBeyondThePageInAGapOfTheRangeIsReadPast) {
    // UIDs 11, 12 and 15: the range 11:15 could hold two more.
    const std::string third =
        "* 3 FETCH (UID 15 FLAGS () RFC822.SIZE 130 BODY[HEADER] " + literal(header(15)) + ")\r\n";
    selectThree(15)
        .expectLine("6 UID FETCH 11:15 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])")
        .send(answer(1) + answer(2) + third + third + "6 OK Fetch completed\r\n");
    logOut(7);
    const std::string list = page();
    EXPECT_EQ(code, 0) << driverErrors;
    EXPECT_TRUE(has(list, "value=\"15\" aria-label=\"Select: Message 15 "));
    EXPECT_EQ(list.find("value=\"15\""), list.rfind("value=\"15\"")) << list;
}

// A message that the answer lacks, or an answer that ends early, ends the
// page with the message's line after the rows before it: no row shows
// another message under its number.
struct Gap {
    const char* name;
    std::string answer;  // the peer closes when it holds no tagged line
    int shownRows;
    const char* failure;
};

class ListPageGapTest : public ListPageTest, public ::testing::WithParamInterface<Gap> {};

TEST_P(ListPageGapTest, EndsThePageWithTheMissingMessage) {
    const Gap& gap = GetParam();
    selectThree().expectLine(kRange).send(gap.answer);
    const bool tagged = gap.answer.find("6 OK") != std::string::npos;
    if (tagged) {
        logOut(7);
    } else {
        peer->close();
    }
    const std::string list = page();
    EXPECT_EQ(code, 1);
    EXPECT_NE(driverErrors.find(gap.failure), std::string::npos) << driverErrors;
    const std::string line = std::string("<p class=failure><b>") + gap.failure + "</b></p>\n";
    const std::size_t failureAt = list.find(line);
    ASSERT_NE(failureAt, std::string::npos) << list;
    for (int number = 1; number <= 3; ++number) {
        const std::size_t row =
            list.find("name=vandra_check value=\"" + std::to_string(number + 10) + "\"");
        const std::size_t subject = list.find("Message " + std::to_string(number + 10) + " ");
        if (number <= gap.shownRows) {
            EXPECT_LT(row, failureAt);
            EXPECT_LT(subject, row + 200) << "row " << number << " shows another message";
        } else {
            EXPECT_EQ(row, std::string::npos) << list;
        }
    }
    EXPECT_TRUE(has(list, "</body></html>\n"));
}

// The pair in each failure text is message number and UID, so (2/12) is message 2. In OutOfOrder
// the first answer is not message 1, so no row is shown. The cut at 90 leaves 13 bytes of the
// 105-byte header, because the answer's opening up to and including the CRLF after {105} takes 77.
INSTANTIATE_TEST_SUITE_P(
    Answers, ListPageGapTest,
    ::testing::Values(Gap{"MissingInTheMiddle", answer(1) + answer(3) + "6 OK Fetch completed\r\n",
                          1, "Could not retrieve message (2/12), error= -1"},
                      Gap{"MissingAtTheEnd", answer(1) + answer(2) + "6 OK Fetch completed\r\n", 2,
                          "Could not retrieve message (3/13), error= -1"},
                      Gap{"OutOfOrder",
                          answer(2) + answer(1) + answer(3) + "6 OK Fetch completed\r\n", 0,
                          "Could not retrieve message (1/11), error= -1"},
                      Gap{"StopsInsideAHeader", answer(1) + answer(2).substr(0, 90), 1,
                          "Could not retrieve message (2/12), error= -1"},
                      Gap{"StopsBetweenAnswers", answer(1) + answer(2), 2,
                          "Could not retrieve message (3/13), error= -1"}),
    [](const ::testing::TestParamInfo<Gap>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vandra::test
