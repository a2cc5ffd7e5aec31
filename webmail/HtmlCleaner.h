// HtmlCleaner: an HTML mail body made fit to be shown inside a web-mail page.
//
// The body is parsed as a browser would parse it (an HTML5 parser) and
// written back from the parsed tree through an allow-list (HtmlAllowList):
// listed elements with their listed attributes, the content of a few
// harmless wrappers without their tags, and nothing of the rest. Text and
// attribute values are written escaped, every element is closed, comments
// are left out (no server-side include can hide in one), and no URL of this
// site and no image source that loads anything survive: images are not
// loaded from anywhere (a picture carried in a data URL stays), and the page
// says how many were left out. The pages also forbid scripts
// by their Content-Security-Policy; this cleaning does not rely on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vandra {

struct CleanHtml {
    std::string html;
    std::size_t imagesNotShown = 0;  // images whose source was left out
};

// siteHosts: the host names under which this site is reached (lower case).
[[nodiscard]] CleanHtml cleanHtml(std::string_view html, const std::vector<std::string>& siteHosts);

// What a page shows of an HTML body: a note on the images not shown, then
// the cleaned text; this site is the request's Host and the server's name.
std::string cleanHtmlBody(std::string_view html);

}  // namespace vandra
