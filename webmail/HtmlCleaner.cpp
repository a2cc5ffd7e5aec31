/*
 * Turns the HTML of a mail into HTML that can stand inside another page, by parsing it with Gumbo
 * and writing the parse tree back as text. cleanHtmlBody owns the tree; starting at its document
 * node, writeNode, writeElement and writeChildren call each other down the branches and append to
 * one string in document order. Unwanted parts are left out by not writing them, so the tree
 * itself stays unchanged.
 */
#include "webmail/HtmlCleaner.h"

#include <gumbo.h>
#include <strings.h>

#include <cctype>
#include <memory>

#include "base/Text.h"

namespace vandra {

namespace {

// Frees the tree with the same options it was parsed with, because the options hold the matching
// allocator and deallocator.
struct OutputDeleter {
    void operator()(GumboOutput* output) const {
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};

// Elements that take no end tag. One missing from this list would get an end tag from
// writeElement, and browsers read an end tag of br as a second line break.
bool isVoid(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_AREA:
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_META:
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK:
        case GUMBO_TAG_WBR:
        case GUMBO_TAG_BASEFONT:
        case GUMBO_TAG_BGSOUND:
        case GUMBO_TAG_FRAME:
        case GUMBO_TAG_KEYGEN:
            return true;
        default:
            return false;
    }
}

// Elements whose text browsers take literally, without decoding escapes: a ">" in a style sheet
// written as "&gt;" would break its selector. A script is of this kind too, but writeElement drops
// it before asking.
bool isRawText(GumboTag tag) {
    return tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_XMP || tag == GUMBO_TAG_NOEMBED ||
           tag == GUMBO_TAG_NOFRAMES;
}

// The value starts a "javascript:" URL, as a browser reads it.
bool isScriptUrl(const char* value) {
    // At most 11 characters are collected, the length of "javascript:", and blanks and control
    // characters do not count: " Java Script:x" gives "javascript:" and matches.
    std::string scheme;
    for (const char* at = value; *at != '\0' && scheme.size() < 11; ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if (c <= ' ') continue;
        scheme += static_cast<char>(std::tolower(c));
    }
    return scheme == "javascript:";
}

bool dropAttribute(const GumboAttribute& attribute) {
    if (strncasecmp(attribute.name, "on", 2) == 0) return true;
    // The parser has already decoded character references in the value, so a scheme spelled with
    // them is compared in its plain letters.
    return isScriptUrl(attribute.value);
}

bool isRefresh(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_META) return false;
    const GumboAttribute* equiv = gumbo_get_attribute(&element.attributes, "http-equiv");
    return equiv != nullptr && strcasecmp(equiv->value, "refresh") == 0;
}

std::string tagName(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    // A copy, because gumbo_tag_from_original_text narrows the piece in place from the whole tag
    // to its name. It points into the parsed input, which must therefore outlive the writing.
    GumboStringPiece original = element.original_tag;
    gumbo_tag_from_original_text(&original);
    std::string name;
    for (std::size_t i = 0; i < original.length; ++i) {
        const auto c = static_cast<unsigned char>(original.data[i]);
        // Only a plain name is written back; anything else loses the tag.
        if (!std::isalnum(c) && c != '-' && c != ':') return {};
        name += static_cast<char>(std::tolower(c));
    }
    return name;
}

void writeNode(std::string& out, const GumboNode& node, bool rawText);

void writeChildren(std::string& out, const GumboVector& children, bool rawText) {
    for (unsigned i = 0; i < children.length; ++i) {
        writeNode(out, *static_cast<const GumboNode*>(children.data[i]), rawText);
    }
}

void writeElement(std::string& out, const GumboElement& element) {
    const GumboTag tag = element.tag;
    // Returning here loses the element together with its content, while the two cases below lose
    // just the tags and still write the children.
    if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_TITLE || isRefresh(element)) return;
    if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_BODY) {
        writeChildren(out, element.children, false);
        return;
    }
    const std::string name = tagName(element);
    if (name.empty()) {
        writeChildren(out, element.children, false);
        return;
    }
    out += '<';
    out += name;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto& attribute = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
        if (dropAttribute(attribute)) continue;
        out += ' ';
        out += attribute.name;
        out += "=\"";
        // Values come decoded from the parser, so they must be escaped again, or a quote inside
        // one would end the attribute. An attribute without a value comes out with an empty one.
        Text::appendHtml(out, attribute.value, Text::kHtmlQuote);
        out += '"';
    }
    out += '>';
    if (isVoid(tag)) return;
    // Only HTML's own style and the like hold raw text: inside <svg> or <math>
    // a "style" holds ordinary text, whose escapes must stay escapes, or
    // "&lt;img onerror=...&gt;" would come out as a live element.
    writeChildren(out, element.children,
                  isRawText(tag) && element.tag_namespace == GUMBO_NAMESPACE_HTML);
    out += "</";
    out += name;
    out += '>';
}

// The parent element decides through rawText whether its text is written literally or escaped.
// Template nodes share the element layout of the union, so both go to writeElement.
void writeNode(std::string& out, const GumboNode& node, bool rawText) {
    switch (node.type) {
        case GUMBO_NODE_DOCUMENT:
            writeChildren(out, node.v.document.children, false);
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            writeElement(out, node.v.element);
            break;
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            if (rawText) {
                out += node.v.text.text;
            } else {
                Text::appendHtml(out, node.v.text.text, Text::kHtmlPlain);
            }
            break;
        case GUMBO_NODE_COMMENT:
            break;
    }
}

}  // namespace

std::string cleanHtmlBody(std::string_view html) {
    std::unique_ptr<GumboOutput, OutputDeleter> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
    std::string out;
    if (!output) return out;
    out.reserve(html.size());
    writeNode(out, *output->document, false);
    return out;
}

}  // namespace vandra
