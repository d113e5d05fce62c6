// The shared parts of a session's transfers: the library's global set-up and
// the cookie jar the workers' handles share.
#include "engine/FetchContext.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "engine/RobotsGate.h"

namespace qv {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The cookie jar (and DNS cache) shared by the workers' handles, each part
// under its own lock.
struct FetchContext::Share {
    std::unique_ptr<CURLSH, decltype(&curl_share_cleanup)> handle{curl_share_init(),
                                                                  &curl_share_cleanup};
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Share() {
        curl_share_setopt(handle.get(), CURLSHOPT_LOCKFUNC, &Lock);
        curl_share_setopt(handle.get(), CURLSHOPT_UNLOCKFUNC, &Unlock);
        curl_share_setopt(handle.get(), CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(handle.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Share*>(user)->locks[data].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Share*>(user)->locks[data].unlock();
    }
};

FetchContext::FetchContext(const ProjectSettings& projectSettings, EngineObserver& engineObserver)
    : settings(projectSettings), observer(engineObserver) {
    GlobalInit();
    share_ = std::make_unique<Share>();
}

FetchContext::~FetchContext() = default;

void* FetchContext::SharedCookies() const {
    return share_->handle.get();
}

}  // namespace qv
