// HtmlCleaner: an HTML mail body made fit to be shown inside a web-mail page.
//
// The body is parsed as a browser would parse it (an HTML5 parser), and the
// content of its head and body is written back without what could run code
// or leave the page: <script> elements with their content, event-handler
// attributes (any name beginning with "on"), attributes whose value is a
// "javascript:" URL (blanks and control characters inside the scheme
// ignored, case ignored), <meta http-equiv="refresh"> and comments (so no
// server-side include can hide in one). The document's own <html>, <head>,
// <body> and <title> tags are left out: the page has its own. Text and
// attribute values are written escaped; everything else stays as the mail
// has it. The pages also forbid scripts by their Content-Security-Policy;
// this cleaning is for browsers that do not know it.
#pragma once

#include <string>
#include <string_view>

namespace vandra {

std::string cleanHtmlBody(std::string_view html);

}  // namespace vandra
