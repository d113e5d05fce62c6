// What the page parser needs of an HTML engine to read a page's links from its
// document object model: the saved page loaded with its scripts run, the
// addresses its script links and event handlers open captured instead of
// followed, and the live document as markup. The engine makes no request.
#pragma once

#include <string>
#include <vector>

namespace qv {

class StopSignal;

struct DomPageRequest {
    std::string nativePath;  // the page's file
    // The page's web address: the page is shown as coming from there (its
    // scripts see that location, and its relative links resolve against
    // it), while every request it makes is refused.
    std::string address;
    bool runScriptLinks = false;  // run "javascript:" addresses
    bool runEvents = false;       // run ONCLICK and the other event handlers
};

// An address a script run tried to open.
struct DomCapture {
    std::string tag;        // the element's tag name, lower case
    std::string attribute;  // the attribute whose code ran ("href", "onclick")
    std::string value;      // that attribute's text as written
    std::string link;       // the full address
};

struct DomPage {
    bool loaded = false;
    std::string error;  // why it did not load
    // The live document as markup, its script links and event handlers taken
    // out (what they open is in `captures`).
    std::string markup;
    std::vector<DomCapture> captures;
};

class DomPageEngine {
  public:
    virtual ~DomPageEngine() = default;
    // Loads a page and reads it; blocks the calling thread until done, the
    // engine's time limit passes or `stop` is set (then `loaded` is false).
    virtual DomPage Read(const DomPageRequest& request, StopSignal* stop) = 0;
};

}  // namespace qv
