/*
 * Checks a string whose copies share one counted body until one of them is changed. The tests
 * follow that sharing through useCount() and sharesBodyWith(), and check that a change to one
 * holder never shows in another. The rest covers building, cutting, padding, replacing, splitting
 * paths and stream input and output, with the stress on empty, null and out-of-range arguments.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/SharedString.h"

namespace vandra {
namespace {

TEST(SharedStringTest, EmptyFormsAreAllTheSame) {
    const SharedString none;
    // The cast selects the constructor that takes a C string, with a null pointer as its argument.
    const SharedString fromNull(static_cast<const char*>(nullptr));
    const SharedString fromEmpty("");
    const SharedString fromNoBytes("abc", 0);
    for (const SharedString* s : {&none, &fromNull, &fromEmpty, &fromNoBytes}) {
        EXPECT_EQ(s->length(), 0);
        EXPECT_TRUE(s->empty());
        ASSERT_NE(s->text(), nullptr);
        EXPECT_STREQ(s->text(), "");
        // A count of 0 shows that empty strings hold no counted body, yet text() must still return
        // a readable empty string.
        EXPECT_EQ(s->useCount(), 0);
    }
}

TEST(SharedStringTest, BytesWithNulKeepTheirLengthAndAreWrittenWhole) {
    const char bytes[] = {'a', 'b', '\0', 'c', 'd'};
    const SharedString s(bytes, 5);
    EXPECT_EQ(s.length(), 5);
    // The terminator comes on top of the five bytes, so text() can serve as a C string even though
    // a NUL lies inside.
    EXPECT_EQ(s.text()[5], '\0');
    std::ostringstream out;
    out << s;
    EXPECT_EQ(out.str(), std::string(bytes, 5));

    // A NUL character is a string of length 1, not an empty one.
    const SharedString single('\0');
    EXPECT_EQ(single.length(), 1);
}

TEST(SharedStringTest, SubstringClampsStartAndCount) {
    const SharedString s("hello");
    struct Case {
        int start, count;
        const char* want;
    };
    // A negative start becomes 0 and leaves the count alone, so (-3, 2) gives "he" and not an
    // empty string. A count past the end stops there, and a negative count gives nothing.
    for (const Case& c : {Case{0, 5, "hello"}, Case{1, 3, "ell"}, Case{3, 100, "lo"},
                          Case{5, 1, ""}, Case{9, 2, ""}, Case{-3, 2, "he"}, Case{2, -1, ""}}) {
        EXPECT_EQ(SharedString(s, c.start, c.count), c.want) << c.start << "," << c.count;
    }
    EXPECT_EQ(SharedString(SharedString(), 0, 3).length(), 0);
}

TEST(SharedStringTest, CopiesShareAndChangesNeverReachOtherHolders) {
    SharedString a("base");
    SharedString b = a;
    EXPECT_TRUE(a.sharesBodyWith(b));
    EXPECT_EQ(a.useCount(), 2);

    // Appending gives b a body of its own first, which is why a's count falls back to 1.
    b += "-more";
    EXPECT_EQ(a, "base");
    EXPECT_EQ(b, "base-more");
    EXPECT_FALSE(a.sharesBodyWith(b));
    EXPECT_EQ(a.useCount(), 1);

    SharedString c = a;
    c = "other";
    EXPECT_EQ(a, "base");

    SharedString d = a;
    d.padRight(6, '.');
    EXPECT_EQ(a, "base");
    EXPECT_EQ(d, "base..");
}

TEST(SharedStringTest, SelfAssignmentLeavesTheStringAlone) {
    SharedString s("same");
    SharedString& alias = s;
    // With a single holder, letting go of the old body before taking the new one would destroy the
    // text being assigned. The alias keeps the self-assignment from being obvious to the compiler.
    s = alias;
    EXPECT_EQ(s, "same");
    EXPECT_EQ(s.useCount(), 1);
}

TEST(SharedStringTest, LowerCasingOneOfTwoSharersLeavesTheOtherUnchanged) {
    SharedString a("MiXeD 1!");
    SharedString b = a;
    b.toLower();
    EXPECT_EQ(a, "MiXeD 1!");
    EXPECT_EQ(b, "mixed 1!");

    // A sole holder has nobody to protect, and an empty string has no body to change; both cases
    // must work as well as the shared one.
    SharedString alone("ABC");
    alone.toLower();
    EXPECT_EQ(alone, "abc");

    SharedString empty;
    empty.toLower();
    EXPECT_TRUE(empty.empty());
}

TEST(SharedStringTest, AppendAndConcatenation) {
    SharedString s;
    s += 'x';
    s += "yz";
    s += SharedString("!");
    s += static_cast<const char*>(nullptr);
    EXPECT_EQ(s, "xyz!");

    const SharedString left("ab");
    EXPECT_EQ(left + 'c', "abc");
    EXPECT_EQ(left + "cd", "abcd");
    EXPECT_EQ(left + left, "abab");
    // With the literal on the left, the operator cannot be a member of SharedString.
    EXPECT_EQ("<" + left, "<ab");
    EXPECT_EQ(left, "ab");

    // Counting up to the first NUL would give 1+1 = 2, so 6 proves that the stored lengths are
    // used.
    const char withNul[] = {'a', '\0', 'b'};
    const SharedString joined = SharedString(withNul, 3) + SharedString(withNul, 3);
    EXPECT_EQ(joined.length(), 6);
}

TEST(SharedStringTest, PadRightAndTrimRight) {
    struct Case {
        const char* in;
        int width;
        const char* want;
    };
    // The width is a minimum: "abcd" with width 2 is not shortened.
    for (const Case& c : {Case{"ab", 5, "ab   "}, Case{"abc", 3, "abc"}, Case{"abcd", 2, "abcd"},
                          Case{"", 2, "  "}, Case{"", 0, ""}}) {
        SharedString s(c.in);
        EXPECT_EQ(s.padRight(c.width, ' '), c.want) << c.in << "/" << c.width;
    }

    struct Trim {
        const char* in;
        const char* want;
    };
    // The whole run at the end goes, up to the first other character, so "/a/" keeps its leading
    // slash.
    for (const Trim& c : {Trim{"path///", "path"}, Trim{"///", ""}, Trim{"a/b", "a/b"},
                          Trim{"", ""}, Trim{"/a/", "/a"}}) {
        SharedString s(c.in);
        EXPECT_EQ(s.trimRight('/'), c.want) << c.in;
    }
}

TEST(SharedStringTest, ReplaceCharacterAndReplaceAll) {
    const SharedString s("a.b.c");
    EXPECT_EQ(s.replaced('.', '/'), "a/b/c");
    EXPECT_EQ(s, "a.b.c");

    struct Case {
        const char* in;
        const char* from;
        const char* to;
        const char* want;
    };
    // Matches are taken from the left without overlap: in "aaa" the first two letters become "b"
    // and the third stays, giving "ba". An empty or null search text changes nothing, nor does a
    // null replacement, whereas an empty replacement deletes the matches.
    for (const Case& c : {
             Case{"aaa", "aa", "b", "ba"},
             Case{"aaaa", "aa", "b", "bb"},
             Case{"xaxbx", "x", "", "ab"},
             Case{"abc", "", "z", "abc"},
             Case{"abc", nullptr, "z", "abc"},
             Case{"abc", "b", nullptr, "abc"},
             Case{"", "a", "b", ""},
             Case{"abab", "ab", "abab", "abababab"},  // replaced text is not scanned again
             Case{"a\r\nb\r\n", "\r\n", "\n", "a\nb\n"},
             Case{"abc", "abcd", "x", "abc"},
         }) {
        EXPECT_EQ(SharedString(c.in).replacedAll(c.from, c.to), c.want)
            << c.in << " " << (c.from ? c.from : "(null)");
    }
}

TEST(SharedStringTest, DirectoryAndFileNameParts) {
    struct Case {
        const char* path;
        const char* directory;
        const char* file;
    };
    // The split is at the last '/', which belongs to neither part. "/root" and "root" would
    // therefore both give an empty directory.
    for (const Case& c : {Case{"a/b/c.txt", "a/b", "c.txt"}, Case{"c.txt", "", "c.txt"},
                          Case{"dir/", "dir", ""}, Case{"/root", "", "root"}, Case{"", "", ""}}) {
        const SharedString s(c.path);
        EXPECT_EQ(s.directoryPart(), c.directory) << c.path;
        EXPECT_EQ(s.fileNamePart(), c.file) << c.path;
    }
}

TEST(SharedStringTest, ReadsOneWordAtATime) {
    // The newline after "second" ends that word before the end of input, so the stream is still
    // good. The third read finds only white space and fails.
    std::istringstream in("  first\tsecond\n");
    SharedString word;
    in >> word;
    EXPECT_EQ(word, "first");
    in >> word;
    EXPECT_EQ(word, "second");
    EXPECT_FALSE(in.fail());
    in >> word;
    EXPECT_TRUE(in.fail());
    EXPECT_TRUE(in.eof());

    const std::string longWord(1000, 'w');  // past several growth steps of a word buffer
    std::istringstream longIn(longWord);
    longIn >> word;
    EXPECT_EQ(word.length(), 1000);
    // Here the word itself runs into the end of input, which sets eof but is no failure, since
    // characters were read.
    EXPECT_TRUE(longIn.eof());
    EXPECT_FALSE(longIn.fail());
}

}  // namespace
}  // namespace vandra
