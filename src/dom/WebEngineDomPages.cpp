#include "dom/WebEngineDomPages.h"

#include <signal.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <condition_variable>
#include <mutex>

#include "base/StopSignal.h"

namespace qv {

namespace {

// Larger pages are read as text: a page is handed to the engine as a data:
// address, which the engine takes up to 2 MB long (base64 adds a third).
constexpr qint64 kMaxPage = 1'400'000;
// How long a page's load may take before its document is read all the same.
constexpr std::chrono::seconds kLoadWait{5};
// Markup longer than this is not taken from the engine.
constexpr qsizetype kMaxMarkup = qsizetype{32} << 20;
// How long past the engine's own time limit a waiting thread gives it.
constexpr std::chrono::seconds kAnswerMargin{10};

// Runs in the page before its own scripts: where they try to take the page
// while it loads (a redirect by script, a window opened) is noted and the
// navigation cancelled, so that the document is parsed to its end.
constexpr char kEarlyScript[] = R"JS(
(function () {
  var noted = [];
  window.__qvNoted = noted;
  function note(u) {
    if (!window.__qvCapturing && noted.length < 100) noted[noted.length] = String(u);
  }
  try {
    navigation.addEventListener('navigate', function (e) {
      if (window.__qvCapturing) return;
      note(e.destination.url);
      if (e.cancelable) e.preventDefault();
    });
  } catch (e) {}
  try {
    window.open = function (u) {
      try { note(new URL(String(u), document.baseURI).href); } catch (e) {}
      return null;
    };
  } catch (e) {}
})();
)JS";

// Runs in the page, after its own scripts: script links and event handlers
// are run one by one with the navigations they start captured (the
// navigation API's navigate event, cancelled) and window.open answered;
// then their code is taken out of the document, which is returned as markup
// with the captures.
constexpr char kReadScript[] = R"JS(
(function (opts) {
  var captures = [];
  var noted = window.__qvNoted || [];
  for (var i = 0; i < noted.length; i++) {
    if (/^(https?|ftp):/i.test(noted[i])) {
      captures[captures.length] = {tag: 'a', attribute: '', value: '', link: noted[i]};
    }
  }
  window.__qvCapturing = true;
  var captured = null;
  var capturing = false;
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
      try { record(new URL(String(u), document.baseURI).href); } catch (e) {}
      return null;
    };
  } catch (e) {}
  function run(el, attr, value, f) {
    captured = null;
    capturing = true;
    try { f(); } catch (e) {}
    capturing = false;
    if (captured !== null && /^(https?|ftp):/i.test(captured)) {
      captures[captures.length] =
          {tag: el.tagName.toLowerCase(), attribute: attr, value: value, link: captured};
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
  }
  var doctype = document.doctype ? '<!DOCTYPE ' + document.doctype.name + '>\n' : '';
  return {markup: doctype + document.documentElement.outerHTML, captures: captures};
})
)JS";

// The addresses a capture may give.
bool WebScheme(const QString& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ftp";
}

// Schemes whose content is in the request itself.
bool LocalScheme(const QString& scheme) {
    return scheme == "data" || scheme == "blob" || scheme == "about";
}

}  // namespace

bool WebEngineCanStart(std::string& why) {
    if (geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
        qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox")) {
        return true;
    }
    why =
        "the HTML engine's sandbox does not run for the superuser (set "
        "QTWEBENGINE_DISABLE_SANDBOX=1 to run it without)";
    return false;
}

// Refuses every request of the engine but those whose content is in the
// request itself: the page comes with its load, and nothing else is fetched.
class DomRequestGuard : public QWebEngineUrlRequestInterceptor {
  public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (LocalScheme(info.requestUrl().scheme())) {
            return;
        }
        info.block(true);
        refused_.fetch_add(1);
    }
    int Refused() const { return refused_.load(); }

  private:
    std::atomic<int> refused_{0};
};

// The offscreen page: it takes the content it is given and refuses every
// other navigation of the main frame, noting where it went.
class DomCapturePage : public QWebEnginePage {
  public:
    DomCapturePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
        QWebEngineSettings* s = settings();
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    }

    // Where the page's own scripts tried to go.
    std::vector<QUrl> refused;

    // Ready for the next content.
    void Reset() {
        started_ = false;
        refused.clear();
    }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (!isMainFrame) {
            return false;  // frames are pages of their own, read when they come
        }
        if (!started_) {
            started_ = true;  // the content given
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
    bool started_ = false;
};

struct WebEngineDomPages::Job {
    DomPageRequest request;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;  // the thread that asked no longer waits
    bool reading = false;    // the document is being read (the GUI thread's)
    DomPage page;
    // The GUI thread's: the page's load signal and the poll of its state.
    QMetaObject::Connection loaded;
    std::unique_ptr<QTimer> poll;
    bool loadEnded = false;  // the page said its load ended
};

WebEngineDomPages::WebEngineDomPages(QObject* parent)
    : QObject(parent), guard_(std::make_unique<DomRequestGuard>()) {
    profile_ = new QWebEngineProfile(this);  // off the record: nothing stored
    profile_->setHttpCacheType(QWebEngineProfile::NoCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->setSpellCheckEnabled(false);
    profile_->setUrlRequestInterceptor(guard_.get());
    QWebEngineScript early;
    early.setName("qv-early");
    early.setSourceCode(QString::fromLatin1(kEarlyScript));
    early.setInjectionPoint(QWebEngineScript::DocumentCreation);
    early.setWorldId(QWebEngineScript::MainWorld);
    early.setRunsOnSubFrames(false);
    profile_->scripts()->insert(early);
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
        // The page is given as content with its web address: its scripts see
        // where it came from, never the local folder it was saved in.
        QFile file(QString::fromStdString(job->request.nativePath));
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPage) {
            DomPage refused;
            refused.error = file.isOpen() ? "the page is larger than the engine takes"
                                          : "the page's file cannot be read";
            Finish(job, std::move(refused));
            return;
        }
        const QByteArray content = file.readAll();
        // One page serves one content after the other: a page of its own
        // for each would cost a renderer's start every time.
        if (!page_) {
            page_ = new DomCapturePage(profile_, this);
        }
        page_->Reset();
        job->loaded = connect(page_, &QWebEnginePage::loadFinished, this, [this, job](bool ok) {
            if (current_ != job) {
                return;
            }
            job->loadEnded = true;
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
        // Some pages never end their load once their requests are refused (an
        // object waiting for a style sheet): a document parsed with its
        // scripts run ("interactive") for a second is read all the same, and
        // any page after kLoadWait.
        job->poll = std::make_unique<QTimer>();
        auto interactive = std::make_shared<int>(0);
        connect(job->poll.get(), &QTimer::timeout, this, [this, job, interactive] {
            if (current_ != job || !page_) {
                return;
            }
            page_->runJavaScript(
                "document.readyState", [this, job, interactive](const QVariant& v) {
                    if (current_ == job && v.toString() == "interactive" && ++*interactive >= 4) {
                        ReadLoaded(job);
                    }
                });
        });
        job->poll->start(250);
        QTimer::singleShot(kLoadWait, this, [this, job] {
            if (current_ == job) {
                ReadLoaded(job);
            }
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
            Finish(job, std::move(late), true);
        });
        page_->setContent(content, "text/html", QUrl(QString::fromStdString(job->request.address)));
        return;
    }
}

void WebEngineDomPages::ReadLoaded(const std::shared_ptr<Job>& job) {
    if (job->reading) {
        return;
    }
    job->reading = true;
    QJsonObject options;
    options["scriptLinks"] = job->request.runScriptLinks;
    options["events"] = job->request.runEvents;
    options["maxElements"] = 200000;
    const QString script =
        QString::fromLatin1(kReadScript) + "(" +
        QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact)) + ")";
    page_->runJavaScript(script, [this, job](const QVariant& result) {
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
            if (WebScheme(url.scheme())) {
                page.captures.push_back({"a", {}, {}, url.toString().toStdString()});
            }
        }
        Finish(job, std::move(page));
    });
}

void WebEngineDomPages::Finish(const std::shared_ptr<Job>& job, DomPage page, bool dropPage) {
    {
        std::lock_guard lock(job->mutex);
        job->page = std::move(page);
        job->finished = true;
    }
    job->done.notify_all();
    current_.reset();
    QObject::disconnect(job->loaded);
    job->poll.reset();
    // A page still loading would end that load under the next content.
    if (page_ && (dropPage || !job->loadEnded)) {
        page_->deleteLater();
        page_.clear();
    }
    // The next page after this callback has returned.
    QMetaObject::invokeMethod(
        this, [this] { StartNext(); }, Qt::QueuedConnection);
}

}  // namespace qv
