// HtmlAllowList: what of an HTML mail may reach a web-mail page.
//
// Only what is listed stays: the elements of text structure, tables, lists,
// inline formatting and images; on them the attributes of layout and
// presentation, a "style" cut down to plain layout declarations, and link
// targets that are absolute http, https or mailto URLs to another host; an
// image keeps its source only when the picture is carried in the mail.
// Everything else goes, in particular what could run code, load anything,
// take part in the page's forms, or leave the page as it was written
// (noscript, template, iframe, object, embed, form controls, base, meta,
// link, style, svg, math, plaintext), and every URL that addresses this
// site: a mail must not make the browser call the web mail.
#pragma once

#include <gumbo.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandra {

class HtmlAllowList {
public:
    enum class Element {
        kKeep,    // the element with its listed attributes
        kUnwrap,  // its content without its tags
        kDrop,    // neither it nor its content
    };

    static Element element(const GumboElement& element);

    // A listed attribute whose value is written as the mail has it (escaped).
    static bool plainAttribute(GumboTag tag, std::string_view name);

    // The declarations of a style attribute that only lay out and colour the
    // text (no url(), no expression, no escapes, no positioning); empty when
    // none is left.
    static std::string style(std::string_view value);

    // The link target as the browser would follow it, when it is an absolute
    // http, https or mailto URL whose host is none of siteHosts.
    static std::optional<std::string> link(std::string_view value,
                                           const std::vector<std::string>& siteHosts);

    // The image source as the browser would read it, when it is a picture
    // carried in the mail itself: a base64 data URL of a PNG, GIF, JPEG or
    // WebP image, which loads nothing and tells no one it was seen.
    static std::optional<std::string> inlineImage(std::string_view value);

    // The host of a Host header or server name: port and brackets cut off,
    // lower case, no trailing dot.
    static std::string hostOf(std::string_view hostAndPort);
};

}  // namespace vandra
