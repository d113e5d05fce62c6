// Links per tag: each row's handler on a tag's text, as written, without a
// tree, files or a server.
#include <gtest/gtest.h>

#include "address/DownloadScope.h"
#include "address/SessionFolders.h"
#include "parse/HtmlText.h"
#include "parse/TagLinks.h"
#include "project/ProjectSettings.h"

namespace qv {
namespace {

using V = std::vector<std::string>;

TEST(TagLinks, EachRowFindsItsLinksAsWritten) {
    ProjectSettings settings;
    SessionFolders folders;
    folders.SetCurrentBaseFolder("http://h/d/");
    const DownloadScope scope(settings, folders);
    // Holds what follows the row's open text: the attribute list, or for kRowUrl the value itself.
    struct Case {
        int row;
        const char* text;  // after the row's open text
        V links;
    };
    // The links are expected in the handler's order, not the tag's. In the third IMG case src
    // comes first, then srcset, then data-src, though the tag lists them the other way round.
    const Case cases[] = {
        {kRowImg, " LOWSRC=lo.gif SRC=hi.gif>", {"lo.gif", "hi.gif"}},
        {kRowImg, " SRC\t= d.gif>", {}},  // a tab before '=' is no blank
        {kRowImg,
         " data-src=\"x.jpg\" srcset=\"y.jpg 2x\" src=\"z.jpg\">",
         {"z.jpg", "y.jpg", "x.jpg"}},
        {kRowAudio, " src=\"a.mp3\" srcset=\"no.png\">", {"a.mp3"}},  // srcset is IMG's
        {kRowVideo, " poster=\"p.jpg\" src=\"v.webm\">", {"v.webm", "p.jpg"}},
        {kRowSource, " srcset=\"s1.webp 1x, s2.webp 2x\">", {"s1.webp", "s2.webp"}},
        {kRowA, " HREF=\"r2.htm\" data='r3.htm'>", {"r2.htm", "r3.htm"}},
        // The first value of A's run is always taken; link processing drops the scheme.
        {kRowA, " href=\"javascript:void(0)\">", {"javascript:void(0)"}},
        {kRowA, " href=\"javascript:openPage('1', 'main')\">", {}},
        {kRowA, " href=r4.htm><img src=r5.gif>", {"r4.htm", "r5.gif"}},
        {kRowFrame, " src=f.htm>", {"f.htm"}},
        {kRowIframe, " src=\"about:blank\" data-src=\"frame.htm\">", {"about:blank", "frame.htm"}},
        {kRowMeta, " http-equiv=refresh content=\"5; URL=next.htm\">", {"next.htm"}},
        {kRowBody, " background=bg.jpg onload=\"go('x.htm')\">", {"bg.jpg", "x.htm"}},
        {kRowDiv, " onclick=\"window.open('help.htm','w')\">", {"help.htm"}},
        {kRowLink,
         " rel=preload imagesrcset=\"h1.png 1x, h2.png 2x\" href=f.woff2>",
         {"f.woff2", "h1.png", "h2.png"}},
        {kRowApplet, " code=A.class codebase=cls>", {"cls/A.class"}},
        {kRowApplet, " archive=a.jar code=A.class>", {"a.jar"}},
        {kRowObject, "><param name=movie value=\"movie.swf\">", {"movie.swf"}},
        {kRowObject, " data=\"doc.svg\"><embed src=e.swf>", {"doc.svg", "e.swf"}},
        {kRowSelect, "><option value=one.htm>1<option value=two>2", {"one.htm"}},
        {kRowTable, " style=\"background: url(u.gif)\">", {"u.gif"}},
        {kRowUrl, "u.gif)", {"u.gif)"}},
        {kRowComment, " <img src=x.gif> -->", {}},
    };
    // links starts empty for each case, so a row that should find nothing must leave it empty.
    for (const Case& c : cases) {
        V links;
        FindTagLinks(c.row, c.text, scope, links);
        // On failure the message shows the row's open text and the case text together, the whole
        // fragment the handler saw.
        EXPECT_EQ(links, c.links) << Row(c.row).open << c.text;
    }
}

}  // namespace
}  // namespace qv
