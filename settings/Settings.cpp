/*
 * Resets by assigning a fresh object, with readConfig and labels set aside and put back.
 */
#include "settings/Settings.h"

#include <utility>

namespace vandra {

void Settings::reset() {
    const int keepReadConfig = readConfig;
    Labels keepLabels = std::move(labels);
    *this = Settings();
    readConfig = keepReadConfig;
    labels = std::move(keepLabels);
}

}  // namespace vandra
