#pragma once
// Handing the QoS profile files of the list to the participant factory: the files flagged for
// loading are offered one more at a time, so that the file the factory refuses is known, its
// flag cleared, and every file before it kept.

#include <functional>
#include <string>
#include <vector>

#include "app/workspace/workspace_file.h"

namespace qav::tessel {

// setProfileUrls replaces the factory's list of profile files with the full names given and
// answers whether the factory took them; reportRefused is told the full name of a refused file.
// Relative names are taken from workspaceFolder (which ends with '/'). Returns TRUE when no
// flagged file was refused.
bool QosFiles_load(std::vector<QosFileEntry> &files, const std::string &workspaceFolder,
                   const std::function<bool(const std::vector<std::string> &urls)> &setProfileUrls,
                   const std::function<void(const std::string &fullName)> &reportRefused);

}  // namespace qav::tessel
