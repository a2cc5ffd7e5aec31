#include "base/WildcardMatch.h"

#include <cctype>

namespace vandra {

namespace {

// One pattern character; a backslash before it makes it literal and is part
// of its width. A backslash at the very end has nothing to escape and ends the
// pattern.
struct Token {
    unsigned char ch = 0;
    bool escaped = false;
    int width = 0;
};

bool atEnd(const char* p) {
    return p[0] == '\0' || (p[0] == '\\' && p[1] == '\0');
}

Token tokenAt(const char* p) {
    if (p[0] == '\\' && p[1] != '\0') return {static_cast<unsigned char>(p[1]), true, 2};
    return {static_cast<unsigned char>(p[0]), false, 1};
}

constexpr int kCarryOn = -1;

class Matcher {
public:
    Matcher(bool ignoreCase, bool literal) : ignoreCase_(ignoreCase), literal_(literal) {}

    int run(const char* s, const char* p) const {
        while (*s != '\0' && !atEnd(p)) {
            const Token t = tokenAt(p);
            const unsigned char c = static_cast<unsigned char>(*s);
            if (t.escaped || literal_) {
                if (t.ch == '*' && !t.escaped) {
                    const int done = star(s, p);
                    if (done != kCarryOn) return done;
                    continue;
                }
                if (!same(t.ch, c)) return 0;
                p += t.width;
                ++s;
                continue;
            }
            switch (t.ch) {
                case '*': {
                    const int done = star(s, p);
                    if (done != kCarryOn) return done;
                    continue;
                }
                case '?':
                    break;
                case '#':
                    if (!std::isdigit(c)) return 0;
                    break;
                case '!':
                    if (!std::isalpha(c)) return 0;
                    break;
                case '@':
                    while (std::isdigit(static_cast<unsigned char>(*s))) ++s;
                    ++p;
                    continue;
                case '$':
                    while (std::isalpha(static_cast<unsigned char>(*s))) ++s;
                    ++p;
                    continue;
                default:
                    if (!same(t.ch, c)) return 0;
                    break;
            }
            ++p;
            ++s;
        }
        if (*s == '\0' && !atEnd(p)) {
            const Token t = tokenAt(p);
            if (!t.escaped && (t.ch == '*' || t.ch == '@' || t.ch == '$')) return 1;
        }
        return *s == '\0' && atEnd(p) ? 1 : 0;
    }

private:
    unsigned char fold(unsigned char c) const {
        return ignoreCase_ ? static_cast<unsigned char>(std::toupper(c)) : c;
    }
    bool same(unsigned char a, unsigned char b) const { return fold(a) == fold(b); }

    // The rule a star's run is matched with: '#' and '!' stay classes even in
    // literal mode, everything else (escaped characters included) is itself.
    bool fits(const Token& t, unsigned char c) const {
        if (!t.escaped && t.ch == '#') return std::isdigit(c) != 0;
        if (!t.escaped && t.ch == '!') return std::isalpha(c) != 0;
        return same(t.ch, c);
    }

    // Handles the star at p. Returns the final answer (1 or 0), or kCarryOn
    // with s and p moved to where matching goes on without this star.
    int star(const char*& s, const char*& p) const {
        const char* after = p + 1;
        if (atEnd(after)) return 1;
        const Token c = tokenAt(after);
        for (const char* from = s;; ++from) {
            while (*from != '\0' && !fits(c, static_cast<unsigned char>(*from))) ++from;
            if (*from == '\0') return 0;
            const char* ss = from;
            const char* pp = after;
            while (*ss != '\0' && !atEnd(pp)) {
                const Token t = tokenAt(pp);
                if (!fits(t, static_cast<unsigned char>(*ss))) break;
                pp += t.width;
                ++ss;
            }
            if (atEnd(pp)) {
                if (*ss == '\0') return 1;
                continue;  // the pattern ended first: try a later start
            }
            if (!std::isalnum(tokenAt(pp).ch)) {
                s = ss;
                p = pp;
                return kCarryOn;
            }
        }
    }

    bool ignoreCase_;
    bool literal_;
};

}  // namespace

int wildcardMatch(const char* subject, const char* pattern, bool ignoreCase, bool literal) {
    if (subject == nullptr || pattern == nullptr) return 0;
    return Matcher(ignoreCase, literal).run(subject, pattern);
}

}  // namespace vandra
