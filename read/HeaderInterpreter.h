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
// other two). It returns false for every other line.
//
// The helpers read the parameters of MIME header lines: parameter takes an
// opening double quote off and stops at one of the stop characters, at most
// kMaxParameterLength characters; extendedParameter reads the extended form
// of RFC 2231 ("name*=charset'lang'text" or numbered sections joined in
// order from 0, percent escapes undone, Latin-1 made UTF-8), nothing when the
// line has none; contentId the text between "<" and ">".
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
    // A type, charset or name: stops before ";", a double quote, CR or LF.
    static std::string_view typeParameter(std::string_view text);
    static std::optional<std::string> extendedParameter(std::string_view line,
                                                        std::string_view attribute);
    // The id of a Content-ID value ("<id>"), empty without the "<".
    static std::string_view contentId(std::string_view value);

private:
    MailboxReader& reader_;
};

}  // namespace vandra
