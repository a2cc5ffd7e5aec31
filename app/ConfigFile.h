// ConfigFile: the site and configuration file ("vandra.txt" in the working
// directory) and its four readers.
//
// A line is a key, white space, then the value. A key matches when the line
// begins with it, case-insensitively, over the key's own length: "HOST" also
// matches "HOSTS x". The value is the rest of the line after its first word
// and the white space that follows, up to CR or LF, cut at a fixed length
// (short 255, long 1023, page 16383); a line without one gives the empty value.
// Values pass through unquote (double quote, escapes off) unless a key says
// otherwise; numbers are read as the C library reads them (0 when none).
//
// Lines are read up to a limit (1023 characters for the site keys, 4095 for
// the configuration keywords, 16383 for the page keys); the rest of a longer
// line is dropped, never read as a line of its own.
//
// Each reader returns 1 when it read the file, 0 when the file is missing (or,
// for readConfiguration, when readConfig is off). Nothing is ever reported:
// unknown lines are ignored.
#pragma once

#include <string_view>

#include "base/SharedString.h"
#include "settings/Settings.h"

namespace vandra {

class Clients;

class ConfigFile {
public:
    static constexpr const char* kDefaultName = Settings::kSiteFileName;
    static constexpr int kShortValue = 255;
    static constexpr int kLongValue = 1023;
    static constexpr int kPageValue = 16383;
    static constexpr int kSiteLine = 1023;
    static constexpr int kConfigLine = 4095;
    static constexpr int kPageLine = 16383;

    explicit ConfigFile(SharedString path = kDefaultName);

    // PROXY_HOST, PROXY_PORT, METER.
    int readSiteKeys(Settings& settings) const;
    // VANDRA_PATH (into vandraPath, not unquoted), MIME, CHARSET, EXTRACT.
    int readCgiSiteKeys(Settings& settings, SharedString& vandraPath) const;
    // FONT, TITLE, HEADER, TRAILER, BACKGROUND, TEXT, BGCOLOR.
    int readPageKeys(Settings& settings) const;
    // The keyword groups and the label keys; only when settings.readConfig.
    int readConfiguration(Settings& settings, Clients& clients) const;

    // One line of the configuration file (without its line feed).
    static void applyConfigurationLine(std::string_view line, Settings& settings, Clients& clients);

    // The value of a line, cut at limit characters, before any unquote.
    static SharedString rawValue(std::string_view line, int limit);

    const SharedString& path() const { return path_; }

private:
    SharedString path_;
};

}  // namespace vandra
