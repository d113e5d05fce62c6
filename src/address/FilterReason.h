// Why the scope rules refused an address (the statusDetail of a FilteredOut node).
#pragma once

namespace qv {

enum FilterReason : int {
    kReasonOtherServer = 1,
    kReasonUrlFilter = 2,
    kReasonFileFilter = 3,
    kReasonTooBig = 4,
    kReasonTooSmall = 5,
    kReasonPreview = 6,
    kReasonOutsideStartDir = 7,
    kReasonLevel = 8,
    kReasonRepeatedSegments = 9,  // the path repeats a segment pattern: a crawler trap
    kReasonRobots = 10,           // the server's robots.txt refuses it
};

}  // namespace qv
