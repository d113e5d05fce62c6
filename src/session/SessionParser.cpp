/*
 * Adapts the parsing machinery to a download session. The constructor builds a ParseSession over
 * the session's settings, project tree with its lock, scope and mapping, then points its stop
 * flag, watch, throttle and log at the session's transfer context. HtmlScanner does the parsing,
 * and most methods here forward straight to it. The scanner calls back through the private
 * TypeQuery base, which asks the server for a link's type with a Fetcher built on the same
 * transfer context.
 */
#include "session/SessionParser.h"

#include "address/DownloadScope.h"
#include "engine/Fetcher.h"

namespace qv {

SessionParser::SessionParser(DownloadSession& doc)
    : transfer_(doc.Transfer()),
      session_(doc.SessionSettings(), doc.GetProject().Tree(), doc.GetProject().TreeLock(),
               doc.Scope(), doc.Mapping()),
      parser_(session_) {
    FetchContext& transfer = transfer_;
    // session_ keeps raw pointers into the transfer context and the document's watch, so both must
    // outlive this object.
    session_.stop = &transfer.stop;
    session_.watch = &doc.Watch();
    session_.converter.SetWatch(&doc.Watch());
    session_.throttle = &transfer.throttle;
    // The lambda captures the transfer context by reference and sends each line to its observer as
    // kLogText.
    session_.log = [&transfer](const std::string& line) {
        transfer.observer.OnLog(kLogText, line);
    };
    // Registers this object so the scanner can call QueryType while it parses.
    session_.typeQuery = this;
}

int SessionParser::QueryType(std::string_view address, int& handling) {
    Fetcher fetcher(transfer_);
    const Fetcher::TypeQuery query = fetcher.QueryContentType(address);
    // handling is written out whether or not the server answered.
    handling = query.handling;
    // A query the server did not answer says nothing against the link.
    return query.queried && !query.answered ? kTypeUnanswered : query.fileType;
}

int SessionParser::ParseByType(const std::string& address, const std::string& localPath,
                               ContentsNode* node, std::string* body) {
    return parser_.ParseByType(address, localPath, node, body);
}

int SessionParser::ParseSavedCopy(const std::string& address, const std::string& localPath,
                                  ContentsNode* node) {
    return parser_.ParseByType(address, localPath, node, nullptr, true);
}

bool SessionParser::ExpandStartAddress(std::string& address) {
    return parser_.ExpandStartAddress(address);
}

int SessionParser::ConvertFile(ContentsNode* node) {
    return parser_.ConvertFile(node);
}

int SessionParser::PrintingCopy(ContentsNode* node, std::string& output) {
    return parser_.PrintingCopy(node, output);
}

bool SessionParser::TakeNeedsConversion() {
    // exchange reads and clears the flag in one atomic step, so a raise made between a read and a
    // reset is not lost and each raise is reported only once.
    return session_.needsConversion.exchange(false);
}

}  // namespace qv
