/*
 * Shows a download session's figures. Events and the file limit go straight into one
 * DownloadStatistics object, and Refresh copies its worker lines, counters, speeds, status and
 * clock texts into the tree, labels and seven-segment displays. A one-second timer calls Tick,
 * which advances the statistics and refreshes again; Refresh starts and stops that timer as the
 * statistics clock runs or halts. The speed plot reads the same statistics object through a
 * reference each time it paints, so it only needs an update after the figures change. Whoever
 * feeds events must call Refresh so that both the view and the timer follow.
 */
#include "ui/DownloadInfoView.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLCDNumber>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "project/FileExt.h"

namespace qv {

// The last speeds as a line over a light grid, scaled to the highest shown.
class SpeedPlot : public QWidget {
  public:
    // Keeps a reference, not a copy. The view's statistics object must outlive the plot, and Reset
    // assigns into that same object, so the reference stays valid.
    SpeedPlot(const DownloadStatistics& stats, QWidget* parent) : QWidget(parent), stats_(stats) {
        setMinimumHeight(90);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().base());
        p.setPen(QPen(palette().mid().color(), 1, Qt::DotLine));
        // Three dotted lines split the height into quarters, at height*1/4, 2/4 and 3/4. The grid
        // is drawn even when there is nothing to plot.
        for (int i = 1; i < 4; ++i) {
            const int y = height() * i / 4;
            p.drawLine(0, y, width(), y);
        }
        const auto& values = stats_.SpeedPlot();
        // A line needs two points, so with zero or one value only the grid shows.
        if (values.size() < 2) {
            return;
        }
        // The highest value sets the scale and is never below 1.0, so an all-zero series draws
        // along the bottom instead of dividing by zero.
        const double top = std::max(1.0, *std::max_element(values.begin(), values.end()));
        // At first a minute fills the width; later the last 600 values do.
        const std::size_t span =
            std::clamp<std::size_t>(values.size(), 60, DownloadStatistics::kPlotValues);
        // step is the pixel distance between neighbouring values across span-1 gaps, and x0 puts
        // the newest value at the right edge. With a width of 590 and 30 values, span is 60, step
        // is 590/59 = 10 and x0 is 590 - 290 = 300, so the line fills the right half.
        const double step = static_cast<double>(width()) / static_cast<double>(span - 1);
        const double x0 = width() - step * static_cast<double>(values.size() - 1);
        QPainterPath path;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Values map into the height with a 2-pixel margin: with height 90, a value equal to
            // top lands at y = 2 and zero lands at y = 88.
            const QPointF point(x0 + step * static_cast<double>(i),
                                height() - 2 - (height() - 4) * values[i] / top);
            // The first point starts the path and each later one extends it.
            i == 0 ? path.moveTo(point) : path.lineTo(point);
        }
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().highlight().color(), 1.5));
        p.drawPath(path);
        p.setPen(palette().text().color());
        // The label gives the scale's top value, which is the highest speed shown.
        p.drawText(rect().adjusted(4, 2, -4, -2), Qt::AlignTop | Qt::AlignLeft,
                   QString::asprintf("%.1f KB/sec", top));
    }

  private:
    const DownloadStatistics& stats_;
};

namespace {

// The icon of a worker line by its file's type group: the desktop theme's,
// else the style's plain file.
QIcon TypeIcon(int fileType, const QStyle* style) {
    // Any group not listed below, including unknown values, keeps the generic text icon name.
    const char* name = "text-x-generic";
    switch (fileType) {
        case kGroupHtml:
            name = "text-html";
            break;
        case kGroupImage:
            name = "image-x-generic";
            break;
        case kGroupAudio:
            name = "audio-x-generic";
            break;
        case kGroupVideo:
            name = "video-x-generic";
            break;
        case kGroupArchive:
            name = "package-x-generic";
            break;
        case kGroupJava:
            name = "application-x-executable";
            break;
        default:
            break;
    }
    return QIcon::fromTheme(name, style->standardIcon(QStyle::SP_FileIcon));
}

// Builds one of the two clock displays: eight flat digits that show zero time until the first
// Refresh.
QLCDNumber* ClockDisplay(QWidget* parent) {
    auto* lcd = new QLCDNumber(8, parent);
    lcd->setSegmentStyle(QLCDNumber::Flat);
    lcd->setMinimumHeight(32);
    lcd->display("0:00:00");
    return lcd;
}

}  // namespace

// Members are initialised in declaration order, and stats_ is declared before plot_, so the plot
// is handed an already built statistics object.
DownloadInfoView::DownloadInfoView(QWidget* parent)
    : QWidget(parent),
      lines_(new QTreeWidget(this)),
      counters_(new QLabel(this)),
      speeds_(new QLabel(this)),
      status_(new QLabel(this)),
      elapsed_(ClockDisplay(this)),
      remaining_(ClockDisplay(this)),
      plot_(new SpeedPlot(stats_, this)),
      speed_(new QSlider(Qt::Horizontal, this)),
      tick_(new QTimer(this)) {
    lines_->setColumnCount(3);
    lines_->setHeaderLabels({tr("File Name"), tr("Size"), tr("Status")});
    lines_->setRootIsDecorated(false);
    lines_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lines_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Right-click on a worker line offers showing its file or aborting it. The menu runs modally,
    // so its lambdas only need the captured address and slot.
    connect(lines_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* item = lines_->itemAt(at);
        // Rows of idle workers carry an empty address in their user-role data, as Refresh stores
        // it, so they get no menu.
        if (!item || item->data(0, Qt::UserRole).toString().isEmpty()) {
            return;
        }
        const QString address = item->data(0, Qt::UserRole).toString();
        // The row index serves as the worker slot. This holds because Refresh keeps exactly one
        // row per statistics line, in the same order.
        const int slot = lines_->indexOfTopLevelItem(item);
        QMenu menu(this);
        menu.addAction(tr("Show File Location"), this,
                       [this, address] { emit showFileLocation(address); });
        menu.addAction(tr("Abort File Download"), this, [this, slot] { emit abortFile(slot); });
        menu.exec(lines_->viewport()->mapToGlobal(at));
    });
    // The level slider runs from 1 to 10 and starts at 10; moves made by the user are re-emitted
    // as speedLevelChanged.
    speed_->setRange(1, 10);
    speed_->setValue(10);
    speed_->setTickPosition(QSlider::TicksBelow);
    connect(speed_, &QSlider::valueChanged, this, &DownloadInfoView::speedLevelChanged);
    // The status text can be selected with the mouse, so it can be copied.
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* grid = new QGridLayout(this);
    grid->addWidget(lines_, 0, 0, 1, 4);
    grid->addWidget(counters_, 1, 0, 1, 2);
    grid->addWidget(speeds_, 1, 2, 1, 2);
    grid->addWidget(new QLabel(tr("Elapsed time:"), this), 2, 0);
    grid->addWidget(elapsed_, 2, 1);
    grid->addWidget(new QLabel(tr("Remaining time:"), this), 2, 2);
    grid->addWidget(remaining_, 2, 3);
    grid->addWidget(plot_, 3, 0, 1, 4);
    grid->addWidget(new QLabel(tr("Download Speed:"), this), 4, 0);
    grid->addWidget(speed_, 4, 1, 1, 3);
    grid->addWidget(status_, 5, 0, 1, 4);
    // Extra height goes to the worker list and the plot, in the ratio 3 to 2.
    grid->setRowStretch(0, 3);
    grid->setRowStretch(3, 2);

    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, &DownloadInfoView::Tick);
    // The first Refresh sets up the empty figures. It leaves the timer stopped unless the fresh
    // statistics already report a running clock.
    Refresh();
}

void DownloadInfoView::SetFileLimit(bool limitFileCount, int maxFileCount) {
    stats_.SetFileLimit(limitFileCount, maxFileCount);
}

void DownloadInfoView::HandleEvent(const DownloadEvent& event) {
    stats_.HandleEvent(event);
}

void DownloadInfoView::SetSpeedLevel(int level) {
    // Signals are blocked so that a level set from outside is not sent back out as
    // speedLevelChanged.
    const QSignalBlocker quiet(speed_);
    speed_->setValue(level);
}

void DownloadInfoView::Tick() {
    stats_.Tick();
    Refresh();
}

void DownloadInfoView::Reset() {
    // Assigning a new object in place, instead of replacing the member, keeps the plot's reference
    // valid.
    stats_ = DownloadStatistics();
    Refresh();
    plot_->update();
}

void DownloadInfoView::Refresh() {
    // The timer follows the statistics clock. It starts on the first Refresh after the clock
    // begins and stops on the first Refresh after it halts, so Tick runs only while the clock is
    // running.
    if (stats_.ClockRunning() && !tick_->isActive()) {
        tick_->start();
    } else if (!stats_.ClockRunning() && tick_->isActive()) {
        tick_->stop();
    }
    const auto& lines = stats_.Lines();
    // Rows are trimmed from the end or appended until their count matches the statistics lines.
    // Existing rows are reused and rewritten below.
    while (lines_->topLevelItemCount() > static_cast<int>(lines.size())) {
        delete lines_->takeTopLevelItem(lines_->topLevelItemCount() - 1);
    }
    while (lines_->topLevelItemCount() < static_cast<int>(lines.size())) {
        lines_->addTopLevelItem(new QTreeWidgetItem(lines_));
    }
    const QFontMetrics metrics(lines_->font());
    // File names are fitted to the first column less 8 pixels, never narrower than 40, measured in
    // the tree's font.
    const int column = std::max(40, lines_->columnWidth(0) - 8);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QTreeWidgetItem* item = lines_->topLevelItem(static_cast<int>(i));
        const auto& line = lines[i];
        // ColumnText gets the address and a test of whether a candidate text fits that width. Only
        // for a non-empty address does it also get default.htm as its third argument.
        const std::string shown = ColumnText(
            line.address,
            [&](std::string_view text) {
                return metrics.horizontalAdvance(
                           QString::fromUtf8(text.data(), static_cast<int>(text.size()))) <= column;
            },
            line.address.empty() ? std::string_view() : std::string_view("default.htm"));
        // An empty address gives an empty row text and no icon. The full address goes into the
        // user-role data for the context menu.
        item->setText(0, QString::fromStdString(line.address.empty() ? std::string() : shown));
        item->setData(0, Qt::UserRole, QString::fromStdString(line.address));
        item->setText(1, QString::fromStdString(line.size));
        item->setText(2, QString::fromStdString(line.status));
        item->setIcon(0, line.address.empty() ? QIcon() : TypeIcon(line.fileType, style()));
    }
    // Empty or blank figures show as 0, so the counters read 0 before any download.
    const auto shown = [](const std::string& text) {
        const QString value = QString::fromStdString(text).trimmed();
        return value.isEmpty() ? QString("0") : value;
    };
    counters_->setText(tr("Downloaded: %1 of %2 (%3)\nFiltered out: %4   Failed: %5\n"
                          "This session: %6")
                           .arg(shown(stats_.Downloaded()), shown(stats_.Total()),
                                shown(stats_.ProjectBytes()), shown(stats_.FilteredOut()),
                                shown(stats_.Failed()), shown(stats_.SessionBytes())));
    speeds_->setText(tr("Current speed: %1\nAverage speed: %2")
                         .arg(shown(stats_.CurrentSpeedText()), shown(stats_.AverageSpeedText())));
    status_->setText(QString::fromStdString(stats_.Status()));
    // Empty clock texts show as 0:00:00.
    elapsed_->display(
        QString::fromStdString(stats_.ElapsedText().empty() ? "0:00:00" : stats_.ElapsedText()));
    remaining_->display(QString::fromStdString(
        stats_.RemainingText().empty() ? "0:00:00" : stats_.RemainingText()));
    // The plot repaints from the statistics on every refresh.
    plot_->update();
}

}  // namespace qv
