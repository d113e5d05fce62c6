// The response decision, the resume checks and FTP listings as pure logic:
// tables of facts and the verdicts they must give, no server.
#include <gtest/gtest.h>

#include "address/FilterReason.h"
#include "engine/FtpListing.h"
#include "engine/HttpResponseText.h"
#include "engine/ResponseDecision.h"
#include "project/FileExt.h"

namespace qv::test {
namespace {

TEST(ResponseDecision, Verdicts) {
    constexpr std::time_t kTime = 1420070400;
    // Every case starts from a non-page file of 100 bytes with a time, limits on,
    // no local copy.
    const auto file = [] {
        DecisionInput in;
        in.fileType = kGroupArchive;
        in.typeByName = kGroupArchive;
        in.size = 100;
        in.lastModified = kTime;
        in.sizeLimits = true;
        return in;
    };
    const auto saved = [&](std::uint64_t size, std::time_t time, int method) {
        DecisionInput in = file();
        in.localExists = true;
        in.localSize = size;
        in.localTime = time;
        in.updateMethod = method;
        return in;
    };
    struct Case {
        const char* name;
        DecisionInput in;
        int outcome;
        std::string_view word;
        int refusal;
        bool sizeLimited;
        bool tryCache;
    };
    std::vector<Case> cases;
    cases.push_back({"a new file", file(), kFetched, "Downloading...", 0, true, true});
    {
        DecisionInput in = saved(100, kTime, kUpdateWhenChanged);
        in.selectedOnly = true;
        in.sizeRefusal = kReasonTooBig;
        cases.push_back(
            {"selected only: no check", in, kFetched, "Downloading...", 0, false, false});
    }
    {
        DecisionInput in = file();
        in.fileType = kGroupHtml;
        in.page = true;
        in.pagesInOneFolder = true;
        in.diskSpaceLeft = false;
        cases.push_back({"a page, one folder", in, kFetched, "Downloading...", 0, false, false});
    }
    {
        DecisionInput in = file();
        in.preview = true;
        cases.push_back({"preview skips files", in, kKept, "", 0, false, false});
        in.fileType = 0;
        in.typeByName = kGroupHtml;
        cases.push_back({"preview takes pages", in, kFetched, "Downloading...", 0, false, true});
    }
    {
        DecisionInput in = file();
        in.sizeRefusal = kReasonTooBig;
        cases.push_back({"too big", in, kNotFetched, "", kReasonTooBig, true, false});
        in.sizeRefusal = kReasonTooSmall;
        cases.push_back({"too small", in, kNotFetched, "", kReasonTooSmall, true, false});
        in.fileType = kGroupHtml;
        cases.push_back(
            {"pages have no size limit", in, kFetched, "Downloading...", 0, false, true});
        in.sizeLimits = false;
        in.fileType = kGroupArchive;
        cases.push_back({"no scope, no limit", in, kFetched, "Downloading...", 0, false, true});
    }
    {
        DecisionInput in = file();
        in.diskSpaceLeft = false;
        cases.push_back({"disk limit", in, kNotFetched, "", 0, true, false});
    }
    cases.push_back(
        {"unchanged", saved(100, kTime, kUpdateWhenChanged), kKept, "Unchanged", 0, true, false});
    cases.push_back({"a second apart", saved(100, kTime + 1, kUpdateWhenChanged), kKept,
                     "Unchanged", 0, true, false});
    cases.push_back({"two seconds apart", saved(100, kTime - 2, kUpdateWhenChanged), kFetched,
                     "Downloading...", 0, true, true});
    cases.push_back({"another size", saved(99, kTime, kUpdateWhenChanged), kFetched,
                     "Downloading...", 0, true, true});
    {
        DecisionInput in = saved(99, kTime, kUpdateWhenChanged);
        in.previousSize = 100;
        cases.push_back({"the tree's size counts", in, kKept, "Unchanged", 0, true, false});
        in = saved(100, kTime - 50, kUpdateWhenChanged);
        in.lastModified = 0;
        cases.push_back({"no time given", in, kKept, "Unchanged", 0, true, false});
    }
    cases.push_back(
        {"never update", saved(1, 0, kUpdateNever), kKept, "Unchanged", 0, true, false});
    cases.push_back({"always update", saved(100, kTime, kUpdateAlways), kFetched, "Downloading...",
                     0, true, true});
    {
        DecisionInput in = file();
        in.updateMethod = kUpdateNever;
        cases.push_back(
            {"never update, none saved", in, kFetched, "Downloading...", 0, true, true});
    }
    for (const Case& c : cases) {
        const ResponseDecision d = DecideResponse(c.in);
        EXPECT_EQ(d.outcome, c.outcome) << c.name;
        EXPECT_EQ(d.statusWord, c.word) << c.name;
        EXPECT_EQ(d.refusal, c.refusal) << c.name;
        EXPECT_EQ(d.sizeLimited, c.sizeLimited) << c.name;
        EXPECT_EQ(d.tryCache, c.tryCache) << c.name;
    }
}

TEST(ResponseDecision, FactsFromHeaders) {
    struct Case {
        HeaderList headers;
        bool acceptEncoding;
        std::uint64_t declared;
        bool badLength;
        bool decoded;
        std::time_t lastModified;
        int fileType;
        const char* extension;
        bool page;
    };
    // clang-format off
    const Case cases[] = {
        {{{"Content-Length", "120"}, {"Content-Type", "text/html"}},
         true, 120, false, false, 0, kGroupHtml, "html", true},
        {{{"Content-Length", "12x"}, {"Content-Type", "text/html"}},
         true, 0, true, false, 0, 0, "", false},
        {{{"Content-Encoding", "gzip"}, {"Content-Type", "image/png"}},
         true, 0, false, true, 0, kGroupImage, "png", false},
        {{{"Content-Encoding", "gzip"}}, false, 0, false, false, 0, 0, "", false},
        {{{"Content-Encoding", "identity"}}, true, 0, false, false, 0, 0, "", false},
        {{{"Last-Modified", "Thu, 01 Jan 2015 00:00:00 GMT"}, {"Content-Type", "text/xml"}},
         true, 0, false, false, 1420070400, kGroupHtml, "xml", true},
        // A time from 2039 on counts as none.
        {{{"Last-Modified", "Sat, 01 Jan 2039 00:00:00 GMT"}},
         true, 0, false, false, 0, 0, "", false},
        // The last of two lengths counts.
        {{{"Content-Length", "5"}, {"Content-Length", "7"}},
         true, 7, false, false, 0, 0, "", false},
        // A name without a scope to type it gives no type.
        {{{"Content-Disposition", "attachment; filename=a.htm"}},
         true, 0, false, false, 0, 0, "", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        const ResponseFacts f = ReadResponseFacts(c.headers, c.acceptEncoding, nullptr);
        const std::string first = c.headers.front().first + ": " + c.headers.front().second;
        EXPECT_EQ(f.declared, c.declared) << first;
        EXPECT_EQ(f.badLength, c.badLength) << first;
        EXPECT_EQ(f.decoded, c.decoded) << first;
        EXPECT_EQ(f.lastModified, c.lastModified) << first;
        EXPECT_EQ(f.fileType, c.fileType) << first;
        EXPECT_EQ(f.extension, c.extension) << first;
        EXPECT_EQ(f.page, c.page) << first;
    }
}

TEST(ResponseDecision, TypeExtension) {
    struct Case {
        int fileType;
        const char* extension;
        int typeByName;
        const char* path;
        bool takes;
    };
    const Case cases[] = {
        {kGroupImage, "png", kGroupImage, "a\\b.png", false},
        {kGroupImage, "png", kGroupHtml, "a\\b.asp", true},
        {kGroupImage, "png", kGroupImage, "a\\default.", true},
        {kGroupImage, "", kGroupHtml, "a\\b.asp", false},
        {0, "png", kGroupHtml, "a\\default.", false},
    };
    for (const Case& c : cases) {
        ResponseFacts f;
        f.fileType = c.fileType;
        f.extension = c.extension;
        EXPECT_EQ(TakesTypeExtension(f, c.typeByName, c.path), c.takes) << c.path;
    }
}

TEST(ResumeChecks, ARangeContinuesOnlyItsOwnFile) {
    const ResumeInfo strong{"\"v1\"", 200};
    const ResumeInfo byTime{"Thu, 01 Jan 2015 00:00:00 GMT", 200};
    struct Case {
        const char* name;
        HeaderList headers;
        std::uint64_t offset;
        ResumeInfo kept;
        bool fits;
    };
    const Case cases[] = {
        {"the rest",
         {{"Content-Range", "bytes 100-199/200"}, {"ETag", "\"v1\""}},
         100,
         strong,
         true},
        {"unknown total", {{"Content-Range", "bytes 100-199/*"}}, 100, strong, true},
        {"another start", {{"Content-Range", "bytes 0-199/200"}}, 100, strong, false},
        {"no offset asked", {{"Content-Range", "bytes 0-199/200"}}, 0, strong, false},
        {"no range", {}, 100, strong, false},
        {"short of the end", {{"Content-Range", "bytes 100-150/200"}}, 100, strong, false},
        {"another total", {{"Content-Range", "bytes 100-299/300"}}, 100, strong, false},
        {"a lying length",
         {{"Content-Range", "bytes 100-199/200"}, {"Content-Length", "50"}},
         100,
         strong,
         false},
        {"another version",
         {{"Content-Range", "bytes 100-199/200"}, {"ETag", "\"v2\""}},
         100,
         strong,
         false},
        {"another time",
         {{"Content-Range", "bytes 100-199/200"},
          {"Last-Modified", "Fri, 02 Jan 2015 00:00:00 GMT"}},
         100,
         byTime,
         false},
        {"the same time",
         {{"Content-Range", "bytes 100-199/200"},
          {"Last-Modified", "Thu, 01 Jan 2015 00:00:00 GMT"}},
         100,
         byTime,
         true},
        {"another coding",
         {{"Content-Range", "bytes 100-199/200"}, {"Content-Encoding", "gzip"}},
         100,
         strong,
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RangeContinuesFile(c.headers, c.offset, c.kept), c.fits) << c.name;
    }
}

TEST(ResumeChecks, WhatAResumeAsksWith) {
    const HeaderList strong = {{"ETag", "\"v1\""}, {"Last-Modified", "x"}};
    const HeaderList weak = {{"ETag", "W/\"v1\""}, {"Last-Modified", "x"}};
    const HeaderList partial = {{"Content-Range", "bytes 10-19/400"}};
    EXPECT_EQ(ResumeInfoOf(strong, kHttpOk, 300).validator, "\"v1\"");
    EXPECT_EQ(ResumeInfoOf(strong, kHttpOk, 300).total, 300u);
    EXPECT_EQ(ResumeInfoOf(weak, kHttpOk, 0).validator, "x");
    EXPECT_EQ(ResumeInfoOf(partial, kHttpPartial, 300).total, 400u);
}

TEST(FtpListing, LinesAndDirectories) {
    struct Case {
        const char* line;
        bool entry;
        const char* name;
        bool directory;
    };
    const Case cases[] = {
        {"drwxr-xr-x 2 user group 4096 Jan 1 2020 pub\r", true, "pub", true},
        {"-rw-r--r-- 1 user group 10 Jan 1 12:00 a file.txt", true, "a file.txt", false},
        {"lrwxrwxrwx 1 user group 10 Jan 1 12:00 latest -> pub/v2", true, "latest", false},
        {"plain.txt", true, "plain.txt", false},
        {"drwxr-xr-x 2 user group 4096 Jan 1 2020 ..", false, "", false},
        {"\r", false, "", false},
    };
    for (const Case& c : cases) {
        std::string name;
        bool directory = false;
        EXPECT_EQ(ParseListLine(c.line, name, directory), c.entry) << c.line;
        if (c.entry) {
            EXPECT_EQ(name, c.name) << c.line;
            EXPECT_EQ(directory, c.directory) << c.line;
        }
    }
    EXPECT_FALSE(IsFtpDirectory(""));
    EXPECT_TRUE(IsFtpDirectory("/pub/"));
    EXPECT_TRUE(IsFtpDirectory("/pub"));
    EXPECT_TRUE(IsFtpDirectory("/v1.2/pub"));
    EXPECT_FALSE(IsFtpDirectory("/pub/a.zip"));

    int entries = 0;
    EXPECT_EQ(ListingPage("drwxr-xr-x 2 u g 1 Jan 1 2020 pub\r\n-rw-r--r-- 1 u g 1 Jan 1 2020 "
                          "a.zip\r\n",
                          entries),
              "<html>\r\n<a href=\"pub/\">pub/</a><br>\r\n<a href=\"a.zip\">a.zip</a><br>\r\n"
              "</html>");
    EXPECT_EQ(entries, 2);
}

}  // namespace
}  // namespace qv::test
