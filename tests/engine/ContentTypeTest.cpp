// Content-Type and Content-Disposition values into types, extensions and names.
#include <gtest/gtest.h>

#include "engine/ContentType.h"

namespace qv::test {
namespace {

// Each case passes a Content-Type string to ClassifyContentType and checks the file type,
// extension and handling it returns; a charset parameter after the semicolon is expected to leave
// the text/html and text/javascript results unchanged.
TEST(ContentType, Classification) {
    struct Case {
        const char* type;
        int fileType;
        const char* extension;
        int handling;
    };
    const Case cases[] = {
        {"text/html; charset=utf-8", 1, "html", 0},
        {"text/plain", 128, "", 0},
        {"text/xml", 1, "xml", 1},
        {"text/vnd.wap.wml", 1, "", 2},
        {"text/x-unknown", 1, "", 0},
        {"image/jpeg", 2, "jpeg", 0},
        {"image/x-icon", 2, "", 0},
        {"audio/mpeg", 8, "", 0},
        {"audio/x-mpegurl", 8, "", 1},
        {"video/x-flv", 16, "", 1},
        {"application/zip", 256, "zip", 0},
        {"application/x-zip-compressed", 256, "zip", 0},
        {"application/xml", 1, "xml", 1},
        {"application/pdf", 128, "pdf", 1},
        {"application/x-javascript", 32, "js", 0},
        {"application/javascript", 32, "js", 0},
        {"text/javascript; charset=utf-8", 32, "js", 0},
        {"text/ecmascript", 32, "js", 0},
        {"application/x-shockwave-flash", 64, "", 1},
        {"application/octet-stream", 64, "", 0},
        {"model/vrml", 128, "vrml", 2},
        {"x-world/x-vrml", 128, "x-vrml", 2},
        {"font/woff2", 0, "", 0},
    };
    // Each failure message names the type string, so a broken row in the table can be found.
    for (const Case& c : cases) {
        const ContentTypeInfo info = ClassifyContentType(c.type);
        EXPECT_EQ(info.fileType, c.fileType) << c.type;
        EXPECT_EQ(info.extension, c.extension) << c.type;
        EXPECT_EQ(info.handling, c.handling) << c.type;
    }
    // The text flag is checked apart from the table: style sheets count as text and images do not,
    // and a javascript type is not text even though its major type is text.
    EXPECT_TRUE(ClassifyContentType("text/css").text);
    EXPECT_FALSE(ClassifyContentType("image/gif").text);
    EXPECT_FALSE(ClassifyContentType("text/javascript").text);  // a script, not a page
}

// The name comes from filename, or from name when filename is absent, with filename winning when
// both appear; only the last path part is kept, and ':' and '|' become '_'.
TEST(ContentType, DispositionNamesStayInTheirFolder) {
    EXPECT_EQ(DispositionFileName("attachment; filename=\"report.pdf\""), "report.pdf");
    EXPECT_EQ(DispositionFileName("inline; name=a.zip"), "a.zip");
    EXPECT_EQ(DispositionFileName("attachment; name=a.zip; filename=b.zip"), "b.zip");
    EXPECT_EQ(DispositionFileName("attachment; filename=\"../../etc/passwd\""), "passwd");
    // Backslash separators are stripped just as forward slashes are.
    EXPECT_EQ(DispositionFileName("attachment; filename=\"..\\\\..\\\\x.exe\""), "x.exe");
    // A bare '..' and a header with no name both give an empty name.
    EXPECT_EQ(DispositionFileName("attachment; filename=\"..\""), "");
    EXPECT_EQ(DispositionFileName("attachment; filename=\"a:b|c.txt\""), "a_b_c.txt");
    EXPECT_EQ(DispositionFileName("attachment"), "");
}

}  // namespace
}  // namespace qv::test
