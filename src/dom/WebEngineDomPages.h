// Pages read through Qt WebEngine: each saved page is given to an offscreen
// page of its own, as coming from its web address, on the thread the reader
// lives on (the program's GUI thread); its scripts run, and its script links
// and event handlers are run with every navigation they start captured and
// cancelled. Every request the engine makes is refused: the page's content is
// all it gets.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "parse/DomPages.h"

class QWebEngineProfile;

namespace qv {

class DomRequestGuard;
class DomCapturePage;

// Whether the engine can start in this process: its sandbox does not run for
// the superuser, and the engine then ends the whole process, unless the
// sandbox was turned off in the environment. `why` says why not.
bool WebEngineCanStart(std::string& why);

class WebEngineDomPages : public QObject, public DomPageEngine {
    Q_OBJECT

  public:
    // Made on the thread that runs the Qt event loop; a QGuiApplication (or
    // QApplication) must exist.
    explicit WebEngineDomPages(QObject* parent = nullptr);
    ~WebEngineDomPages() override;

    // From any thread; on the reader's own thread an event loop runs meanwhile.
    DomPage Read(const DomPageRequest& request, StopSignal* stop) override;

    // How long a page may take to load and be read, and how long its own
    // scripts get after the load before it is read.
    void SetTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }
    void SetSettleTime(std::chrono::milliseconds settle) { settle_ = settle; }
    // Requests refused since the reader was made.
    int RefusedRequests() const;

    struct Job;

  private:
    void Enqueue(const std::shared_ptr<Job>& job);
    void StartNext();
    void ReadLoaded(const std::shared_ptr<Job>& job);
    // The job's end; `dropPage` when the page is not to serve again (its
    // renderer was stopped).
    void Finish(const std::shared_ptr<Job>& job, DomPage page, bool dropPage = false);

    std::unique_ptr<DomRequestGuard> guard_;
    QWebEngineProfile* profile_ = nullptr;
    std::deque<std::shared_ptr<Job>> queue_;
    std::shared_ptr<Job> current_;
    QPointer<DomCapturePage> page_;
    std::atomic<std::chrono::milliseconds> timeLimit_{std::chrono::seconds(30)};
    std::atomic<std::chrono::milliseconds> settle_{std::chrono::milliseconds(50)};
};

}  // namespace qv
