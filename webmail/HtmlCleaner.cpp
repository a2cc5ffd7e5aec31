/*
 * Parses an HTML mail with Gumbo and writes new markup from the tree instead of editing the mail's
 * own. cleanHtml owns the tree and starts a Writer at its document node; the Writer walks it depth
 * first, asks HtmlAllowList about elements and attributes, and appends to one output string while
 * counting refused image sources. cleanHtmlBody takes the site's host names from the request's
 * environment and puts a note before the result when that count is not zero.
 */
#include "webmail/HtmlCleaner.h"

#include <gumbo.h>

#include <cstdlib>
#include <memory>

#include "base/Text.h"
#include "webmail/HtmlAllowList.h"

namespace vandra {

namespace {

// Frees the whole tree with the options it was parsed with, since Gumbo takes its deallocator from
// them. The names and values the Writer reads live in that tree.
struct OutputDeleter {
    void operator()(GumboOutput* output) const {
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};

// HTML gives these elements no end tag; a browser reads an end tag of br as a second line break. A
// void element added to the allow-list must be added here too.
bool isVoid(GumboTag tag) {
    return tag == GUMBO_TAG_BR || tag == GUMBO_TAG_COL || tag == GUMBO_TAG_HR ||
           tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_WBR;
}

class Writer {
public:
    Writer(std::string& out, const std::vector<std::string>& siteHosts)
        : out_(out), siteHosts_(siteHosts) {}

    std::size_t imagesNotShown = 0;

    void node(const GumboNode& node) {
        switch (node.type) {
            case GUMBO_NODE_DOCUMENT:
                children(node.v.document.children);
                break;
            case GUMBO_NODE_ELEMENT:
                element(node.v.element);
                break;
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                // Gumbo has already decoded character references: "&lt;" in the mail arrives here
                // as "<" and would open a tag if it were not escaped again.
                Text::appendHtml(out_, node.v.text.text, Text::kHtmlPlain);
                break;
            case GUMBO_NODE_TEMPLATE:
            case GUMBO_NODE_COMMENT:
                break;
        }
    }

private:
    void children(const GumboVector& list) {
        for (unsigned i = 0; i < list.length; ++i)
            node(*static_cast<const GumboNode*>(list.data[i]));
    }

    // The name is written unescaped, so it must be a literal or one the allow-list has matched;
    // the value is escaped so that a quote in it cannot end the attribute.
    void attribute(const char* name, std::string_view value) {
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        Text::appendHtml(out_, value, Text::kHtmlQuote);
        out_ += '"';
    }

    void element(const GumboElement& element) {
        switch (HtmlAllowList::element(element)) {
            // Returning before the children also keeps images inside a dropped element out of the
            // count.
            case HtmlAllowList::Element::kDrop:
                return;
            case HtmlAllowList::Element::kUnwrap:
                children(element.children);
                return;
            case HtmlAllowList::Element::kKeep:
                break;
        }
        const GumboTag tag = element.tag;
        const char* name = gumbo_normalized_tagname(tag);
        out_ += '<';
        out_ += name;
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto& a = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
            const std::string_view attributeName(a.name);
            // Asked first, so plainAttribute must refuse style, href on a link and src on an
            // image, or their values would skip the checks below.
            if (HtmlAllowList::plainAttribute(tag, attributeName)) {
                attribute(a.name, a.value);
            } else if (attributeName == "style") {
                const std::string kept = HtmlAllowList::style(a.value);
                if (!kept.empty()) attribute("style", kept);
            } else if (attributeName == "href" && tag == GUMBO_TAG_A) {
                // An anchor whose target is refused is still written, without href, so its text
                // stays readable.
                if (const auto target = HtmlAllowList::link(a.value, siteHosts_)) {
                    attribute("href", *target);
                }
            } else if (attributeName == "src" && tag == GUMBO_TAG_IMG) {
                // No image is fetched: a remote one tells the sender that
                // and when the mail was read, one of this site could act.
                // A picture the mail carries in the attribute loads nothing.
                if (const auto picture = HtmlAllowList::inlineImage(a.value)) {
                    attribute("src", *picture);
                } else if (a.value[0] != '\0') {
                    ++imagesNotShown;
                }
            }
        }
        out_ += '>';
        if (isVoid(tag)) return;
        children(element.children);
        out_ += "</";
        out_ += name;
        out_ += '>';
    }

    std::string& out_;
    const std::vector<std::string>& siteHosts_;
};

void addHost(std::vector<std::string>& hosts, const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return;
    std::string host = HtmlAllowList::hostOf(value);
    if (!host.empty()) hosts.push_back(std::move(host));
}

}  // namespace

CleanHtml cleanHtml(std::string_view html, const std::vector<std::string>& siteHosts) {
    CleanHtml clean;
    std::unique_ptr<GumboOutput, OutputDeleter> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
    // A failed parse yields empty html and a count of zero, never the raw mail.
    if (!output) return clean;
    clean.html.reserve(html.size());
    Writer writer(clean.html, siteHosts);
    writer.node(*output->document);
    clean.imagesNotShown = writer.imagesNotShown;
    return clean;
}

std::string cleanHtmlBody(std::string_view html) {
    std::vector<std::string> hosts;
    addHost(hosts, "HTTP_HOST");
    addHost(hosts, "SERVER_NAME");
    CleanHtml clean = cleanHtml(html, hosts);
    // A plain return would copy this member of a local, hence the explicit move.
    if (clean.imagesNotShown == 0) return std::move(clean.html);
    std::string page =
        "<p><i>Remote images are blocked: " + std::to_string(clean.imagesNotShown) +
        (clean.imagesNotShown == 1 ? " image of this message is" : " images of this message are") +
        " not shown.</i></p>\n";
    return page + clean.html;
}

}  // namespace vandra
