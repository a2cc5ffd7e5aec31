/*
 * Serves the web mail's site file interface by passing its calls to one ConfigFile, whose path
 * exists() checks anew each time.
 */
#include "app/WebMailSiteFile.h"

#include <filesystem>

namespace vandra {

bool WebMailSiteFile::exists() const {
    return std::filesystem::exists(file_.path().text());
}

void WebMailSiteFile::readCgiSiteKeys(Settings& settings, SharedString& vandraPath) const {
    file_.readCgiSiteKeys(settings, vandraPath);
}

void WebMailSiteFile::readPageKeys(Settings& settings) const {
    file_.readPageKeys(settings);
}

}  // namespace vandra
