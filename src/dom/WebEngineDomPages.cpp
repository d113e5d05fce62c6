#include "dom/WebEngineDomPages.h"

#include <signal.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <condition_variable>
#include <mutex>

#include "base/StopSignal.h"

namespace qv {

namespace {

// Markup longer than this is not taken from the engine.
constexpr qsizetype kMaxMarkup = qsizetype{32} << 20;
// How long past the engine's own time limit a waiting thread gives it.
constexpr std::chrono::seconds kAnswerMargin{10};

// Runs in the page, after its own scripts: script links and event handlers
// are run one by one with the navigations they start captured (the
// navigation API's navigate event, cancelled) and window.open answered;
// then their code is taken out of the document, addresses of the download
// folder are made relative to the page's folder, and the live document is
// returned as markup with the captures.
constexpr char kReadScript[] = R"JS(
(function (opts) {
  var captures = [];
  var captured = null;
  var capturing = false;
  function relative(u) {
    u = String(u);
    if (u.indexOf(opts.folder) === 0) return u.substring(opts.folder.length);
    if (u.indexOf(opts.root) !== 0) return u.indexOf('file:') === 0 ? null : u;
    var from = opts.folder.substring(opts.root.length).split('/');
    var to = u.substring(opts.root.length).split('/');
    var i = 0;
    while (i < from.length - 1 && i < to.length - 1 && from[i] === to[i]) i++;
    var up = '';
    for (var j = i; j < from.length - 1; j++) up += '../';
    return up + to.slice(i).join('/');
  }
  function record(u) {
    if (capturing && captured === null && u !== null && u !== undefined) captured = String(u);
  }
  try {
    if (window.navigation) {
      navigation.addEventListener('navigate', function (e) {
        if (!capturing) return;
        record(e.destination.url);
        if (e.cancelable) e.preventDefault();
      });
    }
  } catch (e) {}
  try {
    window.open = function (u) {
      try { record(new URL(String(u), document.baseURI).href); } catch (e) { record(u); }
      return null;
    };
  } catch (e) {}
  function run(el, attr, value, f) {
    captured = null;
    capturing = true;
    try { f(); } catch (e) {}
    capturing = false;
    if (captured !== null) {
      var link = relative(captured);
      if (link !== null && link !== '') {
        captures[captures.length] =
            {tag: el.tagName.toLowerCase(), attribute: attr, value: value, link: link};
      }
    }
  }
  var linkAttributes = ['href', 'src', 'action'];
  var runEvents = ['onclick', 'onmouseover', 'onmouseenter', 'onmouseout', 'onmousedown',
                   'onmouseup', 'onmouseleave', 'onblur', 'onfocus'];
  var otherEvents = ['onsubmit', 'onreset', 'onselect', 'onload', 'onunload'];
  var all = document.getElementsByTagName('*');
  var elements = [];
  for (var i = 0; i < all.length && i < opts.maxElements; i++) elements[elements.length] = all[i];
  for (var i = 0; i < elements.length; i++) {
    var el = elements[i];
    for (var a = 0; a < linkAttributes.length; a++) {
      var v = el.getAttribute(linkAttributes[a]);
      if (v === null) continue;
      var m = /^\s*(javascript|vbscript):/i.exec(v);
      if (!m) continue;
      if (opts.scriptLinks && m[1].toLowerCase() === 'javascript') {
        var code = v.substring(m[0].length);
        try { code = decodeURIComponent(code); } catch (e) {}
        run(el, linkAttributes[a], v, function () { (0, eval)(code); });
      }
      el.removeAttribute(linkAttributes[a]);
    }
    for (var n = 0; n < runEvents.length; n++) {
      var h = el.getAttribute(runEvents[n]);
      if (h === null) continue;
      var f = el[runEvents[n]];
      if (opts.events && typeof f === 'function') {
        run(el, runEvents[n], h, function () { f.call(el, new Event(runEvents[n].substring(2))); });
      }
      el.removeAttribute(runEvents[n]);
    }
    for (var n = 0; n < otherEvents.length; n++) el.removeAttribute(otherEvents[n]);
    if (el.hasAttribute('onchange')) el.setAttribute('onchange', '');
    for (var k = el.attributes.length - 1; k >= 0; k--) {
      var attr = el.attributes[k];
      if (attr.value.indexOf('file:') === 0) {
        var r = relative(attr.value);
        if (r !== null) el.setAttribute(attr.name, r);
      }
    }
  }
  var doctype = document.doctype ? '<!DOCTYPE ' + document.doctype.name + '>\n' : '';
  return {markup: doctype + document.documentElement.outerHTML, captures: captures};
})
)JS";

bool LocalScheme(const QString& scheme) {
    return scheme == "data" || scheme == "blob" || scheme == "about";
}

// A path inside a folder: itself or below it, with links followed.
bool Inside(const QString& path, const QString& folder) {
    if (folder.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    const QString real = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(path);
    return real == folder || real.startsWith(folder + '/');
}

}  // namespace

bool WebEngineCanStart(std::string& why) {
    if (geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
        qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox")) {
        return true;
    }
    why = "the HTML engine's sandbox does not run for the superuser";
    return false;
}

// Lets the engine read files of the folder of the page being read, and
// refuses every other request.
class DomRequestGuard : public QWebEngineUrlRequestInterceptor {
  public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        if (LocalScheme(url.scheme())) {
            return;
        }
        if (url.isLocalFile()) {
            std::lock_guard lock(mutex_);
            if (Inside(url.toLocalFile(), folder_)) {
                return;
            }
        }
        info.block(true);
        refused_.fetch_add(1);
    }

    void SetFolder(const QString& folder) {
        const QFileInfo info(folder);
        std::lock_guard lock(mutex_);
        folder_ = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(folder);
    }
    int Refused() const { return refused_.load(); }

  private:
    std::mutex mutex_;
    QString folder_;
    std::atomic<int> refused_{0};
};

// The offscreen page: it loads the page it was made for and refuses every
// other navigation of the main frame, noting where it went.
class DomCapturePage : public QWebEnginePage {
  public:
    DomCapturePage(QWebEngineProfile* profile, const QUrl& page, QObject* parent)
        : QWebEnginePage(profile, parent), page_(page) {
        QWebEngineSettings* s = settings();
        s->setAttribute(QWebEngineSettings::AutoLoadImages, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    }

    // Where the page's own scripts tried to go.
    std::vector<QUrl> refused;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (!isMainFrame) {
            return true;  // frames: the guard decides
        }
        if (!started_ && url == page_) {
            started_ = true;
            return true;
        }
        if (refused.size() < 100) {
            refused.push_back(url);
        }
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}

  private:
    QUrl page_;
    bool started_ = false;
};

struct WebEngineDomPages::Job {
    DomPageRequest request;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;  // the thread that asked no longer waits
    DomPage page;
};

WebEngineDomPages::WebEngineDomPages(QObject* parent)
    : QObject(parent), guard_(std::make_unique<DomRequestGuard>()) {
    profile_ = new QWebEngineProfile(this);  // off the record: nothing stored
    profile_->setHttpCacheType(QWebEngineProfile::NoCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->setSpellCheckEnabled(false);
    profile_->setUrlRequestInterceptor(guard_.get());
}

WebEngineDomPages::~WebEngineDomPages() {
    // Threads still waiting get no page.
    std::deque<std::shared_ptr<Job>> left = std::move(queue_);
    if (current_) {
        left.push_back(current_);
    }
    for (const std::shared_ptr<Job>& job : left) {
        std::lock_guard lock(job->mutex);
        job->page.error = "the HTML engine was closed";
        job->finished = true;
        job->done.notify_all();
    }
    // The page goes before its profile, the profile before the guard it uses.
    delete page_.data();
    delete profile_;
}

int WebEngineDomPages::RefusedRequests() const {
    return guard_->Refused();
}

DomPage WebEngineDomPages::Read(const DomPageRequest& request, StopSignal* stop) {
    auto job = std::make_shared<Job>();
    job->request = request;
    const auto limit = timeLimit_.load() + settle_.load() + kAnswerMargin;
    if (QThread::currentThread() == thread()) {
        Enqueue(job);
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            std::lock_guard lock(job->mutex);
            if (job->finished || (stop && stop->Stopped())) {
                loop.quit();
            }
        });
        check.start(20);
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    } else {
        QMetaObject::invokeMethod(
            this, [this, job] { Enqueue(job); }, Qt::QueuedConnection);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(job->mutex);
    while (!job->finished) {
        if ((stop && stop->Stopped()) || std::chrono::steady_clock::now() >= deadline) {
            job->abandoned = true;
            DomPage none;
            none.error = stop && stop->Stopped() ? "stopped" : "the HTML engine did not answer";
            return none;
        }
        job->done.wait_for(lock, std::chrono::milliseconds(100));
    }
    return std::move(job->page);
}

void WebEngineDomPages::Enqueue(const std::shared_ptr<Job>& job) {
    queue_.push_back(job);
    if (!current_) {
        StartNext();
    }
}

void WebEngineDomPages::StartNext() {
    while (!current_ && !queue_.empty()) {
        std::shared_ptr<Job> job = std::move(queue_.front());
        queue_.pop_front();
        {
            std::lock_guard lock(job->mutex);
            if (job->abandoned) {
                continue;
            }
        }
        current_ = job;
        guard_->SetFolder(QString::fromStdString(job->request.allowedFolder));
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(job->request.nativePath));
        page_ = new DomCapturePage(profile_, url, this);
        page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls,
                                        !engineBlocksRemote_);
        connect(page_, &QWebEnginePage::loadFinished, this, [this, job](bool ok) {
            if (current_ != job) {
                return;
            }
            // A page its own script took elsewhere ends its load refused; it
            // is read as it was then.
            if (!ok && page_->refused.empty()) {
                DomPage failed;
                failed.error = "the page did not load";
                Finish(job, std::move(failed));
                return;
            }
            // The page's own scripts get a moment to finish what the load started.
            QTimer::singleShot(settle_.load(), this, [this, job] {
                if (current_ == job) {
                    ReadLoaded(job);
                }
            });
        });
        QTimer::singleShot(timeLimit_.load(), this, [this, job] {
            if (current_ != job) {
                return;
            }
            // A page whose script never ends holds its renderer: that process
            // goes, so that the pages after it get one that answers.
            if (page_ && page_->renderProcessPid() > 0) {
                kill(static_cast<pid_t>(page_->renderProcessPid()), SIGKILL);
            }
            DomPage late;
            late.error = "the page took longer than the time limit";
            Finish(job, std::move(late));
        });
        page_->load(url);
        return;
    }
}

void WebEngineDomPages::ReadLoaded(const std::shared_ptr<Job>& job) {
    const QUrl pageUrl = QUrl::fromLocalFile(QString::fromStdString(job->request.nativePath));
    QString folder = pageUrl.adjusted(QUrl::RemoveFilename).toString();
    QString root =
        QUrl::fromLocalFile(QString::fromStdString(job->request.allowedFolder)).toString();
    if (!root.endsWith('/')) {
        root += '/';
    }
    QJsonObject options;
    options["scriptLinks"] = job->request.runScriptLinks;
    options["events"] = job->request.runEvents;
    options["folder"] = folder;
    options["root"] = root;
    options["maxElements"] = 200000;
    const QString script =
        QString::fromLatin1(kReadScript) + "(" +
        QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact)) + ")";
    page_->runJavaScript(script, [this, job, root, folder](const QVariant& result) {
        if (current_ != job) {
            return;
        }
        DomPage page;
        const QVariantMap map = result.toMap();
        const QString markup = map.value("markup").toString();
        if (markup.isEmpty() || markup.size() > kMaxMarkup) {
            page.error = markup.isEmpty() ? "the page gave no document" : "the page is too large";
            Finish(job, std::move(page));
            return;
        }
        page.loaded = true;
        page.markup = markup.toStdString();
        for (const QVariant& item : map.value("captures").toList()) {
            const QVariantMap capture = item.toMap();
            page.captures.push_back({capture.value("tag").toString().toStdString(),
                                     capture.value("attribute").toString().toStdString(),
                                     capture.value("value").toString().toStdString(),
                                     capture.value("link").toString().toStdString()});
        }
        // Where the page's own scripts tried to take it: links of the page.
        for (const QUrl& url : page_->refused) {
            QString link = url.toString();
            if (link.startsWith(folder)) {
                link = link.mid(folder.size());
            } else if (url.isLocalFile()) {
                if (!link.startsWith(root)) {
                    continue;
                }
                link = QDir(QUrl(folder).toLocalFile()).relativeFilePath(url.toLocalFile());
            }
            if (!link.isEmpty()) {
                page.captures.push_back({"a", {}, {}, link.toStdString()});
            }
        }
        Finish(job, std::move(page));
    });
}

void WebEngineDomPages::Finish(const std::shared_ptr<Job>& job, DomPage page) {
    {
        std::lock_guard lock(job->mutex);
        job->page = std::move(page);
        job->finished = true;
    }
    job->done.notify_all();
    current_.reset();
    if (page_) {
        page_->deleteLater();
        page_.clear();
    }
    // The next page after this callback has returned.
    QMetaObject::invokeMethod(
        this, [this] { StartNext(); }, Qt::QueuedConnection);
}

}  // namespace qv
