// CgiSiteFile: the keys of the site file (vandra.txt in the working
// directory) that a web-mail request reads itself: VANDRA_PATH, MIME,
// CHARSET and EXTRACT at the start of every request, the page keys (FONT,
// TITLE, HEADER, TRAILER and the body colours) with "-title" or "-config".
// The entry point hands the request decoder its reader of the file.
#pragma once

#include "base/SharedString.h"

namespace vandra {

class Settings;

class CgiSiteFile {
public:
    virtual ~CgiSiteFile() = default;
    virtual bool exists() const = 0;
    // VANDRA_PATH into vandraPath (empty when not given), the other keys
    // into the settings.
    virtual void readCgiSiteKeys(Settings& settings, SharedString& vandraPath) const = 0;
    virtual void readPageKeys(Settings& settings) const = 0;
};

}  // namespace vandra
