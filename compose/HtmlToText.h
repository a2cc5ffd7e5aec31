// htmlToText: renders an HTML body as plain text for a text alternative.
//
// One forward scan, no structure: tags are recognised by their first
// characters and become line breaks (CR LF), rules or list marks; the
// entities &amp; &#39; &lt; &gt; &quot; &nbsp; &copy; &reg; become characters
// and any other entity is dropped (an "&" without ";" swallows the text up to
// the next ";"); white space runs collapse to one blank except inside <pre>;
// bold and heading text is written in capitals; the title is left out and a
// <body> tag drops everything written before it. Lines are not wrapped.
//
// data need not be NUL-terminated. Tag and entity text is kept up to 8191
// characters (the rest of an over-long tag is dropped); an unclosed tag or
// entity at the end of the input writes nothing. Null data or a length of 0
// or less gives the empty string.
#pragma once

#include "base/SharedString.h"

namespace vandra {

SharedString htmlToText(const char* data, int length);

}  // namespace vandra
