// WebMailSiteFile: the web mail's keys of the site file, read by ConfigFile
// from vandra.txt in the working directory.
#pragma once

#include "app/ConfigFile.h"
#include "webmail/CgiSiteFile.h"

namespace vandra {

class WebMailSiteFile : public CgiSiteFile {
public:
    explicit WebMailSiteFile(SharedString path = ConfigFile::kDefaultName) : file_(path) {}
    bool exists() const override;
    void readCgiSiteKeys(Settings& settings, SharedString& vandraPath) const override;
    void readPageKeys(Settings& settings) const override;

private:
    ConfigFile file_;
};

}  // namespace vandra
