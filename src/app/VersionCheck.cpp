/*
 * Reads the downloaded version description and compares dotted version numbers.
 * ReadVersionDescription walks the XML tokens with a depth counter, taking the first product
 * element's version and its direct features and download children; IsNewerVersion compares the
 * VersionNumbers of both texts part by part.
 */
#include "app/VersionCheck.h"

#include <QString>
#include <QXmlStreamReader>
#include <charconv>
#include <vector>

namespace qv {

namespace {

// Collects dot-separated numbers from the front, at most 8, stopping at the first part that is not
// a number: "7.0.2-rc" gives {7, 0, 2}, and "v6" gives nothing.
std::vector<long> VersionNumbers(std::string_view text) {
    std::vector<long> numbers;
    std::size_t i = 0;
    while (i < text.size() && numbers.size() < 8) {
        long value = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
        if (ec != std::errc()) {
            break;
        }
        numbers.push_back(value);
        i = static_cast<std::size_t>(end - text.data());
        if (i >= text.size() || text[i] != '.') {
            break;
        }
        ++i;
    }
    return numbers;
}

}  // namespace

VersionDescription ReadVersionDescription(std::string_view xml) {
    VersionDescription d;
    QXmlStreamReader reader(QByteArray(xml.data(), static_cast<qsizetype>(xml.size())));
    int depth = 0;
    int productDepth = -1;
    while (!reader.atEnd() && !reader.hasError()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (depth == productDepth) {
                break;  // the first product only
            }
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement) {
            continue;
        }
        ++depth;
        const QStringView name = reader.name();
        if (productDepth < 0 && name == u"product") {
            productDepth = depth;
            d.valid = true;
            d.version = reader.attributes().value("version").toString().toStdString();
        } else if (productDepth >= 0 && depth == productDepth + 1) {
            if (name == u"features") {
                d.features = reader.readElementText(QXmlStreamReader::IncludeChildElements)
                                 .trimmed()
                                 .toStdString();
                // readElementText consumes the element's end tag, so its EndElement never arrives
                // and depth must be lowered here.
                --depth;
            } else if (name == u"download") {
                d.downloadPage = reader.attributes().value("url").toString().toStdString();
            }
        }
    }
    // A parse error after the product was found keeps what was read so far; before it, the result
    // is the default, invalid description.
    if (reader.hasError() && !d.valid) {
        return {};
    }
    return d;
}

bool IsNewerVersion(std::string_view offered, std::string_view own) {
    const std::vector<long> a = VersionNumbers(offered);
    const std::vector<long> b = VersionNumbers(own);
    if (a.empty()) {
        return false;
    }
    // Missing parts count as 0, so "6" equals "6.0" and "6.0.1" is newer than "6.0"; an offered
    // text with no number is never newer.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const long x = i < a.size() ? a[i] : 0;
        const long y = i < b.size() ? b[i] : 0;
        if (x != y) {
            return x > y;
        }
    }
    return false;
}

}  // namespace qv
