#include "export/WarcExchanges.h"

namespace qv {

class WarcExchanges::WarcResponse : public ExchangeArchive::Response {
  public:
    WarcResponse(WarcExchanges& owner, std::unique_ptr<WarcWriter::Response> response)
        : owner_(owner), response_(std::move(response)) {}

    bool Append(std::string_view bytes) override {
        if (!failed_ && !response_->Append(bytes)) {
            failed_ = true;
            owner_.Fail(response_->Error());
        }
        return !failed_;
    }

    bool End() override {
        if (failed_) {
            return false;
        }
        failed_ = !response_->End();
        if (failed_) {
            owner_.Fail(response_->Error());
        }
        return !failed_;
    }

  private:
    WarcExchanges& owner_;
    std::unique_ptr<WarcWriter::Response> response_;
    bool failed_ = false;
};

std::string WarcExchanges::Request(const std::string& uri, std::string_view bytes) {
    std::string id;
    if (!writer_.WriteRequest(uri, bytes, &id)) {
        Fail(writer_.Error());
        return {};
    }
    return id;
}

std::unique_ptr<ExchangeArchive::Response> WarcExchanges::BeginResponse(
    const std::string& uri, std::string_view head, const std::string& requestId) {
    auto response = writer_.BeginResponse(uri, head, requestId);
    if (!response) {
        Fail(writer_.Error());
        return nullptr;
    }
    return std::make_unique<WarcResponse>(*this, std::move(response));
}

std::string WarcExchanges::LastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

void WarcExchanges::Fail(const std::string& why) {
    ++failures_;
    std::lock_guard lock(mutex_);
    lastError_ = why;
}

std::string WarcIndexPath(const std::string& warcPath) {
    const bool gz = warcPath.size() > 3 && warcPath.ends_with(".gz");
    return warcPath.substr(0, warcPath.size() - (gz ? 3 : 0)) + ".cdxj";
}

}  // namespace qv
