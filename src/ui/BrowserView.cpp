#include "ui/BrowserView.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace qv {

namespace {

constexpr double kTextSizes[] = {0.8, 0.9, 1.0, 1.2, 1.5};
// The engine's code for a request its interceptor refused (net::ERR_BLOCKED_BY_CLIENT).
constexpr int kBlockedByClient = -20;
constexpr int kTextSizeCount = int(std::size(kTextSizes));

// Schemes that never reach the network.
bool LocalScheme(const QString& scheme) {
    return scheme == QLatin1String("file") || scheme == QLatin1String("data") ||
           scheme == QLatin1String("blob") || scheme == QLatin1String("qrc") ||
           scheme == QLatin1String("about") || scheme == QLatin1String("chrome") ||
           scheme == QLatin1String("devtools");
}

bool IsErrorAddress(const QUrl& url) {
    return url.toString().contains(QLatin1String("localhost/_qverror/"), Qt::CaseInsensitive);
}

}  // namespace

// Refuses the network requests of a page shown from a local file (an
// offline copy must not reach out: not for its images, its scripts' requests
// nor a redirect), and every one while the view works offline. A web address
// the user follows or types is let through: the view opens the way for that
// one navigation until the page it leads to is shown. Runs on the engine's
// I/O thread.
class BrowserRequestGuard : public QWebEngineUrlRequestInterceptor {
  public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (LocalScheme(info.requestUrl().scheme())) {
            return;
        }
        const bool mainFrame =
            info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
        const bool fromLocalPage =
            mainFrame ? localShown.load() : info.firstPartyUrl().isLocalFile();
        if (offline.load() || (fromLocalPage && !(mainFrame && userNavigation.load()))) {
            info.block(true);
            refused.fetch_add(1);
        }
    }

    std::atomic<bool> offline{false};
    std::atomic<bool> localShown{false};      // the page shown is a local file
    std::atomic<bool> userNavigation{false};  // the user asked for the navigation under way
    std::atomic<int> refused{0};
};

// The view's page: error pages instead of missing files, pop-ups by the
// program's rule, script errors to the status bar unless they are blocked.
class BrowserPage : public QWebEnginePage {
  public:
    BrowserPage(QWebEngineProfile* profile, BrowserView* view)
        : QWebEnginePage(profile, view), view_(view) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (!isMainFrame) {
            return true;
        }
        if (IsErrorAddress(url) || (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile()))) {
            return !view_->ShowErrorPage(url);
        }
        const bool web = url.scheme() == "http" || url.scheme() == "https";
        const QUrl shown = view_->Url();
        // A link of a saved page to an address the project has no file for
        // says why first; its error page's link then goes online.
        if (web && shown.isLocalFile() && !view_->IsErrorPage(shown) &&
            view_->GetHooks().knownWithoutFile && view_->GetHooks().knownWithoutFile(url) &&
            view_->ShowErrorPage(url)) {
            return false;
        }
        // A link the user just clicked may leave for the web; a script's
        // navigation may not.
        if (type == NavigationTypeLinkClicked && view_->RecentUserInput()) {
            view_->AllowNavigation();
        }
        return true;
    }

    QWebEnginePage* createWindow(WebWindowType) override;

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override {
        const auto& block = view_->GetHooks().blockScriptErrors;
        if (level == ErrorMessageLevel && !(block && block())) {
            emit view_->statusMessage(
                BrowserView::tr("Script error: %1 (%2, line %3)").arg(message, source).arg(line));
        }
    }

  private:
    BrowserView* view_;
};

// Takes the address a page opens a new window for, and goes.
class PopupCatcher : public QWebEnginePage {
  public:
    PopupCatcher(QWebEngineProfile* profile, BrowserView* view)
        : QWebEnginePage(profile, view), view_(view) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (isMainFrame && !caught_) {
            caught_ = true;
            QTimer::singleShot(0, view_, [view = view_, url] { view->OpenPopup(url); });
            deleteLater();
        }
        return false;
    }

  private:
    BrowserView* view_;
    bool caught_ = false;
};

QWebEnginePage* BrowserPage::createWindow(WebWindowType) {
    const int policy = view_->GetHooks().popupPolicy ? view_->GetHooks().popupPolicy() : 1;
    if (policy == 2) {
        emit view_->statusMessage(BrowserView::tr("Pop-up window has been blocked"));
        return nullptr;
    }
    if (policy == 0) {
        // Left to the engine: a window of its own, closed by the user, and
        // gone with the view at the latest (its page must go before the profile).
        auto* window = new QWebEngineView(view_->View());
        window->setWindowFlag(Qt::Window);
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto* page = new BrowserPage(profile(), view_);
        page->setParent(window);
        window->setPage(page);
        window->resize(800, 600);
        window->show();
        return page;
    }
    return new PopupCatcher(profile(), view_);
}

BrowserView::BrowserView(QWidget* parent)
    : QWidget(parent),
      tools_(new QToolBar(tr("Browser"), this)),
      address_(new QLineEdit(this)),
      guard_(std::make_unique<BrowserRequestGuard>()) {
    setObjectName("browserView");
    address_->setObjectName("addressBar");
    address_->setPlaceholderText(tr("Address (URL)"));
    address_->setClearButtonEnabled(true);
    QStyle* s = style();
    const auto add = [&](QStyle::StandardPixmap icon, const QString& text, const char* name,
                         void (BrowserView::*slot)()) {
        QAction* action = tools_->addAction(s->standardIcon(icon), text, this, slot);
        action->setObjectName(name);
        return action;
    };
    add(QStyle::SP_ArrowBack, tr("Go Back (Alt + Left Arrow)"), "back", &BrowserView::Back);
    add(QStyle::SP_ArrowForward, tr("Go Forward (Alt + Right Arrow)"), "forward",
        &BrowserView::Forward);
    add(QStyle::SP_BrowserReload, tr("Refresh View (Alt + R)"), "reload", &BrowserView::Reload);
    add(QStyle::SP_BrowserStop, tr("Stop Browsing"), "stop", &BrowserView::StopLoading);
    add(QStyle::SP_DirHomeIcon, tr("Home"), "home", &BrowserView::Home);
    tools_->addWidget(address_);
    QAction* go = tools_->addAction(s->standardIcon(QStyle::SP_MediaPlay), tr("Load this URL"));
    go->setObjectName("load");
    connect(go, &QAction::triggered, this, [this] { Navigate(address_->text().trimmed()); });
    connect(address_, &QLineEdit::returnPressed, go, &QAction::trigger);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tools_);
}

BrowserView::~BrowserView() {
    // The page goes before its profile, the profile before the guard it uses.
    delete view_;
    delete page_;
    delete profile_;
}

QWebEngineView* BrowserView::View() {
    if (view_) {
        return view_;
    }
    // An off-the-record profile: nothing of the user's browsing is kept on disk.
    profile_ = new QWebEngineProfile(this);
    profile_->setUrlRequestInterceptor(guard_.get());
    page_ = new BrowserPage(profile_, this);
    page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    view_ = new QWebEngineView(this);
    view_->setPage(page_);
    layout()->addWidget(view_);
    // The user's clicks and keys reach the engine's own widget, which it
    // replaces when a page moves to another process: they are watched at the
    // application and counted when they land inside the view.
    qApp->installEventFilter(this);
    connect(page_, &QWebEnginePage::urlChanged, this, &BrowserView::UrlChanged);
    connect(page_, &QWebEnginePage::linkHovered, this, &BrowserView::statusMessage);
    connect(page_, &QWebEnginePage::loadStarted, this, [this] { loading_ = true; });
    connect(
        page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) {
                return;
            }
            // A page the server does not have, or a site that cannot be reached:
            // the project's error page says why, when the project knows.
            const bool missing =
                info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                info.errorCode() == 404;
            const bool unreachable =
                info.errorDomain() == QWebEngineLoadingInfo::ConnectionErrorDomain ||
                info.errorDomain() == QWebEngineLoadingInfo::DnsErrorDomain;
            // Refused by the guard: a saved page's request, or any while offline.
            const bool refused = info.errorDomain() == QWebEngineLoadingInfo::InternalErrorDomain &&
                                 info.errorCode() == kBlockedByClient;
            if (refused) {
                emit statusMessage(Offline() ? tr("Working offline: %1 was not loaded.")
                                                   .arg(info.url().toDisplayString())
                                             : tr("A saved page may not load %1 from the web.")
                                                   .arg(info.url().toDisplayString()));
            }
            if (missing || unreachable || refused) {
                ShowErrorPage(info.url());
            }
        });
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        loading_ = false;
        UpdateButtons();
        emit historyChanged();
        emit loadEnded(ok);
        const QUrl url = page_->url();
        if (ok && hooks_.pageLoaded && (url.scheme() == "http" || url.scheme() == "https")) {
            hooks_.pageLoaded(url);
        }
    });
    return view_;
}

void BrowserView::Navigate(const QString& pathOrAddress) {
    if (pathOrAddress.isEmpty()) {
        return;
    }
    QUrl url;
    if (pathOrAddress.startsWith('/')) {
        url = QUrl::fromLocalFile(pathOrAddress);
    } else {
        url = QUrl::fromUserInput(pathOrAddress);
    }
    if (!url.isValid()) {
        emit statusMessage(tr("\"%1\" is no address.").arg(pathOrAddress));
        return;
    }
    View();
    AllowNavigation();  // asked for by the user or the program
    view_->load(url);
}

void BrowserView::AllowNavigation() {
    guard_->userNavigation.store(true);
}

bool BrowserView::RecentUserInput() const {
    return lastInput_.isValid() && lastInput_.elapsed() < 2000;
}

bool BrowserView::eventFilter(QObject* watched, QEvent* event) {
    // The user's own clicks and keys in the page: a link followed then is theirs.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) &&
        watched->isWidgetType() && view_ &&
        (watched == view_ || view_->isAncestorOf(static_cast<QWidget*>(watched)))) {
        lastInput_.start();
    }
    return QWidget::eventFilter(watched, event);
}

bool BrowserView::IsErrorPage(const QUrl& url) const {
    return !errorFolder_.isEmpty() && url.isLocalFile() &&
           url.toLocalFile().startsWith(errorFolder_);
}

void BrowserView::Back() {
    if (view_) {
        view_->back();
    }
}

void BrowserView::Forward() {
    if (view_) {
        view_->forward();
    }
}

void BrowserView::Reload() {
    if (view_) {
        view_->reload();
    }
}

void BrowserView::StopLoading() {
    if (view_) {
        view_->stop();
    }
}

void BrowserView::Home() {
    if (hooks_.welcomePage) {
        Navigate(hooks_.welcomePage());
    }
}

void BrowserView::NextTextSize() {
    textSize_ = (textSize_ + 1) % kTextSizeCount;
    View()->setZoomFactor(kTextSizes[textSize_]);
}

bool BrowserView::CanGoBack() const {
    return view_ && view_->history()->canGoBack();
}

bool BrowserView::CanGoForward() const {
    return view_ && view_->history()->canGoForward();
}

QUrl BrowserView::Url() const {
    return view_ ? view_->url() : QUrl();
}

QString BrowserView::Title() const {
    return view_ ? view_->title() : QString();
}

void BrowserView::SetOffline(bool offline) {
    guard_->offline.store(offline);
}

bool BrowserView::Offline() const {
    return guard_->offline.load();
}

int BrowserView::RefusedRequests() const {
    return guard_->refused.load();
}

void BrowserView::UpdateButtons() {
    if (QAction* back = tools_->findChild<QAction*>("back")) {
        back->setEnabled(CanGoBack());
    }
    if (QAction* forward = tools_->findChild<QAction*>("forward")) {
        forward->setEnabled(CanGoForward());
    }
}

void BrowserView::UrlChanged(const QUrl& url) {
    guard_->localShown.store(LocalScheme(url.scheme()));
    guard_->userNavigation.store(false);
    address_->setText(url.isLocalFile() ? url.toLocalFile() : url.toDisplayString());
    UpdateButtons();
    emit historyChanged();
    // The welcome page's anchors are commands; the address loses its anchor
    // again so that the same anchor works twice.
    const QString welcome = hooks_.welcomePage ? hooks_.welcomePage() : QString();
    if (url.hasFragment() && url.isLocalFile() && !welcome.isEmpty() &&
        QFileInfo(url.toLocalFile()) == QFileInfo(welcome)) {
        page_->runJavaScript(QStringLiteral("history.replaceState(null, '', location.pathname)"));
        if (hooks_.welcomeAnchor) {
            hooks_.welcomeAnchor(url.fragment());
        }
    }
}

bool BrowserView::ShowErrorPage(const QUrl& address) {
    const QString page = hooks_.errorPage ? hooks_.errorPage(address) : QString();
    if (page.isEmpty()) {
        return false;
    }
    errorFolder_ = QFileInfo(page).absolutePath() + '/';
    // Not from inside the engine's own decision: after it.
    QTimer::singleShot(0, this, [this, page] { View()->load(QUrl::fromLocalFile(page)); });
    return true;
}

void BrowserView::OpenPopup(const QUrl& address) {
    // Shown here when it comes from the site shown (same host and port), is a
    // saved file, or the user just clicked for it; else blocked.
    const QUrl typed = QUrl(address_->text());
    const QUrl shown = typed.scheme().isEmpty() ? Url() : typed;
    const bool sameSite = !address.host().isEmpty() &&
                          address.host().compare(shown.host(), Qt::CaseInsensitive) == 0 &&
                          address.port() == shown.port();
    if (sameSite || address.isLocalFile() || RecentUserInput()) {
        AllowNavigation();
        View()->load(address);
    } else {
        emit statusMessage(tr("Pop-up window has been blocked"));
    }
}

}  // namespace qv
