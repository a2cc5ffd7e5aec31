#include "proto/SmtpAddressForm.h"

#include "base/Text.h"
#include "codec/IdnAddress.h"

namespace vandra {

bool SmtpAddressForm::check(const SharedString& address, SharedString& out, std::string& why) {
    const std::string_view text = address.view();
    if (IdnAddress::isAscii(text)) {
        out = address;
        return true;
    }
    if (serverTakesUtf8_) {
        if (!IdnAddress::isUtf8(text)) {
            why = "the address '" + Text::printable(text) + "' is not valid UTF-8";
            return false;
        }
        utf8_ = true;
        out = address;
        return true;
    }
    std::string ascii;
    if (!IdnAddress::toAsciiAddress(text, ascii, why)) return false;
    out = SharedString(ascii);
    return true;
}

}  // namespace vandra
