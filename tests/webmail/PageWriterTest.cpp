#include "webmail/PageWriter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "read/ContentBuffer.h"
#include "settings/Settings.h"
#include "support/TempDir.h"
#include "webmail/HtmlText.h"

namespace vandra {
namespace {

// A text part ends its pre with one line end whatever it ends with (more
// would show an empty line above the next part); its empty lines inside
// stay, also where they run over the pieces a text in a file is read in.
TEST(PageWriterTest, ATextEndsWithOneLineEndAndKeepsItsEmptyLines) {
    test::TempDir dir;
    const std::size_t block = ContentBuffer::kReadBlock;
    const std::string lines = "first <line>\n";
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const std::string across = lines + std::string(2 * block, '\n') + "last & end\n";
    for (const Case& c :
         {Case{"one line end", "a\nb\n", "a\nb"}, Case{"none", "a\nb", "a\nb"},
          Case{"several", "a\n\n\n\n", "a"}, Case{"only line ends", "\n\n\n", ""},
          Case{"empty", "", ""},
          Case{"empty lines over the pieces, more at the end", across + std::string(block + 5, '\n'),
               across.substr(0, across.size() - 1)}}) {
        for (const bool spill : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (spill ? " in a file" : " in memory"));
            ContentBuffer text;
            if (spill) {
                ASSERT_TRUE(text.spill(dir.path().string()));
            }
            text.append(c.text);
            text.finishWriting();
            Settings settings;
            std::ostringstream out;
            PageWriter page(settings, out);
            page.bodyContent(text, false, false);
            // Compared as booleans: a difference in a megabyte is no message.
            EXPECT_TRUE(out.str() == "<pre>" + htmlEscape(c.shown) + "\n</pre><p>");
        }
    }
}

}  // namespace
}  // namespace vandra
