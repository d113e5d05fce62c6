// The parsers as the download session of a document uses them.
#pragma once

#include <memory>

#include "engine/CQVDoc.h"
#include "parse/CQVParser.h"

namespace qv {

class SessionParser : public PageParser {
  public:
    explicit SessionParser(CQVDoc& doc);
    int ParseByType(const std::string& address, const std::string& localPath, CQVDocNode* node,
                    std::string* body = nullptr) override;
    bool ExpandStartAddress(std::string& address) override;
    int ConvertFile(CQVDocNode* node) override;
    bool TakeNeedsConversion() override;

  private:
    ParseSession session_;
    CQVParser parser_;
};

}  // namespace qv
