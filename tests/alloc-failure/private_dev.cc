// SPDX-License-Identifier: MIT
#include "private_dev.h"

#include <fstream>
#include <sstream>
#include <string>

namespace alloc_failure {

// Looks through the process's own mount table for a tmpfs named private-dev on /dev; a table that
// cannot be opened gives false.
bool inside_private_dev() {
    // mountinfo: ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS ... - TYPE SOURCE ...
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point;
        fields >> id >> parent >> device >> root >> mount_point;
        const std::string private_tmpfs = " - tmpfs private-dev ";
        // Optional fields before the separator vary in number, so type and source are located from
        // it.
        size_t separator = line.find(" - ");
        if (mount_point == "/dev" && separator != std::string::npos &&
            line.compare(separator, private_tmpfs.size(), private_tmpfs) == 0) {
            return true;
        }
    }
    // No entry matched.
    return false;
}

}  // namespace alloc_failure
