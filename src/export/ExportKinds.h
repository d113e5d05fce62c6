// The writers of the export kinds that copy files, called by RunExport.
#pragma once

#include "export/ProjectExport.h"

namespace qv {

// Copies the project's files into a folder, keeping their layout relative to
// the project's folder.
ExportOutcome CopyToFolder(const ContentsTree& tree, const ExportRequest& request,
                           const ExportProgress& progress, DownloadLog* log);
// Packs the project's files into a zip archive.
ExportOutcome PackIntoZip(const ContentsTree& tree, const ExportRequest& request,
                          const ExportProgress& progress);
// Stores every saved file in the URL cache under its address.
ExportOutcome StoreInUrlCache(const ContentsTree& tree, const ExportRequest& request,
                              const ExportProgress& progress);

// The folder whose saved files an export takes (native, ending in '/'; empty: any).
std::string SavedFilesRoot(const ExportRequest& request);
// Counts a file that could not be read, names it for a person and in the log.
void NoteSkipped(ExportOutcome& outcome, const std::string& file, DownloadLog* log);

// The outcome of a failed export: the message for a person and why.
ExportOutcome Failed(std::string message, std::string reason);
ExportOutcome Stopped();
inline constexpr const char* kFailedToCopyProject = "Failed to copy project.";

}  // namespace qv
