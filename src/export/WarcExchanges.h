// The exchanges of a download kept as WARC records: the engine's
// ExchangeArchive over a WarcWriter, counting the records it could not write.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "engine/ExchangeArchive.h"
#include "export/WarcWriter.h"

namespace qv {

class WarcExchanges : public ExchangeArchive {
  public:
    // The writer is open and outlives this.
    explicit WarcExchanges(WarcWriter& writer) : writer_(writer) {}

    std::string Request(const std::string& uri, std::string_view bytes) override;
    std::unique_ptr<Response> BeginResponse(const std::string& uri, std::string_view head,
                                            const std::string& requestId) override;

    // The records that could not be written, and why the last one could not.
    int Failures() const { return failures_.load(); }
    std::string LastError() const;

  private:
    class WarcResponse;
    void Fail(const std::string& why);

    WarcWriter& writer_;
    std::atomic<int> failures_{0};
    mutable std::mutex mutex_;
    std::string lastError_;
};

// The CDXJ index beside the archive `warcPath`: its name without a final
// ".gz", then ".cdxj" ("site.warc.gz" gives "site.warc.cdxj").
std::string WarcIndexPath(const std::string& warcPath);

}  // namespace qv
