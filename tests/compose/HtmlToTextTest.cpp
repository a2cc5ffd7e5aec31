/*
 * Checks the conversion of HTML to plain text, from small documents to input that is cut off or
 * overlong. The helper text passes a string with its length and returns the result as a string.
 * Bold text and headings come out in capitals, block tags turn into line ends, and tags or
 * entities that are unknown disappear. Malformed input must still give a result.
 */
#include <gtest/gtest.h>

#include <string>

#include "compose/HtmlToText.h"

namespace vandra {
namespace {

std::string text(const std::string& html) {
    return htmlToText(html.data(), static_cast<int>(html.size())).str();
}

// A rule is 72 dashes on a line of their own, with the CR LF before them included.
const std::string kRule = "\r\n" + std::string(72, '-') + "\r\n";

TEST(HtmlToText, Documents) {
    const struct {
        const char* name;
        std::string html;
        std::string text;
    } cases[] = {
        {"paragraph and break", "<p>Hello<br>World</p>", "\r\n\r\nHello\r\nWorld\r\n\r\n"},
        {"no blank after a break", "<p>\n  Hello<br />\n World</p>",
         "\r\n\r\nHello\r\nWorld\r\n\r\n"},
        {"bold and heading in capitals", "<b>Note</b>: see <h2>Title</h2>",
         "NOTE: see \r\nTITLE\r\n\r\n"},
        {"list items", "<ul><li>one<li>two</ul>", "\r\n  * one\r\n  * two"},
        {"title and head left out", "<html><head><title>T</title></head><body>Text</body></html>",
         "Text\r\n\r\n"},
        {"body tag with attributes drops what came before", "junk <BODY bgcolor=\"#ffffff\">x",
         "x"},
        {"entities", "a &lt; b &gt; c &amp; d", "a < b > c & d"},
        {"more entities, any case", "&quot;&#39;&nbsp;&copy;&reg;&AMP;&unknown;.", "\"' (C)(R)&."},
        {"entity without semicolon swallows text", "AT&T rocks", "AT"},
        {"swallowed up to the next semicolon", "AT&T rocks; really", "AT really"},
        {"quoted > inside a link", "<a href=\"x>y\">link</a> after", "link after"},
        {"single quotes hold double quotes", "<a title='say \"hi\" > x'>q</a>", "q"},
        {"preformatted keeps white space", "<pre>a  b\n c</pre>  x   y", "a  b\n c\r\n\r\nx y"},
        {"white space runs collapse", "a \t\n\n  b", "a b"},
        {"carriage returns are ignored", "a\r\nb\rc", "a bc"},
        {"rule", "a<hr>b", "a" + kRule + "b"},
        {"table rows", "<tr><td>1</td><td>2</td></tr>", "\r\n\r\n12"},
        {"divisions", "<div class=x>a</div>b", "\r\n\r\na\r\n\r\nb"},
        {"blockquote is not bold but its end ends bold", "<b>x<blockquote>y</blockquote>z", "XYz"},
        {"tag names in any case", "<B>x</B><BR>y", "X\r\ny"},
        {"br with slash and no blank is another tag", "a<br/>b", "ab"},
        {"unknown tags write nothing", "<span>a</span><img src=x.png>", "a"},
        {"heading needs a digit", "<head>x</head>", "x\r\n\r\n"},
        {"8-bit text is kept", "<b>\xe9t\xe9</b>", "\xe9T\xe9"},
        {"unclosed tag at the end", "text<b", "text"},
        {"unclosed entity at the end", "x &amp", "x "},
        {"unclosed quote at the end", "a<a href=\"x>y", "a"},
    };
    // An '&' opens an entity that runs to the next semicolon, whatever lies between. In "AT&T
    // rocks; really" the name is therefore "T rocks", which is unknown and dropped, leaving "AT
    // really"; with no semicolon the rest of the text is lost.
    for (const auto& c : cases) {
        EXPECT_EQ(text(c.html), c.text) << c.name;
    }
}

TEST(HtmlToText, OverlongTagsAreCutNotLost) {
    // The start of the tag still decides what it is.
    EXPECT_EQ(text("<br " + std::string(20000, 'x') + ">z"), "\r\nz");
    // The long name must not be taken for the bold tag just because it starts with 'b'; if it
    // were, the letter after it would come out as "Z".
    EXPECT_EQ(text("<" + std::string(20000, 'b') + ">z"), "z");
    // The long entity is unknown and writes nothing, but its end is still found, so the 'b' after
    // the semicolon is kept.
    EXPECT_EQ(text("a&" + std::string(20000, 'x') + ";b"), "ab");
}

TEST(HtmlToText, InputNeedNotBeTerminated) {
    const char html[] = {'<', 'b', '>', 'o', 'k', '<', '/', 'b', '>', 'X'};
    // The array has no NUL at its end and the length stops one byte short of it, so reading past
    // the length would let the 'X' into the result.
    EXPECT_EQ(htmlToText(html, 9).str(), "OK");
    // Null gives an empty result even when the length claims ten bytes.
    EXPECT_TRUE(htmlToText(nullptr, 10).empty());
    EXPECT_TRUE(htmlToText(html, 0).empty());
}

}  // namespace
}  // namespace vandra
