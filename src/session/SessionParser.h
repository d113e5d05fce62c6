// The parsers as the download session of a document uses them.
#pragma once

#include <memory>

#include "engine/DownloadSession.h"
#include "parse/HtmlScanner.h"

namespace qv {

class SessionParser : public PageParser {
  public:
    explicit SessionParser(DownloadSession& doc);
    int ParseByType(const std::string& address, const std::string& localPath, ContentsNode* node,
                    std::string* body = nullptr) override;
    bool ExpandStartAddress(std::string& address) override;
    int ConvertFile(ContentsNode* node) override;
    bool TakeNeedsConversion() override;

  private:
    ParseSession session_;
    HtmlScanner parser_;
};

}  // namespace qv
