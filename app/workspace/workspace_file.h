#pragma once
// The workspace file "QAV_TESSEL.xml": the domain id, the two tick periods and the QoS profile
// files with their load flags, kept from one run to the next. Read once at start-up through
// the XML reader; rewritten in place by replacing the text between two markers, so that the
// rest of the file stays exactly as the user left it.
//
// GUI thread only; nothing here takes a lock.

#include <cstdint>
#include <string>
#include <vector>

#include "app/startup/shapes_settings.h"

namespace qav::tessel {

// One QoS profile file of the application's list.
struct QosFileEntry {
    std::string path;   // as the user gave it: absolute, or relative to the workspace file's folder
    bool load = false;  // handed to the participant factory when true
};

inline constexpr const char *WORKSPACE_FILE_NAME = "QAV_TESSEL.xml";

// Written when the file is missing, exactly so (no line end after the last line).
inline constexpr const char *WORKSPACE_DEFAULT_CONTENT =
    "<dds>\n   <qav_tessel>\n     <domainId>0</domainId>\n       <qos>\n       </qos>\n   </qav_tessel>\n "
    "</dds>";

// The user's documents folder: $XDG_DOCUMENTS_DIR, else $HOME/Documents ("./Documents" without
// a home). No trailing '/'.
std::string Workspace_documentsFolder();

// The folder of this program's executable followed by '/', or "" when it cannot be read.
std::string Workspace_executableFolder();

// The first that exists of ./QAV_TESSEL.xml and <executableFolder>../../QAV_TESSEL.xml, else
// (whether it exists or not) <documentsFolder>/QAV/QAV Tessel 2.0.7/QAV_TESSEL.xml.
// executableFolder ends with '/' or is "" (then skipped).
std::string Workspace_find(const std::string &executableFolder, const std::string &documentsFolder);

enum class WorkspaceLoadResult {
    read,          // parsed; its values are in the settings and the list
    created,       // was missing: written with the default content; the settings keep their values
    notCreatable,  // was missing and could not be written
    corrupted,     // could not be parsed; nothing was changed
    readerFailed,  // the XML reader or its classes could not be made
};

// Reads settings.workspaceFile into settings (domainId, pubInterval, subInterval) and appends
// its `file` elements whose load is "true" or "false" to qosFiles, in order; a missing file is
// created (with its folders) instead. Values already set stay when the file lacks them.
WorkspaceLoadResult Workspace_load(const std::string &path, ShapesSettings &settings,
                                   std::vector<QosFileEntry> &qosFiles);

// The file the rewriters change: workspaceFile when workspaceFolder is absolute, else
// workspaceFolder followed by the file's own name.
std::string Workspace_rewritePath(const ShapesSettings &settings);

// Replace the text between the first <domainId> and the first </domainId> after it (or
// between <qos> and </qos> with one line per entry) and write the file back with one more line
// end. FALSE, the file untouched, when it cannot be read or replaced or lacks the markers.
bool Workspace_rewriteDomainId(const std::string &path, int32_t domainId);
bool Workspace_rewriteQosFiles(const std::string &path, const std::vector<QosFileEntry> &qosFiles);

}  // namespace qav::tessel
