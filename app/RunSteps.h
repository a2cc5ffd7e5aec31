// RunSteps: the steps of a cycle that other subsystems carry out, behind one
// seam so that the entry point's sequence can be observed in tests.
//
// The default implementations call the real subsystems. A test derives from
// this class, overrides what it wants to watch (typically the two drivers) and
// hands it to Program.
#pragma once

#include "run/Clients.h"
#include "settings/Settings.h"

namespace vandra {

class RunSteps {
public:
    virtual ~RunSteps() = default;

    // The web-mail request decoder; false refuses the request (exit code 1).
    virtual bool decodeCgiRequest(Settings& settings, Clients& clients, int argc, char** argv);
    // The system's first name server, or "" when none is configured.
    virtual SharedString systemNameServer();
    virtual void readFormPost(Settings& settings, Clients& clients);
    virtual void directoryLookup(Settings& settings);
    // 0, or 1 when a utility could not read or write all of its data.
    virtual int utilities(Settings& settings);
    virtual void readAliasFile(Settings& settings);
    // The recipients of an address list file, joined with commas.
    virtual SharedString readListFile(Settings& settings, const SharedString& path);
    virtual void releaseWebState();

    virtual int sendDriver(Settings& settings, Clients& clients);
    virtual int receiveDriver(Settings& settings, Clients& clients);
};

}  // namespace vandra
