#include <algorithm>

#include "export/ProjectExport.h"

namespace qv {

ExportJob::ExportJob(const ContentsTree& tree, ExportRequest request, DownloadLog* log,
                     std::function<void()> finished)
    : tree_(tree), request_(std::move(request)), log_(log), onFinished_(std::move(finished)) {}

ExportJob::~ExportJob() {
    Stop();
    Wait();
}

void ExportJob::Start() {
    if (thread_.joinable()) {
        return;
    }
    total_ = ExportProgressRange(tree_, request_);
    thread_ = std::thread([this] {
        outcome_ = RunExport(
            tree_, request_,
            [this](int done) {
                done_.store(std::min(done, total_));
                return !stop_.Stopped();
            },
            log_);
        finished_.store(true);
        if (onFinished_) {
            onFinished_();
        }
    });
}

void ExportJob::Wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace qv
