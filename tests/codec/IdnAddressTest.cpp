#include <gtest/gtest.h>

#include <string>

#include "codec/IdnAddress.h"

namespace vandra {
namespace {

TEST(IdnAddressTest, DomainsBecomeTheirALabelsOrAnError) {
    const struct {
        std::string domain;
        bool converts;
        std::string ascii;  // the A-labels, or a word of the reason
    } cases[] = {
        {"bücher.example", true, "xn--bcher-kva.example"},
        {"BÜCHER.Example", true, "xn--bcher-kva.example"},
        {"münchen.bücher.example", true, "xn--mnchen-3ya.xn--bcher-kva.example"},
        {"例え.テスト", true, "xn--r8jz45g.xn--zckzah"},
        // NFC: u with a combining diaeresis is the same domain.
        {"bu\xcc\x88"
         "cher.example",
         true, "xn--bcher-kva.example"},
        // ASCII domains are left as they are, A-labels included.
        {"xn--bcher-kva.example", true, "xn--bcher-kva.example"},
        {"Example.ORG", true, "Example.ORG"},
        {"☃.example", false, "A-label"},
        {"-bücher.example", false, "A-label"},
        {"bücher..example", false, "host name"},
        {"bücher.example.", false, "host name"},
        // The mapping alone would drop the blank, the underscore and the "@".
        {"bü cher.example", false, "'bü cher.example'"},
        {"bü_cher.example", false, "host name"},
        {"bü@cher.example", false, "bü@cher"},
        {std::string(64, 'a') + ".bücher.example", false, "A-label"},
        {"b\xfc"
         "cher.example",
         false, "not valid UTF-8"},
        {"b\xc3\xbc\xc3"
         ".example",
         false, "not valid UTF-8"},
        {std::string("b\xc3\xbc\0x.example", 14), false, "no domain name"},
    };
    for (const auto& c : cases) {
        std::string ascii = "unchanged";
        std::string why;
        EXPECT_EQ(IdnAddress::toAsciiDomain(c.domain, ascii, why), c.converts) << c.domain;
        if (c.converts) {
            EXPECT_EQ(ascii, c.ascii) << c.domain;
        } else {
            EXPECT_EQ(ascii, "unchanged") << c.domain;
            EXPECT_NE(why.find(c.ascii), std::string::npos) << c.domain << ": " << why;
        }
    }
}

TEST(IdnAddressTest, AddressesKeepTheirLocalPartAndRefuseOneBeyondAscii) {
    const struct {
        std::string address;
        bool converts;
        std::string ascii;
    } cases[] = {
        {"anna@bücher.example", true, "anna@xn--bcher-kva.example"},
        {"\"a@b\"@bücher.example", true, "\"a@b\"@xn--bcher-kva.example"},
        {"anna@example.org", true, "anna@example.org"},
        {"jörg@example.org", false, "SMTPUTF8"},
        {"jörg@bücher.example", false, "SMTPUTF8"},
        {"bücher.example", false, "SMTPUTF8"},
        {"anna@☃.example", false, "A-label"},
    };
    for (const auto& c : cases) {
        std::string ascii;
        std::string why;
        EXPECT_EQ(IdnAddress::toAsciiAddress(c.address, ascii, why), c.converts) << c.address;
        if (c.converts)
            EXPECT_EQ(ascii, c.ascii) << c.address;
        else
            EXPECT_NE(why.find(c.ascii), std::string::npos) << c.address << ": " << why;
    }
}

TEST(IdnAddressTest, HeaderMailboxesChangeOnlyTheirDomain) {
    const struct {
        std::string mailbox;
        std::string expected;
    } cases[] = {
        {"Jörg Müller <anna@bücher.example>", "Jörg Müller <anna@xn--bcher-kva.example>"},
        {"\"Müller, J.\" <anna@bücher.example>", "\"Müller, J.\" <anna@xn--bcher-kva.example>"},
        {"=?utf-8?Q?J=C3=B6rg?= <anna@bücher.example>",
         "=?utf-8?Q?J=C3=B6rg?= <anna@xn--bcher-kva.example>"},
        {" anna@bücher.example (Anna) ", " anna@xn--bcher-kva.example (Anna) "},
        {"anna@bücher.example", "anna@xn--bcher-kva.example"},
        // Nothing to change, or nothing that could be changed safely.
        {"Jörg <anna@example.org>", "Jörg <anna@example.org>"},
        {"anna@☃.example", "anna@☃.example"},
        {"Jörg", "Jörg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdnAddress::withAsciiDomain(c.mailbox), c.expected) << c.mailbox;
}

TEST(IdnAddressTest, Utf8IsCheckedStrictly) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"Grüße 例え 😀", true},
        {"\xc3", false},              // cut short
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong, three bytes
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xfc\x80\x80\x80\x80\x80", false},
        {"a\xa9z", false},  // a lone continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(IdnAddress::isUtf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace vandra
