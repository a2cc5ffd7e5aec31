// FormToken: the per-user token that the web mail's forms carry, so that a
// form the browser did not get from the web mail itself (one inside a mail,
// or on another site) cannot change anything.
//
// The token is HMAC-SHA-256, under the site key's token key, of the user
// name and the number of the time slot (kSlotSeconds long), written as
// kLength lowercase hexadecimal digits. A mail's text cannot know it: the key
// never leaves the web mail's folder. accepts() takes the token of the
// current slot and of the one before, so that a page loaded just before a
// slot ends still works; the comparison takes the same time for every text.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "webmail/SiteKey.h"

namespace vandra {

class FormToken {
public:
    static constexpr std::time_t kSlotSeconds = 4 * 3600;
    static constexpr std::size_t kLength = 32;
    static constexpr const char* kField = "vandra_token";

    FormToken(const SiteKey& key, std::string_view user) : key_(key), user_(user) {}

    std::string make(std::time_t now) const;
    [[nodiscard]] bool accepts(std::string_view token, std::time_t now) const;

private:
    std::string forSlot(std::int64_t slot) const;

    const SiteKey& key_;
    std::string user_;
};

}  // namespace vandra
