// The parsers as the download session of a document uses them.
#pragma once

#include <memory>

#include "engine/DownloadSession.h"
#include "parse/HtmlScanner.h"

namespace qv {

class SessionParser : public PageParser, private TypeQuery {
  public:
    explicit SessionParser(DownloadSession& doc);
    int ParseByType(const std::string& address, const std::string& localPath, ContentsNode* node,
                    std::string* body = nullptr) override;
    int ParseSavedCopy(const std::string& address, const std::string& localPath,
                       ContentsNode* node) override;
    bool ExpandStartAddress(std::string& address) override;
    int ConvertFile(ContentsNode* node) override;
    bool TakeNeedsConversion() override;
    int PrintingCopy(ContentsNode* node, std::string& output) override;
    // The HTML engine pages are read with when the project asks for it; it
    // must outlive the download.
    void SetDomEngine(DomPageEngine* engine) { session_.domEngine = engine; }

  private:
    // Links whose names give no type: the server is asked while the download runs.
    int QueryType(std::string_view address, int& handling) override;

    FetchContext& transfer_;
    ParseSession session_;
    HtmlScanner parser_;
};

}  // namespace qv
