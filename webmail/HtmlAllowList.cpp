/*
 * Decides what of a mail's HTML may reach the page: elements, attributes, style declarations,
 * links and inline images each have their own test. All of them work by naming what is allowed, so
 * something unknown is left out or, for an unknown tag, reduced to its text. The functions keep no
 * state and change nothing; the caller walks the parsed tree and asks about each part. The URL
 * tests first rewrite a value the way a browser reads it and return that rewritten form, so the
 * text that was judged is also the text to be written out.
 */
#include "webmail/HtmlAllowList.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vandra {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many characters of b as a has. The
    // casts keep bytes above 0x7F from reaching tolower as negative numbers.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool inList(std::string_view name, std::initializer_list<std::string_view> list) {
    return std::any_of(list.begin(), list.end(),
                       [&](std::string_view entry) { return equalsNoCase(name, entry); });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    // Control characters, NUL among them, are cut off like blanks. The casts make bytes above 0x7F
    // compare as large values, so they stay.
    return text;
}

// Properties that lay out and colour text and tables, nothing that places a
// box over the page's own controls (position, z-index, negative margins) or
// loads anything (their values are checked separately).
bool isStyleProperty(std::string_view name) {
    // The name must match an entry in full, so custom properties ("--x") and prefixed ones
    // ("-webkit-...") fail. The margins are allowed here because isStyleValue turns down negative
    // lengths.
    return inList(name, {"color",
                         "background-color",
                         "font",
                         "font-family",
                         "font-size",
                         "font-style",
                         "font-weight",
                         "font-variant",
                         "text-align",
                         "text-decoration",
                         "text-indent",
                         "text-transform",
                         "line-height",
                         "letter-spacing",
                         "word-spacing",
                         "white-space",
                         "vertical-align",
                         "width",
                         "height",
                         "max-width",
                         "min-width",
                         "max-height",
                         "min-height",
                         "margin",
                         "margin-top",
                         "margin-right",
                         "margin-bottom",
                         "margin-left",
                         "padding",
                         "padding-top",
                         "padding-right",
                         "padding-bottom",
                         "padding-left",
                         "border",
                         "border-top",
                         "border-right",
                         "border-bottom",
                         "border-left",
                         "border-color",
                         "border-style",
                         "border-width",
                         "border-collapse",
                         "border-spacing",
                         "border-radius",
                         "list-style-type",
                         "direction",
                         "float",
                         "clear",
                         "table-layout"});
}

// A value of plain words, numbers, colours and quoted names. The only
// functions are the colour ones; no backslash (a CSS escape could spell
// "url" or "expression"), no comment, no negative length.
bool isStyleValue(std::string_view value) {
    if (value.empty()) return false;
    // The value is read once, with three pieces of state: the open quote or 0, the word collected
    // so far in lower case, and the character before this one. The word is emptied by each
    // character that cannot belong to a name, so at a '(' it holds exactly the name directly in
    // front.
    char quote = 0;
    std::string word;
    char before = ' ';
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (quote != 0) {
            if (c == quote) {
                // Inside quotes only the closing mark ends the name. Brackets or "url" are plain
                // text there, while a backslash, a control character or a byte outside ASCII
                // refuses the whole value.
                quote = 0;
            } else if (c == '\\' || u < ' ' || u >= 0x7f) {
                return false;
            }
            before = c;
            continue;
        }
        if (std::isalnum(u) || c == '_') {
            // A digit right after a '-' that started no name is a negative length: "0 -5px" fails
            // here. In "a-5" the hyphen belongs to the word, so the digit passes.
            if (std::isdigit(u) && before == '-' && word.empty()) return false;
            word += static_cast<char>(std::tolower(u));
            before = c;
            continue;
        }
        if (c == '(') {
            // "url(" and "calc(" fail, and so does "rgb (", since the blank has emptied the word.
            // Without calc, a negative length cannot be computed either.
            if (word != "rgb" && word != "rgba" && word != "hsl" && word != "hsla") return false;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '/') {
            // One slash is needed for values such as "12px/1.5" in font. A second slash, or a '*'
            // right after one, would look like a comment.
            if (before == '/') return false;
        } else if (c == '*') {
            if (before == '/') return false;
        } else if (c == '.') {
            // "-.5em" is a negative length too, though no digit follows the hyphen directly.
            if (before == '-' && word.empty()) return false;
        } else if (c == '-') {
            if (!word.empty()) {  // a hyphen inside a name such as "sans-serif"
                word += c;
                before = c;
                continue;
            }
        } else if (!(c == ' ' || c == '\t' || c == '#' || c == '%' || c == ',' || c == ')' ||
                     c == '!' || c == '+')) {
            // Colons, semicolons, braces, backslashes, '@' and angle brackets outside quotes end
            // up here, so a value cannot close its declaration or open a new rule.
            return false;
        }
        word.clear();
        before = c;
    }
    // An open quote would swallow the declarations that style() writes after this one.
    return quote == 0;
}

// The browser's reading of a URL attribute: blanks and C0 controls around it
// cut off, tabs and line ends inside it removed.
std::string browserUrl(std::string_view value) {
    // "java<tab>script:x" with a real tab becomes "javascript:x", so the scheme tests see what the
    // browser would run. Blanks inside the value are kept.
    std::string url;
    for (const char c : trim(value)) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        url += c;
    }
    return url;
}

// A host the browser would reach by exactly this name: DNS letters, digits,
// hyphens and dots, or an IPv4 address in its dotted-decimal form. Numbers
// in other forms (0x7f.1, 2130706433, 0177.0.0.1), percent escapes and
// characters a browser maps to others are refused: they could spell this
// site under another name.
bool isPlainHost(const std::string& host) {
    // 253 characters is the longest name DNS can carry in text form.
    if (host.empty() || host.size() > 253) return false;
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        // Capital letters fail, so the caller has to lower the host first, as link does.
        if (!(std::islower(u) || std::isdigit(u) || c == '-' || c == '.' || c == '_')) return false;
    }
    std::string_view last(host);
    // Only the last label decides between name and number. "example.com" ends in "com" and is a
    // name; "0x7f.1" ends in "1" and must pass the strict address test below. An empty last label,
    // after a final dot, counts as numeric and fails there.
    if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos) {
        last.remove_prefix(dot + 1);
    }
    const bool numeric =
        last.empty() || std::isdigit(static_cast<unsigned char>(last.front())) != 0;
    if (!numeric) return true;
    // The browser reads a host ending in a number as an IPv4 address.
    int parts = 0;
    std::size_t start = 0;
    // The bound includes host.size(), so the empty part after a final dot is visited and refused
    // too.
    while (start <= host.size()) {
        const std::size_t end = std::min(host.find('.', start), host.size());
        const std::string_view part(host.data() + start, end - start);
        // A leading zero can mean octal to a browser, so "010" is refused while a lone "0" is
        // fine. Three digits at most also keep the number below 1000, far from any overflow.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) {
            return false;
        }
        int number = 0;
        for (const char c : part) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            number = number * 10 + (c - '0');
        }
        if (number > 255) return false;
        ++parts;
        start = end + 1;
    }
    // Short forms such as "127.1" have valid parts but too few of them, and a browser would expand
    // them to a full address.
    return parts == 4;
}

}  // namespace

// Sorts an element into one of three answers: kKeep for a tag that may be written, kUnwrap for a
// tag that goes while its text stays, and kDrop for one that disappears.
HtmlAllowList::Element HtmlAllowList::element(const GumboElement& element) {
    // svg and math are dropped whole: their animation elements set
    // attributes (href among them) to any value.
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return Element::kDrop;
    switch (element.tag) {
        case GUMBO_TAG_A:
        case GUMBO_TAG_ABBR:
        case GUMBO_TAG_ACRONYM:
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_B:
        case GUMBO_TAG_BDI:
        case GUMBO_TAG_BDO:
        case GUMBO_TAG_BIG:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_CITE:
        case GUMBO_TAG_CODE:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DEL:
        case GUMBO_TAG_DFN:
        case GUMBO_TAG_DIR:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_EM:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FONT:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_HGROUP:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_I:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_INS:
        case GUMBO_TAG_KBD:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_MARK:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_NOBR:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_P:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_Q:
        case GUMBO_TAG_S:
        case GUMBO_TAG_SAMP:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_SMALL:
        case GUMBO_TAG_SPAN:
        case GUMBO_TAG_STRIKE:
        case GUMBO_TAG_STRONG:
        case GUMBO_TAG_SUB:
        case GUMBO_TAG_SUP:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TIME:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_TT:
        case GUMBO_TAG_U:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_VAR:
        case GUMBO_TAG_WBR:
            return Element::kKeep;
        // Tags without danger of their own whose text belongs to the mail,
        // and those whose text must not become the rest of the page
        // (plaintext, xmp, listing): their text is written escaped.
        case GUMBO_TAG_HTML:
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_FIELDSET:
        case GUMBO_TAG_LEGEND:
        case GUMBO_TAG_LABEL:
        case GUMBO_TAG_BUTTON:
        case GUMBO_TAG_PLAINTEXT:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_LISTING:
        case GUMBO_TAG_MARQUEE:
        case GUMBO_TAG_BLINK:
        case GUMBO_TAG_MENU:
        case GUMBO_TAG_DETAILS:
        case GUMBO_TAG_SUMMARY:
        case GUMBO_TAG_UNKNOWN:
            return Element::kUnwrap;
        default:
            // Whatever stands in neither list is dropped, among it script, style, iframe, object
            // and input. A tag new to the parser's enumeration is dropped as well until someone
            // adds it above.
            return Element::kDrop;
    }
}

// True for attributes that may be copied by name alone. Those whose value needs a test of its own,
// such as href, src and style, are in no list here and must go through link, inlineImage or style.
// Event handlers such as onclick are in no list either.
bool HtmlAllowList::plainAttribute(GumboTag tag, std::string_view name) {
    if (inList(name, {"title", "dir", "lang", "align", "valign", "width", "height"})) return true;
    switch (tag) {
        case GUMBO_TAG_IMG:
            return inList(name, {"alt", "border", "hspace", "vspace"});
        case GUMBO_TAG_TABLE:
            return inList(name, {"border", "cellpadding", "cellspacing", "bgcolor", "summary",
                                 "frame", "rules"});
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
            return inList(name,
                          {"colspan", "rowspan", "bgcolor", "nowrap", "scope", "abbr", "headers"});
        case GUMBO_TAG_TR:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT:
            return inList(name, {"bgcolor"});
        case GUMBO_TAG_COL:
        case GUMBO_TAG_COLGROUP:
            return inList(name, {"span"});
        case GUMBO_TAG_FONT:
            return inList(name, {"color", "face", "size"});
        case GUMBO_TAG_OL:
            return inList(name, {"start", "type", "reversed"});
        case GUMBO_TAG_UL:
            return inList(name, {"type"});
        case GUMBO_TAG_LI:
            return inList(name, {"type", "value"});
        case GUMBO_TAG_HR:
            return inList(name, {"noshade", "size", "color"});
        case GUMBO_TAG_BR:
            return inList(name, {"clear"});
        case GUMBO_TAG_DEL:
        case GUMBO_TAG_INS:
        case GUMBO_TAG_TIME:
            return inList(name, {"datetime"});
        default:
            // An element without an entry of its own still has the common attributes tested at the
            // top.
            return false;
    }
}

// Rebuilds the style from the declarations that pass and skips the others: "COLOR: Red; position:
// fixed; margin: 0" becomes "color: Red; margin: 0". An empty result means that nothing passed.
// The result may hold quote marks from a font name, so it needs escaping when written into an
// attribute.
std::string HtmlAllowList::style(std::string_view value) {
    std::string out;
    while (!value.empty()) {
        // The split ignores quotes. A ';' inside a quoted name leaves a half with an open quote,
        // which isStyleValue refuses.
        const std::size_t end = std::min(value.find(';'), value.size());
        const std::string_view declaration = value.substr(0, end);
        // The last declaration often has no ';'. Then end + 1 lies past the end, and remove_prefix
        // must not be given more than the size.
        value.remove_prefix(std::min(end + 1, value.size()));
        const std::size_t colon = declaration.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trim(declaration.substr(0, colon));
        const std::string_view property = trim(declaration.substr(colon + 1));
        if (!isStyleProperty(name) || !isStyleValue(property)) continue;
        if (!out.empty()) out += "; ";
        out += lower(name);
        out += ": ";
        out += property;
    }
    return out;
}

// Gives the address to write into the link, or nothing when the link must not work. Web addresses
// have to be absolute and lead to another host than this site's.
std::optional<std::string> HtmlAllowList::link(std::string_view value,
                                               const std::vector<std::string>& siteHosts) {
    const std::string url = browserUrl(value);
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos) return std::nullopt;  // relative: this site
    const std::string scheme = lower(std::string_view(url).substr(0, colon));
    // A mail address has no host to compare, so the rest is passed on unchanged, only with the
    // scheme in lower case.
    if (scheme == "mailto") return "mailto:" + url.substr(colon + 1);
    // Schemes that run or embed content, such as javascript and data, end here.
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // A backslash counts as a slash there; "http:/x" and "http:x" are
    // relative to the page.
    if (url.find('\\') != std::string::npos || url.compare(colon + 1, 2, "//") != 0) {
        return std::nullopt;
    }
    const std::size_t hostStart = colon + 3;
    const std::size_t hostEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
    std::string_view authority(url.data() + hostStart, hostEnd - hostStart);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    if (const std::size_t port = authority.find(':'); port != std::string_view::npos) {
        const std::string_view digits = authority.substr(port + 1);
        if (!std::all_of(digits.begin(), digits.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            return std::nullopt;
        }
        authority = authority.substr(0, port);
    }
    std::string host = lower(authority);
    // "example.com." reaches the same host as "example.com"; with the dot left on, it would slip
    // past the comparison with siteHosts.
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (!isPlainHost(host)) return std::nullopt;
    // Cookies and Basic credentials go to a host whatever its port.
    if (std::find(siteHosts.begin(), siteHosts.end(), host) != siteHosts.end()) {
        // The comparison is exact, so the entries of siteHosts must be in lower case, without port
        // and final dot, which is the form hostOf gives.
        return std::nullopt;
    }
    // Only the scheme is lowered; path and query keep their case, since servers may tell capitals
    // apart.
    return scheme + url.substr(colon);
}

std::optional<std::string> HtmlAllowList::inlineImage(std::string_view value) {
    std::string url = browserUrl(value);
    const std::size_t comma = url.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const std::string head = lower(std::string_view(url).substr(0, comma));
    // The part before the comma must match in full, so a further parameter such as a charset
    // refuses the image. SVG is not in the list: it is a document with markup of its own, not a
    // plain bitmap.
    if (!inList(head, {"data:image/png;base64", "data:image/gif;base64", "data:image/jpeg;base64",
                       "data:image/webp;base64"})) {
        return std::nullopt;
    }
    const std::string_view data = std::string_view(url).substr(comma + 1);
    // Only the alphabet is checked, not the length or the place of the '='. Percent escapes and
    // blanks fail, while line breaks inside the data were already removed by browserUrl.
    const bool base64 = !data.empty() && std::all_of(data.begin(), data.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
    });
    if (!base64) return std::nullopt;
    // The data keeps its case, because capitals and small letters stand for different values in
    // base64.
    return url;
}

// Brings a host with an optional port into the form that link compares: "Example.com.:8080"
// becomes "example.com".
std::string HtmlAllowList::hostOf(std::string_view hostAndPort) {
    std::string_view host = trim(hostAndPort);
    if (!host.empty() && host.front() == '[') {
        // The colons of an IPv6 address are not a port, so the text is cut after the bracket:
        // "[::1]:8080" gives "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the host
        // is empty.
        host = host.substr(0, host.find(']') + 1);
    } else if (const std::size_t port = host.find(':'); port != std::string_view::npos) {
        host = host.substr(0, port);
    }
    std::string out = lower(host);
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

}  // namespace vandra
