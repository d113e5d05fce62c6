// The Browser tab: a web view with its own tool bar (back, forward, reload,
// stop, home, the address bar). It shows the welcome page, whose anchors are
// commands, the project's saved pages and any address the user enters.
//
// While it shows a local file (an offline copy) or works offline, a request
// guard refuses every network request of the page; only a link the user
// follows leaves for the web. The engine behind it starts on first use.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

class QLineEdit;
class QToolBar;
class QWebEngineProfile;
class QWebEngineView;

namespace qv {

class BrowserPage;
class PopupCatcher;
class BrowserRequestGuard;

class BrowserView : public QWidget {
    Q_OBJECT

  public:
    // What the view asks of the window.
    struct Hooks {
        std::function<void(const QString& anchor)> welcomeAnchor;  // an anchor of the welcome page
        // The error page to show for an address that failed or has no file
        // (a local path); empty: the engine's own.
        std::function<QString(const QUrl& address)> errorPage;
        std::function<void(const QUrl& address)> pageLoaded;  // a web page finished loading
        std::function<int()> popupPolicy;                     // 0 leave, 1 same site, 2 block
        std::function<bool()> blockScriptErrors;
        std::function<QString()> welcomePage;  // its path
        // Whether the project knows `address` and has no file for it: a link
        // to it from a saved page shows the error page instead of going online.
        std::function<bool(const QUrl& address)> knownWithoutFile;
    };

    explicit BrowserView(QWidget* parent = nullptr);
    ~BrowserView() override;

    void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // Shows a local path or an address (given a scheme when it has none).
    void Navigate(const QString& pathOrAddress);
    void Back();
    void Forward();
    void Reload();
    void StopLoading();
    void Home();
    // The next text size of the cycle.
    void NextTextSize();
    bool CanGoBack() const;
    bool CanGoForward() const;
    bool Loading() const { return loading_; }
    QUrl Url() const;
    QString Title() const;

    // Work Offline: every network request refused, also the ones the user follows.
    void SetOffline(bool offline);
    bool Offline() const;
    // The network requests the guard refused so far.
    int RefusedRequests() const;

    // The web view, made on first use.
    QWebEngineView* View();
    QLineEdit* AddressBar() const { return address_; }
    QToolBar* ToolBar() const { return tools_; }
    const Hooks& GetHooks() const { return hooks_; }

    // A text for the status bar (a link under the mouse, a blocked pop-up,
    // a script error).
  signals:
    void statusMessage(const QString& text);
    void historyChanged();
    void loadEnded(bool ok);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class BrowserPage;
    friend class PopupCatcher;
    void UrlChanged(const QUrl& url);
    void UpdateButtons();
    // The error page instead of `address`, when the window has one; false otherwise.
    bool ShowErrorPage(const QUrl& address);
    void OpenPopup(const QUrl& address);
    // Lets the next main-frame navigation reach the network (the user's).
    void AllowNavigation();
    // The user clicked or typed in the page a moment ago.
    bool RecentUserInput() const;
    // Whether `url` is an error page this view showed.
    bool IsErrorPage(const QUrl& url) const;

    Hooks hooks_;
    QToolBar* tools_;
    QLineEdit* address_;
    std::unique_ptr<BrowserRequestGuard> guard_;
    QPointer<QWebEngineProfile> profile_;
    QPointer<BrowserPage> page_;
    QPointer<QWebEngineView> view_;
    QElapsedTimer lastInput_;
    QString errorFolder_;  // the folder the error pages shown lie in
    bool loading_ = false;
    int textSize_ = 2;  // index into the size cycle: 100 %
};

}  // namespace qv
