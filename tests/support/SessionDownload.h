// A whole download for the tests that run one against the test servers: a
// folder of its own, an observer that ignores the events (the log file is
// written all the same), the project, its session and its parser.
#pragma once

#include <string>

#include "engine/DownloadSession.h"
#include "session/SessionParser.h"
#include "project/LocalPath.h"
#include "support/TempDir.h"

namespace qv::test {

class QuietEvents : public EngineObserver {
  public:
    void OnEvent(const DownloadEvent&) override {}
    void OnLog(int, const std::string&) override {}
};

struct SessionDownload {
    explicit SessionDownload(const std::string& start) {
        ProjectSettings& s = project.Settings();
        s.startUrls[0] = start;
        s.projectDir = InternalPath(dir.Path().string()) + "\\";
        doc.SetParser(&parser);
    }
    ProjectSettings& Settings() { return project.Settings(); }

    TempDir dir;
    QuietEvents events;
    Project project;
    DownloadSession doc{project, events};
    SessionParser parser{doc};
};

}  // namespace qv::test
