// HeaderInterpreter: what the header lines of a message and of its parts
// mean, as far as they fill fields of the ParsedMessage.
//
// messageField takes one (unfolded) header line of the message itself: To
// and Cc are joined over all their lines with "," (cut at
// ParserLimits::kMaxHeaderLength), Date, Message-ID, References, Subject,
// From, Reply-To, Sensitivity and Disposition-Notification-To take the last
// line's value (RFC 2047 words decoded when the reader decodes them), and
// Importance, X-MSMail-Priority and X-Priority set the importance (a number
// up to 2 is high, 3 normal, more low; X-Priority does not override the
// other two). Fields are found as fieldValue finds them (any case, blanks
// or none around the colon). It returns false for every other line.
//
// The helpers read the parameters of MIME header lines: parameter takes an
// opening double quote off and stops at one of the stop characters, at most
// kMaxParameterLength characters; extendedParameter reads the extended form
// of RFC 2231 ("name*=charset'lang'text" or numbered sections joined in
// order from 0, percent escapes undone, Latin-1 made UTF-8), nothing when the
// line has none; contentId the text between "<" and ">".
//
// Field names and MIME values follow RFC 5322 and RFC 2045 rather than one
// fixed spelling: fieldValue finds a field by its name in any case, with
// blanks allowed before the colon and none needed after it; mediaType and
// parameterValue read a Content-Type or Content-Disposition value with
// blanks, folding and comments anywhere between its tokens, parameter names
// in any case and values quoted or not. fileName decodes the encoded words
// that many mailers put inside a quoted file name (RFC 2047 forbids it, the
// readers of the world accept it), Latin-1 made UTF-8 as for RFC 2231.
// isTextLike says which parts are read as text: text/*, no type at all, and
// the reports of message/* (delivery and disposition notifications); an
// embedded message/rfc822 (or message/global) is not.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vandra {

class MailboxReader;

class HeaderInterpreter {
public:
    explicit HeaderInterpreter(MailboxReader& reader) : reader_(reader) {}

    bool messageField(std::string_view line);

    // The text up to the line end.
    static std::string_view untilLineEnd(std::string_view text);
    static std::string_view parameter(std::string_view text, std::string_view stops);
    static std::optional<std::string> extendedParameter(std::string_view line,
                                                        std::string_view attribute);
    // The id of a Content-ID value ("<id>"), empty without the "<".
    static std::string_view contentId(std::string_view value);

    // The value of the field called name (after the colon and its blanks, up
    // to the line end), or nothing when the line holds another field.
    static std::optional<std::string_view> fieldValue(std::string_view line, std::string_view name);
    // The first token of a value (a transfer encoding), in lower case.
    static std::string token(std::string_view value);
    // "type/subtype" in lower case; empty when the value has none.
    static std::string mediaType(std::string_view value);
    // The plain (not RFC 2231) parameter attribute of a MIME value, at most
    // kMaxParameterLength bytes; nothing when it is absent.
    static std::optional<std::string> parameterValue(std::string_view value,
                                                     std::string_view attribute);
    static bool isTextLike(std::string_view mediaType);
    static std::string fileName(std::string_view raw);

private:
    MailboxReader& reader_;
};

}  // namespace vandra
