#include "ui/TipOfTheDay.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

namespace {

const char* const kTips[] = {
    QT_TRANSLATE_NOOP("qv::TipOfTheDay",
                      "A stopped download is not lost: open its project again and Start Download "
                      "continues it where it ended."),
    QT_TRANSLATE_NOOP("qv::TipOfTheDay",
                      "Pause a download with the Pause button and press Start Download to go on "
                      "where it paused."),
    QT_TRANSLATE_NOOP("qv::TipOfTheDay",
                      "The speed slider on the Download Info tab slows a download down so that "
                      "the site's server, and your own line, are not overloaded."),
    QT_TRANSLATE_NOOP("qv::TipOfTheDay",
                      "More connections are not always faster: many servers answer a few at a "
                      "time only, and some refuse visitors who open too many."),
    QT_TRANSLATE_NOOP("qv::TipOfTheDay",
                      "Limit Site Links keeps a download to the pages a few clicks away from the "
                      "start address; Limit Offsite Links does the same for other sites."),
    QT_TRANSLATE_NOOP("qv::TipOfTheDay",
                      "Quarvel obeys a site's robots.txt unless the project says otherwise; the "
                      "download report lists every file it left out and why."),
    QT_TRANSLATE_NOOP("qv::TipOfTheDay",
                      "Drop a project file (.qvp) or a template (.qvt) on the window to open it."),
    QT_TRANSLATE_NOOP("qv::TipOfTheDay",
                      "Convert Links rewrites the links of the downloaded pages again, for "
                      "example after files were added or moved, without downloading anything."),
    QT_TRANSLATE_NOOP("qv::TipOfTheDay",
                      "quarvel-cli downloads a project from a terminal or a script: "
                      "quarvel-cli -D PROJECT.qvp downloads it without asking."),
    QT_TRANSLATE_NOOP("qv::TipOfTheDay",
                      "Start Quarvel with a project and -D to download it at once, add -E to "
                      "close the program when the download ends."),
    QT_TRANSLATE_NOOP("qv::TipOfTheDay",
                      "The Log File pane shows the first lines of a download's log; the whole log "
                      "is kept in the log file in the project's folder."),
    QT_TRANSLATE_NOOP("qv::TipOfTheDay",
                      "Projects save themselves every few minutes while they are open, so a "
                      "crash costs little of a long download."),
};
constexpr int kTipCount = sizeof(kTips) / sizeof(kTips[0]);

}  // namespace

TipOfTheDay::TipOfTheDay(int first, bool showAtStartup, QWidget* parent)
    : QDialog(parent),
      current_(((first % kTipCount) + kTipCount) % kTipCount),
      text_(new QLabel(this)),
      atStartup_(new QCheckBox(tr("&Show tips at startup"), this)) {
    setWindowTitle(tr("Tip of the Day"));
    setObjectName("TipOfTheDay");
    auto* heading = new QLabel(tr("Did you know..."), this);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    heading->setFont(bold);
    text_->setWordWrap(true);
    text_->setMinimumSize(380, 90);
    text_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    atStartup_->setChecked(showAtStartup);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* next = buttons->addButton(tr("&Next Tip"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    connect(next, &QPushButton::clicked, this, &TipOfTheDay::NextTip);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(text_, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(atStartup_);
    row->addStretch();
    row->addWidget(buttons);
    layout->addLayout(row);
    text_->setText(tr(kTips[current_]));
}

int TipOfTheDay::TipCount() {
    return kTipCount;
}

void TipOfTheDay::NextTip() {
    current_ = (current_ + 1) % kTipCount;
    text_->setText(tr(kTips[current_]));
}

bool TipOfTheDay::ShowAtStartup() const {
    return atStartup_->isChecked();
}

}  // namespace qv
