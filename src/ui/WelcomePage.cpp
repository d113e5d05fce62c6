#include "ui/WelcomePage.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

namespace qv {

namespace {

// The page holds plain HTML with its own style, so that any browser shows it
// as it is meant; its columns are a table for simple renderers too.
constexpr char kWelcomePage[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Quarvel</title>
<style>
body { margin: 0; font-family: "Exo 2", "Cantarell", "DejaVu Sans", sans-serif;
       color: #263238; background: #f5f8fa; }
table.head { width: 100%; border-collapse: collapse; }
table.head td { padding: 24px 40px; color: #ffffff; background-color: #1e5a8a; }
table.head h1 { margin: 0; font-weight: 300; font-size: 34px; color: #ffffff; }
table.head p { margin: 6px 0 0 0; font-size: 17px; color: #cfe3f3; }
table.columns { margin: 24px 28px; border-spacing: 12px; }
td.column { width: 33%; vertical-align: top; padding: 16px; background: #ffffff;
            border: 1px solid #d8e2ea; }
td.column h2 { font-weight: 400; font-size: 20px; margin: 10px 0 6px 0; color: #1e5a8a; }
td.column p { font-size: 14px; line-height: 1.45; margin: 0; }
a { color: #1e5a8a; text-decoration: none; }
</style>
</head>
<body>
<table class="head" width="100%" cellspacing="0"><tr><td bgcolor="#1e5a8a">
<h1>Quarvel Pro</h1>
<p>Internet in your hands</p>
</td></tr></table>
<table class="columns"><tr>
<td class="column">
<a href="#qv_create"><img src="icon_create.png" width="64" height="64" alt="Create project"></a>
<h2><a href="#qv_create">Create project</a></h2>
<p>In order to download a website, create Quarvel project, specify site URL and download options.</p>
</td>
<td class="column">
<a href="#qv_download"><img src="icon_download.png" width="64" height="64" alt="Download site"></a>
<h2><a href="#qv_download">Download site</a></h2>
<p>Press this button to start downloading the project's site. You can pause the download and
continue it later, or stop it; a stopped download continues where it ended.</p>
</td>
<td class="column">
<a href="#qv_browse"><img src="icon_browse.png" width="64" height="64" alt="Browse files"></a>
<h2><a href="#qv_browse">Browse files</a></h2>
<p>To start browsing downloaded files, press this button, or double-click top node on Contents tab.</p>
</td>
</tr></table>
</body>
</html>
)";

bool WriteWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// The three column icons, drawn: a page with a plus, an arrow into a tray, a
// globe.
QImage DrawIcon(int which) {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor blue(0x1e, 0x5a, 0x8a);
    p.setPen(QPen(blue, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (which) {
        case 0:  // create
            p.drawRoundedRect(QRectF(12, 6, 40, 52), 4, 4);
            p.drawLine(QPointF(32, 20), QPointF(32, 44));
            p.drawLine(QPointF(20, 32), QPointF(44, 32));
            break;
        case 1: {  // download
            p.drawLine(QPointF(32, 6), QPointF(32, 40));
            QPainterPath head;
            head.moveTo(20, 28);
            head.lineTo(32, 40);
            head.lineTo(44, 28);
            p.drawPath(head);
            QPainterPath tray;
            tray.moveTo(8, 40);
            tray.lineTo(8, 56);
            tray.lineTo(56, 56);
            tray.lineTo(56, 40);
            p.drawPath(tray);
            break;
        }
        default:  // browse
            p.drawEllipse(QRectF(8, 8, 48, 48));
            p.drawEllipse(QRectF(22, 8, 20, 48));
            p.drawLine(QPointF(8, 32), QPointF(56, 32));
            break;
    }
    return image;
}

}  // namespace

QString WriteWelcomePage(const std::string& dataFolder) {
    if (dataFolder.empty()) {
        return {};
    }
    const QString folder = QString::fromStdString(dataFolder) + "/_QVwelcome";
    if (!QDir().mkpath(folder)) {
        return {};
    }
    // A byte-order mark first: the page is UTF-8 whatever reads it.
    const QByteArray page = QByteArray("\xEF\xBB\xBF") + kWelcomePage;
    const QString pagePath = folder + "/welcome_pro.htm";
    if (!WriteWhole(pagePath, page)) {
        return {};
    }
    const char* const icons[] = {"icon_create.png", "icon_download.png", "icon_browse.png"};
    for (int i = 0; i < 3; ++i) {
        const QImage icon = DrawIcon(i);
        QSaveFile file(folder + '/' + icons[i]);
        if (!file.open(QIODevice::WriteOnly) || !icon.save(&file, "PNG") || !file.commit()) {
            return {};
        }
    }
    return pagePath;
}

int WelcomeAnchorCommand(const QString& anchor) {
    static const std::pair<const char*, int> kAnchors[] = {
        {"qv_create", 57600},
        {"qv_download", 32801},
        {"qv_browse", 32867},
        {"program_options", 32767},
        {"project_settings", 32799},
        {"scheduler", 32815},
        {"help", 57667},
    };
    for (const auto& [name, command] : kAnchors) {
        if (anchor.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
            return command;
        }
    }
    return 0;
}

}  // namespace qv
