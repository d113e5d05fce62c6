// The "Download Info" tab: one line per worker, the counters, the current and
// average speed, the elapsed and remaining time on seven-segment displays, the
// plot of the last speeds and the speed-level slider. A thin view over
// DownloadStatistics, which it feeds with the session's events and a tick
// once a second while the session's clock runs.
#pragma once

#include <QWidget>

#include "engine/DownloadStatistics.h"

class QLabel;
class QLCDNumber;
class QSlider;
class QTimer;
class QTreeWidget;

namespace qv {

class SpeedPlot;

class DownloadInfoView : public QWidget {
    Q_OBJECT
  public:
    explicit DownloadInfoView(QWidget* parent = nullptr);

    void SetFileLimit(bool limitFileCount, int maxFileCount);
    // Applies events of the session; Refresh shows them.
    void HandleEvent(const DownloadEvent& event);
    void Refresh();
    // Back to the empty figures of no download (another project is shown).
    void Reset();
    void SetSpeedLevel(int level);

    const DownloadStatistics& Statistics() const { return stats_; }
    QTreeWidget* WorkerLines() const { return lines_; }

  signals:
    void speedLevelChanged(int level);
    // The context menu of a worker line.
    void showFileLocation(const QString& address);
    void abortFile(int slot);

  private:
    void Tick();

    DownloadStatistics stats_;
    QTreeWidget* lines_;
    QLabel* counters_;
    QLabel* speeds_;
    QLabel* status_;
    QLCDNumber* elapsed_;
    QLCDNumber* remaining_;
    SpeedPlot* plot_;
    QSlider* speed_;
    QTimer* tick_;
};

}  // namespace qv
