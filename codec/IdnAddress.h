// IdnAddress: mail addresses and domains beyond ASCII (internationalized
// domain names, IDNA2008 with the UTS #46 mapping, through libidn2), in the
// form a peer that knows only ASCII takes.
//
// toAsciiDomain  an ASCII domain unchanged; otherwise its A-labels
//                ("bücher.example" gives "xn--bcher-kva.example"), after
//                NFC and the UTS #46 mapping (so "BÜCHER" is "bücher"). The
//                result must be a host name: labels of 1 to 63 letters,
//                digits and hyphens, no hyphen at either end, at most 253
//                characters. Anything else (bytes that are not UTF-8, a
//                character IDNA does not allow, a blank, an empty label) is
//                false with the reason in why: a domain is never guessed at.
// toAsciiAddress local@domain with its domain as toAsciiDomain gives it;
//                false when the local part is beyond ASCII (it has no ASCII
//                form) or the domain has none.
// withAsciiDomain a mailbox text of a header ("Name <local@domain>", a bare
//                address, "local@domain (Name)") with the domain of its
//                address as A-labels and everything else as it was; the text
//                unchanged when the domain is ASCII or has no ASCII form.
// isAscii        no byte above 127.
// isUtf8         well-formed UTF-8 (no overlong forms, no surrogates, nothing
//                above U+10FFFF).
#pragma once

#include <string>
#include <string_view>

namespace vandra {

class IdnAddress {
public:
    static constexpr std::size_t kDomainLimit = 253;
    static constexpr std::size_t kLabelLimit = 63;

    static bool toAsciiDomain(std::string_view domain, std::string& ascii, std::string& why);
    static bool toAsciiAddress(std::string_view address, std::string& ascii, std::string& why);
    static std::string withAsciiDomain(std::string_view mailbox);
    static bool isAscii(std::string_view text);
    static bool isUtf8(std::string_view text);
};

}  // namespace vandra
