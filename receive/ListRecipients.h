// ListRecipients: the list server's subscriber entries for one run, read
// from the list file under its lock and worked on as requests come in, and
// whether they changed since the file was last written.
#pragma once

#include "base/SharedString.h"

namespace vandra {

struct ListRecipients {
    // The entries, comma-joined as readListFile gives them (the "#" ones too).
    SharedString entries;
    bool changed = false;
};

}  // namespace vandra
