// ListOrder: the order and the search of the web mail's message list, as the
// list page's sort and search forms ask for them.
//
// The order text is a key and a direction joined by "_": "arrival", "date",
// "from", "subject" or "size", then "down" or "up" ("size_up"). The default,
// and what any other text reads as, is "arrival_down": the folder's own
// order, newest first, which needs no SORT. text() is "" for the default, so
// that the links of an unsorted list carry nothing. The words of a sort
// from a web request ("REVERSE DATE", "SIZE") read as the same orders, and
// any other sort words as the default.
//
// searchCriteria() turns the words of the search box into one IMAP search
// key over subject, sender and body ("OR OR SUBJECT "w" FROM "w" BODY "w""),
// the words a quoted string with "\" and """ escaped; control characters
// become blanks and the text is cut to kFindLimit bytes. Text with bytes
// above 127 asks for the UTF-8 charset, which only SEARCH can name.
#pragma once

#include <string>
#include <string_view>

namespace vandra {

class ListOrder {
public:
    enum class Key { arrival, date, from, subject, size };

    static constexpr std::size_t kFindLimit = 200;

    explicit ListOrder(std::string_view text = {});
    ListOrder(std::string_view key, std::string_view direction);

    Key key() const { return key_; }
    bool descending() const { return descending_; }
    bool isDefault() const { return key_ == Key::arrival && descending_; }
    // The canonical text ("" for the default).
    std::string text() const;
    std::string_view keyName() const;
    // The SORT criteria ("REVERSE DATE"); "" for arrival, which the folder's
    // order gives.
    std::string sortCriteria() const;

    // The search box's text as it is kept and carried in links.
    static std::string cleanFind(std::string_view text);
    // The search key for the cleaned text; "" for an empty one.
    static std::string searchCriteria(std::string_view find);
    static bool needsUtf8(std::string_view find);

private:
    Key key_ = Key::arrival;
    bool descending_ = true;
};

}  // namespace vandra
