/*
 * Fills the reader's message fields from header lines and takes MIME header values apart into
 * names, parameters and decoded text. messageField matches a line with fieldValue and writes what
 * it finds through the reader reference; the other functions keep no state between calls. A MIME
 * value usually passes through the same steps: comments become blanks, the text is split at each
 * ";" outside quotes, the attribute is matched, and quotes and escapes are undone. The functions
 * that return a string_view point into the caller's text, so that text must outlive the result;
 * those that rewrite the text return strings of their own.
 */
#include "read/HeaderInterpreter.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "base/Text.h"
#include "read/MailboxReader.h"
#include "read/ParserLimits.h"

namespace vandra {

namespace {

using Limits = ParserLimits;

// Returns a view of the same storage with white space taken off both ends; a text of nothing but
// white space becomes empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && Text::isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && Text::isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// One parameter value: a quoted string (its backslash escapes undone) or the
// token up to white space.
std::string quotedOrToken(std::string_view text) {
    text = trimmed(text);
    std::string value;
    if (text.empty() || text[0] != '"') {
        std::size_t stop = 0;
        while (stop < text.size() && !Text::isSpace(text[stop])) ++stop;
        value.assign(text.substr(0, stop));
        return value;
    }
    // Starts behind the opening quote and ends at the first unescaped one, or at the end of the
    // text when the closing quote is missing. A backslash is dropped and the character after it
    // kept, so "a\"b" yields a"b; a lone backslash at the very end stays.
    for (std::size_t i = 1; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value.push_back(text[i]);
    }
    return value;
}

// Undoes the percent escapes of an extended value; a NUL byte is left out.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs both hex digits inside the text: "a%20b" becomes "a b", while "%4" at
        // the end or "%zz" is kept as written. After a decoded escape, i moves two further and the
        // loop steps over the last digit.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            const char byte =
                static_cast<char>(Text::hexValue(text[i + 1]) * 16 + Text::hexValue(text[i + 2]));
            if (byte != '\0') out.push_back(byte);
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// File names are written in UTF-8; Latin-1 is the one other charset that
// maps byte for byte. Other charsets keep their bytes, as encoded words do.
std::string inUtf8(std::string_view charset, std::string text) {
    if (!Text::startsWithNoCase(charset, "iso-8859-1") &&
        !Text::startsWithNoCase(charset, "latin1")) {
        return text;
    }
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            // Latin-1 bytes from 0x80 up are the code points of the same number, which take two
            // bytes in UTF-8: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. The text can
            // therefore grow to twice its length, which is why callers cut it after this step.
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

// The value with its comments ("(...)", nested, outside quoted strings)
// made single blanks: RFC 2045 allows them between any two tokens.
std::string withoutComments(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    bool quoted = false;
    int depth = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Inside a comment nothing is copied; a backslash hides the next character, so "\)" does
        // not close it. The blank is written only when the outermost ")" is reached: "a(b(c)d)e"
        // becomes "a e". A comment left open swallows the rest of the value.
        if (depth > 0) {
            if (c == '\\') {
                ++i;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                out.push_back(' ');
            }
            continue;
        }
        if (quoted) {
            out.push_back(c);
            // The backslash and the character it protects are copied together, so an escaped quote
            // does not end the string here. The escapes stay in the text because quotedOrToken
            // undoes them later.
            if (c == '\\' && i + 1 < value.size()) {
                out.push_back(value[++i]);
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '(') {
            depth = 1;
        } else {
            if (c == '"') quoted = true;
            out.push_back(c);
        }
    }
    return out;
}

// The length of the parameter that starts text: up to the next ";" outside
// a quoted string.
std::size_t parameterLength(std::string_view text) {
    bool quoted = false;
    std::size_t stop = 0;
    for (; stop < text.size() && (quoted || text[stop] != ';'); ++stop) {
        if (text[stop] == '\\' && quoted) {
            ++stop;
        } else if (text[stop] == '"') {
            quoted = !quoted;
        }
    }
    return std::min(stop, text.size());
}

}  // namespace

// The text up to the line end ("%[^\r\n]").
std::string_view HeaderInterpreter::untilLineEnd(std::string_view text) {
    std::size_t stop = 0;
    while (stop < text.size() && text[stop] != '\r' && text[stop] != '\n') ++stop;
    return text.substr(0, stop);
}

// A header parameter: an opening double quote is skipped, then at most 255
// characters up to one of the stop characters.
std::string_view HeaderInterpreter::parameter(std::string_view text, std::string_view stops) {
    // Only an opening quote is taken off; a closing one ends the value only when stops contains
    // it.
    if (!text.empty() && text[0] == '"') text.remove_prefix(1);
    std::size_t stop = 0;
    while (stop < text.size() && stop < static_cast<std::size_t>(Limits::kMaxParameterLength) &&
           stops.find(text[stop]) == std::string_view::npos) {
        ++stop;
    }
    return text.substr(0, stop);
}

// The value of a parameter in the extended form of RFC 2231: "attribute*="
// with "charset'language'" and percent escapes, or numbered sections
// ("attribute*0*=", "attribute*1=", ...; a trailing "*" marks an escaped
// one) joined in order from 0 up to the first one missing. Nothing when the
// line has no such parameter.
std::optional<std::string> HeaderInterpreter::extendedParameter(std::string_view line,
                                                                std::string_view attribute) {
    constexpr int kMaxSections = 256;
    struct Section {
        bool escaped = false;
        std::string value;
    };
    // Keyed by section number, so sections may stand in any order on the line and are still joined
    // in ascending order. A number given twice keeps the later value.
    std::map<int, Section> sections;
    std::string_view rest = line.substr(std::min(line.find(';'), line.size()));
    while (!rest.empty()) {
        rest.remove_prefix(1);  // the ";"
        // The parameter runs to the next ";" outside a quoted string.
        std::size_t stop = 0;
        bool quoted = false;
        for (; stop < rest.size() && (quoted || rest[stop] != ';'); ++stop) {
            if (rest[stop] == '\\' && quoted) {
                ++stop;
            } else if (rest[stop] == '"') {
                quoted = !quoted;
            }
        }
        stop = std::min(stop, rest.size());
        const std::string_view parameter = trimmed(rest.substr(0, stop));
        rest.remove_prefix(stop);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view name = trimmed(parameter.substr(0, equals));
        // The length test comes first because it makes the index of the "*" valid. A plain "name="
        // is passed over here and left to parameterValue.
        if (name.size() <= attribute.size() || !Text::startsWithNoCase(name, attribute) ||
            name[attribute.size()] != '*') {
            continue;
        }
        name.remove_prefix(attribute.size() + 1);
        // These defaults serve "name*=", which has nothing after the star: a single escaped
        // section 0. "name*1*=" gives number 1, escaped, and "name*1=" gives number 1, taken
        // literally.
        int number = 0;
        bool escaped = true;
        if (!name.empty()) {
            std::size_t digits = 0;
            // The bound in the loop keeps a long run of digits from overflowing: "99999" stops at
            // 999, which the check below refuses.
            while (digits < name.size() && Text::isDigit(name[digits]) && number < kMaxSections) {
                number = number * 10 + (name[digits++] - '0');
            }
            const std::string_view tail = name.substr(digits);
            if (digits == 0 || number >= kMaxSections || (tail != "*" && !tail.empty())) continue;
            escaped = tail == "*";
        }
        sections[number] = Section{escaped, quotedOrToken(parameter.substr(equals + 1))};
    }
    // The map is sorted, so its first key is the lowest number; without section 0 the parameter
    // counts as absent.
    if (sections.empty() || sections.begin()->first != 0) return std::nullopt;

    std::string charset;
    std::string joined;
    int expected = 0;
    for (auto& [number, section] : sections) {
        // Stops at the first gap: with sections 0, 1 and 3, only 0 and 1 are joined.
        if (number != expected++) break;
        std::string_view value = section.value;
        if (number == 0 && section.escaped) {
            // "charset'language'" comes first.
            const std::size_t first = value.find('\'');
            const std::size_t second =
                first == std::string_view::npos ? first : value.find('\'', first + 1);
            // Both apostrophes are needed to split off the charset. Without them the whole value
            // is taken as text and charset stays empty, so no conversion follows.
            if (second != std::string_view::npos) {
                charset.assign(value.substr(0, first));
                value.remove_prefix(second + 1);
            }
        }
        joined += section.escaped ? percentDecoded(value) : std::string(value);
        if (joined.size() >= static_cast<std::size_t>(Limits::kMaxParameterLength)) break;
    }
    // Converted once after joining, since only section 0 names the charset and it holds for all
    // sections. Conversion can lengthen the text, hence the second length check.
    joined = inUtf8(charset, std::move(joined));
    if (joined.size() > static_cast<std::size_t>(Limits::kMaxParameterLength)) {
        joined.resize(static_cast<std::size_t>(Limits::kMaxParameterLength));
    }
    return joined;
}

std::string_view HeaderInterpreter::contentId(std::string_view value) {
    // "<%[^>\r\n]"
    if (value.empty() || value[0] != '<') return std::string_view();
    std::size_t stop = 1;
    while (stop < value.size() && value[stop] != '>' && value[stop] != '\r' &&
           value[stop] != '\n') {
        ++stop;
    }
    // Without a ">" the id runs to the line end or the end of the value.
    return value.substr(1, stop - 1);
}

std::optional<std::string_view> HeaderInterpreter::fieldValue(std::string_view line,
                                                              std::string_view name) {
    if (line.size() <= name.size() || !Text::startsWithNoCase(line, name)) return std::nullopt;
    std::size_t at = name.size();
    // "Name :" is the obsolete form (RFC 5322, section 4.5.8), still written.
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    // Requiring the colon here keeps a longer name from matching its own beginning: for "To", the
    // line "Tokyo: x" passes the prefix test but has "k" where the colon must be.
    if (at >= line.size() || line[at] != ':') return std::nullopt;
    ++at;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return untilLineEnd(line.substr(at));
}

std::string HeaderInterpreter::token(std::string_view value) {
    // The views below point into this local copy, so the result is built as a separate string.
    const std::string text = withoutComments(value);
    const std::string_view rest = trimmed(text);
    std::string out;
    for (std::size_t i = 0; i < rest.size() && !Text::isSpace(rest[i]) && rest[i] != ';' &&
                            out.size() < static_cast<std::size_t>(Limits::kMaxParameterLength);
         ++i) {
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(rest[i]))));
    }
    return out;
}

std::string HeaderInterpreter::mediaType(std::string_view value) {
    const std::string text = withoutComments(value);
    std::string_view type(text);
    type = type.substr(0, std::min(type.find(';'), type.size()));
    std::string out;
    for (const char c : type) {
        // White space and quotes are left out wherever they stand, so "Text / HTML; charset=x"
        // yields "text/html".
        if (Text::isSpace(c) || c == '"') continue;
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (out.size() >= static_cast<std::size_t>(Limits::kMaxParameterLength)) break;
    }
    // A value without a slash gives the empty string, which isTextLike accepts as text.
    return out.find('/') == std::string::npos ? std::string() : out;
}

std::optional<std::string> HeaderInterpreter::parameterValue(std::string_view value,
                                                             std::string_view attribute) {
    const std::string text = withoutComments(value);
    std::string_view rest(text);
    rest.remove_prefix(std::min(rest.find(';'), rest.size()));
    while (!rest.empty()) {
        rest.remove_prefix(1);  // the ";"
        const std::size_t length = parameterLength(rest);
        const std::string_view parameter = trimmed(rest.substr(0, length));
        rest.remove_prefix(length);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = trimmed(parameter.substr(0, equals));
        // The whole name must match, so "filename*" is not taken for "filename". The first match
        // is returned, even when its value is empty.
        if (!Text::equalsNoCase(name, attribute)) continue;
        const std::string_view raw = trimmed(parameter.substr(equals + 1));
        // A token runs to the ";" (blanks inside are taken as written, for
        // the mailers that leave names with blanks unquoted).
        std::string found = raw.empty() || raw[0] != '"' ? std::string(raw) : quotedOrToken(raw);
        if (found.size() > static_cast<std::size_t>(Limits::kMaxParameterLength)) {
            found.resize(static_cast<std::size_t>(Limits::kMaxParameterLength));
        }
        return found;
    }
    return std::nullopt;
}

// Compares with lower-case names, the form mediaType returns.
bool HeaderInterpreter::isTextLike(std::string_view mediaType) {
    if (mediaType.empty() || Text::startsWith(mediaType, "text/")) return true;
    if (!Text::startsWith(mediaType, "message/")) return false;
    return mediaType != "message/rfc822" && mediaType != "message/global" &&
           mediaType != "message/partial" && mediaType != "message/external-body";
}

std::string HeaderInterpreter::fileName(std::string_view raw) {
    // A name without the mark of an encoded word is returned unchanged, with no decoding and no
    // cut.
    if (raw.find("=?") == std::string_view::npos) return std::string(raw);
    std::string charset;
    std::string decoded = MailboxReader::decodeWordsOf(raw, charset, true);
    // A NUL would end the name early for every C-string consumer.
    decoded.erase(std::remove(decoded.begin(), decoded.end(), '\0'), decoded.end());
    decoded = inUtf8(charset, std::move(decoded));
    if (decoded.size() > static_cast<std::size_t>(Limits::kMaxParameterLength)) {
        decoded.resize(static_cast<std::size_t>(Limits::kMaxParameterLength));
    }
    return decoded;
}

// Returns true once the line is recognised, even when its value is empty or unusable and no field
// changes.
bool HeaderInterpreter::messageField(std::string_view line) {
    MailboxReader& r = reader_;
    struct Field {
        std::string_view name;
        SharedString ParsedMessage::*field;
        bool joined;
    };
    // The table pairs each field name with the member it fills; joined marks the fields that
    // collect several lines instead of keeping the last one.
    static constexpr Field kFields[] = {
        {"To", &ParsedMessage::to, true},
        {"Cc", &ParsedMessage::cc, true},
        {"Date", &ParsedMessage::date, false},
        {"Message-ID", &ParsedMessage::messageId, false},
        {"References", &ParsedMessage::references, false},
        {"Subject", &ParsedMessage::subject, false},
        {"From", &ParsedMessage::from, false},
        {"Reply-To", &ParsedMessage::replyTo, false},
        {"Sensitivity", &ParsedMessage::sensitivity, false},
        {"Disposition-Notification-To", &ParsedMessage::dispositionNotificationTo, false},
    };
    for (const Field& f : kFields) {
        const std::optional<std::string_view> raw = fieldValue(line, f.name);
        if (!raw) continue;
        // An empty line of a known field leaves an earlier value in place.
        if (raw->empty()) return true;
        const SharedString value = r.decodeHeaderWords(SharedString(*raw));
        SharedString& field = r.*(f.field);
        if (!f.joined) {
            field = value;
            return true;
        }
        // Joined values are cut at the limit, never dropped whole.
        const int separator = field.empty() ? 0 : 1;
        // The comma is counted before the value: with 10 characters left behind a non-empty field,
        // it takes one and at most 9 of the value follow.
        const int room = Limits::kMaxHeaderLength - field.length() - separator;
        if (room <= 0) return true;
        if (separator != 0) field += ",";
        field += value.length() <= room
                     ? value
                     : SharedString(value.view().substr(0, static_cast<std::size_t>(room)));
        return true;
    }

    std::optional<std::string_view> priority = fieldValue(line, "Importance");
    if (!priority) priority = fieldValue(line, "X-MSMail-Priority");
    if (priority) {
        const std::string_view value = *priority;
        if (Text::startsWithNoCase(value, "High")) {
            r.importance = ParsedMessage::kImportanceHigh;
        } else if (Text::startsWithNoCase(value, "Low")) {
            r.importance = ParsedMessage::kImportanceLow;
        } else if (Text::startsWithNoCase(value, "Normal")) {
            r.importance = ParsedMessage::kImportanceNormal;
        } else {
            // Any other word resets the importance to none, so a later X-Priority line may still
            // set it.
            r.importance = ParsedMessage::kImportanceNone;
        }
        return true;
    }
    if (const std::optional<std::string_view> number = fieldValue(line, "X-Priority")) {
        // A level already set stays, so the first usable X-Priority line wins over later ones.
        // Importance and X-MSMail-Priority assign without this test and so prevail in either
        // order.
        if (r.importance != ParsedMessage::kImportanceNone) return true;
        std::string_view value = *number;
        bool negative = false;
        if (!value.empty() && (value[0] == '-' || value[0] == '+')) {
            negative = value[0] == '-';
            value.remove_prefix(1);
        }
        if (value.empty() || !Text::isDigit(value[0])) return true;
        long long level = 0;
        // Reads leading digits only, so "1 (Highest)" gives 1, which is high. The bound prevents
        // overflow: "99999" stops at 9999, still low.
        for (std::size_t i = 0; i < value.size() && Text::isDigit(value[i]) && level < 1000; ++i) {
            level = level * 10 + (value[i] - '0');
        }
        if (negative) level = -level;
        if (level <= 2) {
            r.importance = ParsedMessage::kImportanceHigh;
        } else if (level == 3) {
            r.importance = ParsedMessage::kImportanceNormal;
        } else {
            r.importance = ParsedMessage::kImportanceLow;
        }
        return true;
    }
    return false;
}

}  // namespace vandra
