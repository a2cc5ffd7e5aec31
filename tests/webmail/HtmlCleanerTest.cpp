/*
 * Feeds HTML mail bodies to cleanHtml and compares the complete output, so the expected strings
 * also fix how the result is written: quoted attributes, added end tags, an inserted tbody. Most
 * tests are tables of cases run by expectCleaned, which checks the number of images not shown as
 * well. The last test uses cleanHtmlBody, which takes the site's host names from the request
 * environment and puts a note about missing images before the markup.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CgiFixture.h"
#include "webmail/HtmlAllowList.h"
#include "webmail/HtmlCleaner.h"

namespace vandra::test {
namespace {

const std::vector<std::string> kSite = {"mail.test", "127.0.0.1"};

struct Case {
    const char* html;
    const char* cleaned;
    // A case that gives no number still checks the count: it expects zero.
    std::size_t imagesNotShown = 0;
};

void expectCleaned(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const CleanHtml clean = cleanHtml(c.html, kSite);
        // The input is printed on failure because all cases fail on this same line.
        EXPECT_EQ(clean.html, c.cleaned) << c.html;
        EXPECT_EQ(clean.imagesNotShown, c.imagesNotShown) << c.html;
    }
}

// Removal works in two ways. Elements such as script, svg, iframe and template go with all they
// contain, and images inside them are not counted as not shown. The content of plaintext and xmp
// stays as escaped text. A style opened inside noscript swallows the rest of the mail, so the bold
// x after it is gone too.
TEST(HtmlCleanerTest, NothingThatRunsSurvives) {
    expectCleaned({
        {"<p>hi<script>alert(1)</script></p>", "<p>hi</p>"},
        {"<img src=x onerror=alert(1)>", "<img>", 1},
        {"<div onclick=\"x()\" ONMOUSEOVER=\"y()\">z</div>", "<div>z</div>"},
        {"<!--#include virtual=\"/etc/passwd\" --><i>x</i>", "<i>x</i>"},
        {"<html><head><title>T</title><style>p{color:red}</style></head><body><p "
         "title=\"a&quot;b\">1 &lt; 2</p></body></html>",
         "<p title=\"a&quot;b\">1 &lt; 2</p>"},
        // The parser reads <noscript> as if scripts were off, a browser as
        // raw text: what it smuggles goes with it, a <style> inside as well.
        {"<noscript><style></noscript><meta http-equiv=\"refresh\" "
         "content=\"0;url=http://127.0.0.2:9/\"><b>x</b>",
         ""},
        {"<noscript><style></noscript><form action=\"http://127.0.0.2:9/steal\"><p>y", ""},
        {"<p>a</p><noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>z",
         "<p>a</p>"},
        {"<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>after", "after"},
        {"<svg><animate attributeName=\"href\" values=\"0;javascript:alert(1)\"/><a><text>t"
         "</text></a></svg>s",
         "s"},
        {"<svg><style>&lt;img src=x onerror=alert(1)&gt;</style></svg>", ""},
        {"<math><mi xlink:href=\"javascript:alert(1)\">m</mi></math>", ""},
        {"<template><img src=x onerror=alert(1)></template><noembed><img src=x></noembed>"
         "<noframes>nf</noframes>",
         ""},
        {"<object data=\"/cgi-bin/vandra\"></object><embed src=\"/x\"><applet code=x></applet>"
         "<video poster=\"/x\"></video><audio src=\"/x\"></audio><frameset></frameset>",
         ""},
        // The rest of the mail stays text, not the rest of the page.
        {"<p>a<plaintext><b>rest</b>", "<p>a</p>&lt;b&gt;rest&lt;/b&gt;"},
        {"<xmp><b>x</b></xmp>", "&lt;b&gt;x&lt;/b&gt;"},
    });
}

// The caption of a button stays as text, while the contents of select, textarea and output go. An
// unknown element loses its tags but keeps its text.
TEST(HtmlCleanerTest, NoFormNoControlNoPageState) {
    expectCleaned({
        {"<form method=post action=\"/cgi-bin/vandra?-cgi:-post\"><input name=vandra_to "
         "value=x><button formaction=\"/x\">go</button><select><option>o</select>"
         "<textarea>t</textarea><keygen><output>o</output></form>",
         "go"},
        {"<base href=\"http://127.0.0.2:9/\"><link rel=stylesheet "
         "href=\"http://127.0.0.2:9/s.css\">"
         "<style>body{background:url(/cgi-bin/vandra?-rm)}</style><p>t",
         "<p>t</p>"},
        {"<meta http-equiv=Refresh content='0;url=http://127.0.0.1/'><b>x</b>", "<b>x</b>"},
        // Names that could clobber the page's own elements or styles.
        {"<p id=\"vandra_user\" class=\"a\" name=\"b\">named</p>", "<p>named</p>"},
        {"<custom-tag foo=bar>in</custom-tag>", "in"},
    });
}

TEST(HtmlCleanerTest, NoUrlOfThisSiteAndNoImageSource) {
    // An image without a usable source keeps its tag and alt text and counts once; an empty src
    // does not count. Of the seven images in the third case two stay, and five are counted: the
    // cid reference, the SVG, the GIF without base64, the one with a stray quote and the text/html
    // one. White space inside kept base64 data is removed.
    expectCleaned({
        {"<img src=\"/cgi-bin/vandra?-cgi:-rm&-msg:1\" alt=\"logo\" width=10>",
         "<img alt=\"logo\" width=\"10\">", 1},
        {"<img srcset=\"/cgi-bin/vandra?-rm 1x\" src=\"http://127.0.0.3:9/t.png\"><img src=\"\">",
         "<img><img>", 1},
        // A picture the mail carries stays, as the browser reads the URL;
        // one that could load or run anything, or names a part, does not.
        {"<img src=\" DATA:image/PNG;base64,iVBO\nRw0K&#x09;Ggo=\"><img src=\"cid:part1\">"
         "<img src=\"data:image/svg+xml;base64,PHN2Zz4=\"><img src=\"data:image/gif,GIF89a\">"
         "<img src=\"data:image/jpeg;base64,/9j/4A==\" alt=j>"
         "<img src=\"data:image/png;base64,iVBO'onerror=x\"><img src=\"data:text/html;base64,"
         "PHNjcmlwdD4=\">",
         "<img src=\"DATA:image/PNG;base64,iVBORw0KGgo=\"><img><img><img>"
         "<img src=\"data:image/jpeg;base64,/9j/4A==\" alt=\"j\"><img><img>",
         5},
        {"<table background=\"/cgi-bin/vandra?-rm\"><tr><td background=\"http://127.0.0.2/x\">c"
         "</td></tr></table><body background=\"/x\">",
         "<table><tbody><tr><td>c</td></tr></tbody></table>"},
        {"<a href=\"/cgi-bin/vandra?-cgi:-purge\">rel</a><a href=\"?-cgi:-rm\">q</a>"
         "<a href=\"#top\">f</a><a href=\"//mail.test/cgi-bin/vandra\">pr</a>"
         "<a href=\"http://MAIL.test:8080/x\">abs</a>"
         "<a href=\" h&#x09;ttp&colon;//mail.test./x\">ent</a>"
         "<a href=\"https://127.0.0.1/\">ip</a>",
         "<a>rel</a><a>q</a><a>f</a><a>pr</a><a>abs</a><a>ent</a><a>ip</a>"},
        // Other spellings of a loopback or this host, as a browser reads them.
        {"<a href=\"http://2130706433/\">1</a><a href=\"http://0x7f.1/\">2</a>"
         "<a href=\"http://0177.0.0.1/\">3</a><a href=\"http://127.1/\">4</a>"
         "<a href=\"http:mail.test/x\">5</a><a href=\"http:/x\">6</a>"
         "<a href=\"http:\\\\127.0.0.2/\">7</a><a href=\"http://u@127.0.0.2/\">8</a>"
         "<a href=\"http://ma%69l.test/\">9</a><a href=\"http://mail\xe3\x80\x82test/\">10</a>"
         "<a href=\"http://[::1]/\">11</a>",
         "<a>1</a><a>2</a><a>3</a><a>4</a><a>5</a><a>6</a><a>7</a><a>8</a><a>9</a><a>10</a>"
         "<a>11</a>"},
        {"<a href=\"JaVaScRiPt:alert(1)\">1</a><a href=\"java&#0;script:alert(1)\">2</a>"
         "<a href=\"&#1;javascript:alert(1)\">3</a><a href=\" jav&#x09;ascript:alert(1)\">4</a>"
         "<a href=\"data:text/html,<script>alert(1)</script>\">5</a>"
         "<a href=\"DATA:text/html;base64,PHNjcmlwdD4=\">6</a><a href=\"vbscript:x\">7</a>"
         "<a href=\"file:///etc/passwd\">8</a>",
         "<a>1</a><a>2</a><a>3</a><a>4</a><a>5</a><a>6</a><a>7</a><a>8</a>"},
        // Links elsewhere stay, as the browser will follow them.
        {"<a href=\"http://127.0.0.2:9/page?a=1&amp;b=2\" target=_top>ok</a>"
         "<a href=\" https://Example.test/\n\">ok2</a><a href=\"mailto:ann@x.test\">m</a>",
         "<a href=\"http://127.0.0.2:9/page?a=1&amp;b=2\">ok</a>"
         "<a href=\"https://Example.test/\">ok2</a><a href=\"mailto:ann@x.test\">m</a>"},
        {"<blockquote cite=\"/cgi-bin/vandra\"><q cite=\"/x\">c</q></blockquote>",
         "<blockquote><q>c</q></blockquote>"},
    });
}

// Each declaration is judged alone, and those that pass are joined again with "; ". If none
// passes, the style attribute goes too, as on the div. Escapes are no way around the check: \72 is
// the letter r in CSS, and &#x75; is a u once the HTML is parsed. Negative margins and indents are
// dropped, since they could move text out of its place.
TEST(HtmlCleanerTest, StyleKeepsOnlyPlainLayout) {
    expectCleaned({
        {"<p style=\"color: red; background: url(/cgi-bin/vandra?-rm); width: "
         "expression(alert(1)); font-family: 'Times New Roman', serif\">s</p>",
         "<p style=\"color: red; font-family: 'Times New Roman', serif\">s</p>"},
        {"<p style=\"background-image:u\\72l(/x);color:RGB(1,2,3);margin:-100px;position:fixed;"
         "top:0;font:12px/1.5 sans-serif;z-index:9\">s</p>",
         "<p style=\"color: RGB(1,2,3); font: 12px/1.5 sans-serif\">s</p>"},
        {"<div style=\"behavior:url(x.htc);-moz-binding:url(x);color:re/**/d;"
         "background-color:&#x75;rl(/x);font-family:'a\\'\">b</div>",
         "<div>b</div>"},
        {"<span style=\"margin-left:-.5em;text-indent:-9999px;padding:2px 4px\">p</span>",
         "<span style=\"padding: 2px 4px\">p</span>"},
    });
}

// The counterpart to the tests above: ordinary mail markup must come through with its layout
// attributes, losing only the onclick. White space inside pre is kept as it is.
TEST(HtmlCleanerTest, TextStructureStays) {
    expectCleaned({
        {"<table border=1 cellpadding=\"2\"><caption>c</caption><tr><th colspan=2 "
         "onclick=\"x()\">h</th></tr><tr><td bgcolor=\"#fff\">1 &lt; 2</td></tr></table>"
         "<ol start=3><li>a</ol><font color=red face=\"Arial\" size=2>f</font><br clear=all><hr>",
         "<table border=\"1\" cellpadding=\"2\"><caption>c</caption><tbody><tr><th "
         "colspan=\"2\">h</th></tr><tr><td bgcolor=\"#fff\">1 &lt; 2</td></tr></tbody></table>"
         "<ol start=\"3\"><li>a</li></ol><font color=\"red\" face=\"Arial\" size=\"2\">f</font>"
         "<br clear=\"all\"><hr>"},
        {"<h1>T</h1><ul><li><b>b</b> <i>i</i> <u>u</u> <s>s</s></li></ul><pre>  x\n</pre>"
         "<blockquote>q</blockquote><dl><dt>t<dd>d</dl>",
         "<h1>T</h1><ul><li><b>b</b> <i>i</i> <u>u</u> <s>s</s></li></ul><pre>  x\n</pre>"
         "<blockquote>q</blockquote><dl><dt>t</dt><dd>d</dd></dl>"},
    });
}

// This needs a suite name of its own, because GoogleTest does not allow TEST and TEST_F to share
// one.
class HtmlCleanerPageTest : public CgiFixture {};

TEST_F(HtmlCleanerPageTest, ThisSiteIsTheRequestsHostAndThePageCountsImages) {
    // Both names count as this site. The port plays no part: the link to mail.test:444 is refused
    // although neither variable names that port.
    environment({{"HTTP_HOST", "Web.Mail.test:8080"}, {"SERVER_NAME", "mail.test"}});
    EXPECT_EQ(
        cleanHtmlBody("<a href=\"http://web.mail.test/\">a</a><a "
                      "href=\"https://mail.test:444/\">b</a><a href=\"http://x.test/\">c</a>"),
        "<a>a</a><a>b</a><a href=\"http://x.test/\">c</a>");
    // The image with a path on this site is counted with the remote one, which makes two.
    EXPECT_EQ(cleanHtmlBody("<p>x<img src=\"http://127.0.0.3:9/a.png\"><img src=\"/b.png\">"),
              "<p><i>Remote images are blocked: 2 images of this message are not shown.</i></p>\n"
              "<p>x<img><img></p>");
    EXPECT_EQ(cleanHtmlBody("<img src=\"http://127.0.0.3:9/a.png\">"),
              "<p><i>Remote images are blocked: 1 image of this message is not shown.</i></p>\n"
              "<img>");
    // The port has to be split off after the bracket, as an IPv6 address contains colons itself.
    EXPECT_EQ(HtmlAllowList::hostOf("[::1]:80"), "[::1]");
}

}  // namespace
}  // namespace vandra::test
