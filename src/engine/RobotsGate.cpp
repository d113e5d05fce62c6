/*
 * Checks each address a download wants against its server's robots.txt and spaces requests to
 * servers that set a Crawl-delay. Admit keeps one Server entry per lowercased scheme-and-host root
 * under a single mutex. The first caller for a root reads the rules outside the lock through Read,
 * which prefers a fresh kept copy from ReadKept, else asks the reader and saves the answer with
 * Keep. Other callers for that root wait on the condition variable until the entry is ready. Admit
 * then tests the path against the rules and hands out Crawl-delay turns from nextTurn, sleeping
 * outside the lock.
 */
#include "engine/RobotsGate.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "address/Address.h"
#include "engine/FetchContext.h"
#include "engine/Fetcher.h"
#include "project/AsciiText.h"

namespace qv {

namespace fs = std::filesystem;

RobotsGate::RobotsGate(Reader reader, std::string agent, std::string keptFolder, LogLine log,
                       const std::function<bool(std::chrono::milliseconds)>& sleep)
    : reader_(std::move(reader)),
      agent_(std::move(agent)),
      keptFolder_(std::move(keptFolder)),
      log_(std::move(log)),
      sleep_(sleep) {}

// The reader keeps a reference to `transfer`, so it must not outlive it. A failed read counts as
// kStopped only when the transfer's stop is set; otherwise it counts as unreachable.
RobotsGate::Reader RobotsGate::TransferReader(FetchContext& transfer) {
    return [&transfer](const std::string& robotsAddress) {
        Fetcher fetcher(transfer);
        const Fetcher::RobotsFile got = fetcher.GetRobotsFile(robotsAddress, RobotsRules::kMaxText);
        File file;
        file.kind = got.kind == Fetcher::RobotsFile::kText   ? File::kText
                    : got.kind == Fetcher::RobotsFile::kNone ? File::kNone
                    : transfer.stop.Stopped()                ? File::kStopped
                                                             : File::kUnreachable;
        file.text = got.text;
        file.why = got.why;
        return file;
    };
}

std::string RobotsGate::KeptName(std::string_view schemeAndHost) {
    std::string name;
    for (const char c : schemeAndHost.substr(0, 200)) {
        const char lower = LowerAscii(c);
        const bool plain = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') ||
                           lower == '.' || lower == '-';
        name += plain ? lower : '_';
    }
    return name + ".txt";
}

RobotsGate::Answer RobotsGate::Admit(const std::string& address) {
    // An address with no scheme prefix gets protocol 0 and is allowed.
    const int protocol = SchemePrefix(address).empty() ? 0 : ProtocolOf(address);
    if (protocol != kProtoHttp && protocol != kProtoHttps) {
        return Answer::kAllowed;
    }
    const std::string bare = DropUserInfo(address);
    const auto host = HostOf(bare);
    if (!host || host->empty()) {
        return Answer::kAllowed;
    }
    const std::string root = ToLowerAscii(std::string(SchemePrefix(bare)) + std::string(*host));
    const std::ptrdiff_t pathStart = PathStart(bare);
    std::string_view path =
        pathStart < 0 ? std::string_view("/") : std::string_view(bare).substr(pathStart);
    path = path.substr(0, path.find('#'));

    std::unique_lock lock(mutex_);
    // Only the caller that adds the entry reads the file. The unique_ptr keeps each Server at a
    // fixed address when the map rehashes, so the reference stays valid while the lock is
    // released.
    auto [it, added] = servers_.try_emplace(root);
    if (added) {
        it->second = std::make_unique<Server>();
        Server& server = *it->second;
        // The read runs unlocked so that admissions for other servers go on meanwhile.
        lock.unlock();
        Read(server, root);
        lock.lock();
        server.ready = true;
        read_.notify_all();
    }
    Server& server = *it->second;
    // The reader always ends (its time-out, or the stop cuts its transfer).
    read_.wait(lock, [&] { return server.ready; });
    if (server.stopped) {
        return Answer::kStopped;
    }
    if (server.refuseAll || !server.rules.Allows(path.empty() ? std::string_view("/") : path)) {
        return Answer::kRefused;
    }
    if (server.spacing.count() == 0) {
        return Answer::kAllowed;
    }
    const auto now = std::chrono::steady_clock::now();
    // Each turn is booked under the lock before any sleep. For example, with nextTurn 2 s ahead
    // and a spacing of 5 s, this caller sleeps 2 s and the next caller's turn lies 7 s ahead.
    const auto turn = std::max(now, server.nextTurn);
    server.nextTurn = turn + server.spacing;
    lock.unlock();
    // ceil rounds up, so the sleep never ends before the turn. A false return from sleep_ gives
    // kStopped, but the turn stays booked.
    if (turn > now && !sleep_(std::chrono::ceil<std::chrono::milliseconds>(turn - now))) {
        return Answer::kStopped;
    }
    return Answer::kAllowed;
}

// Each root is read once. A stopped read leaves `stopped` set, and every later Admit for that root
// answers kStopped.
void RobotsGate::Read(Server& server, const std::string& root) {
    const std::string address = root + "/robots.txt";
    const std::string kept =
        keptFolder_.empty() ? std::string() : (fs::path(keptFolder_) / KeptName(root)).string();
    std::string text;
    if (kept.empty() || !ReadKept(kept, text)) {
        const File file = reader_(address);
        if (file.kind == File::kStopped) {
            server.stopped = true;
            return;
        }
        if (file.kind == File::kUnreachable) {
            server.refuseAll = true;
            log_(" robots.txt of '" + root + "/' could not be read (" + file.why +
                 "): the server's files are not taken, except start addresses");
            return;
        }
        text = file.kind == File::kText ? file.text : std::string();
        // An empty text is kept too, so a server with no robots.txt is remembered as having none.
        if (!kept.empty()) {
            Keep(kept, text);
        }
    }
    server.rules = RobotsRules::Parse(text, agent_);
    if (server.rules.Overflowed()) {
        server.refuseAll = true;
        log_(" robots.txt of '" + root + "/' has more than " +
             std::to_string(RobotsRules::kMaxRules) +
             " rules with wildcards for this program: the server's files are not taken, except "
             "start addresses");
        return;
    }
    const double delay = server.rules.CrawlDelay();
    if (delay > 0) {
        const double cap = static_cast<double>(kMaxSpacing.count());
        // A Crawl-delay of 0.5 gives 500 ms. A delay of 90 is cut to 60, gives 60000 ms and is
        // logged.
        server.spacing = std::chrono::milliseconds(std::llround(std::min(delay, cap) * 1000));
        // The file's own request is the first the spacing counts from.
        server.nextTurn = std::chrono::steady_clock::now() + server.spacing;
        if (delay > cap) {
            log_(" robots.txt of '" + root + "/' asks for more than " +
                 std::to_string(kMaxSpacing.count()) +
                 " s between requests: " + std::to_string(kMaxSpacing.count()) + " s are kept");
        }
    }
}

bool RobotsGate::ReadKept(const std::string& path, std::string& text) const {
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    const auto age = fs::file_time_type::clock::now() - written;
    // A copy dated in the future (a clock put back, a copied folder) is not trusted.
    if (ec || age > kKeptFor || age < std::chrono::seconds(0)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The copy is cut to the same kMaxText as a fetched file.
    text.resize(std::min(text.size(), RobotsRules::kMaxText));
    return !in.bad();
}

// The text is written to a ".part" file and renamed only after a successful flush. This way a
// partly written copy never takes the kept name. Failures are silent, and the next download
// fetches the file again.
void RobotsGate::Keep(const std::string& path, const std::string& text) const {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.flush()) {
            fs::remove(part, ec);
            return;
        }
    }
    fs::rename(part, path, ec);
    if (ec) {
        fs::remove(part, ec);
    }
}

}  // namespace qv
