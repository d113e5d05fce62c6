// The copy of a downloaded project to a device over the local network: a
// companion app on the device serves an HTTP address with a status page and
// takes the project's files as multipart POSTs, one request per file or in
// zip batches.
//
// The requests go straight to the device: no redirect is followed, and a
// device that answers with anything but 200 has refused the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/FetchContext.h"
#include "export/SiteLists.h"

namespace qv {

class ContentsTree;
class DownloadLog;
struct ExportRequest;
struct ExportOutcome;
struct ProjectSettings;

// The batch sizes the transfer options offer ("Small", "Medium", "Large").
inline constexpr std::uint64_t kBatchSmall = 10485760;
inline constexpr std::uint64_t kBatchMedium = 20971520;
inline constexpr std::uint64_t kBatchLarge = 31457280;
// A stored batch size as the options know it: any other value is Medium.
std::uint64_t DeviceBatchSize(long long stored);

// How requests to the device are made: the program's connection options
// (proxies) and the project's agent and time-out.
struct DeviceConnection {
    TransferOptions transfer;
    std::string agent;
    int timeout = 60;  // seconds; the transfer layer keeps it within its bounds
};

// Asked when one upload failed, with the question for a person; true goes on
// with the next file. `stopped` tells whether the export was stopped while
// the question waits (a stopped export takes no answer).
using AskContinue =
    std::function<bool(const std::string& question, const std::function<bool()>& stopped)>;

// What the copy to a device needs besides the device's address (the
// request's target).
struct DeviceUploadOptions {
    bool batches = true;
    std::uint64_t batchSize = kBatchMedium;
    std::string title;   // the project's title
    std::string syncId;  // the project's sync id (DeviceSyncId)
    DeviceConnection connection;
    // Where batch archives are made (each is deleted once sent); empty: the
    // system's temporary folder.
    std::string tempFolder;
    AskContinue askContinue;  // none: No
    // The step under way, for a person ("Uploading files...", ...); may be empty.
    std::function<void(const std::string& text)> status;
};

// What the device's status page says.
struct DeviceStatus {
    bool read = false;     // the page came
    bool uploads = false;  // it takes project uploads
    bool batches = false;  // it takes batch archives
};

// The status page's address: the device address, a '/' when it has none at
// its end, and "status.html". Empty for an empty address.
std::string DeviceStatusAddress(const std::string& deviceAddress);
// Reads the two flags from a status page's text.
DeviceStatus ReadDeviceStatus(const std::string& page);
// Asks the device for its status page; the request has five seconds in all.
DeviceStatus CheckDevice(const std::string& deviceAddress, const DeviceConnection& connection);

// The content type an uploaded file is sent with, by its name's extension.
std::string UploadContentType(const std::string& fileName);

// The project's sync id, made from the millisecond tick count when it has
// none yet (and kept in the settings); `created` says whether it was made now.
std::string DeviceSyncId(ProjectSettings& settings, bool* created = nullptr);

// The question asked when one upload failed: the error text and the file.
std::string UploadFailedQuestion(const std::string& error, const std::string& file);
inline constexpr const char* kFailedToCopyToDevice = "Failed to copy downloaded files to iPhone.";

// Uploads the project's saved files to the device at `request.target`. The
// first file goes alone; with batches the others go in zip archives of at
// most the batch size (a larger file makes a batch of its own). A file the
// device did not take is written to `log` (when given).
ExportOutcome UploadToDevice(const ContentsTree& tree, const ExportRequest& request,
                             const ExportProgress& progress, DownloadLog* log);

}  // namespace qv
