// The HTML engine quarvel-cli reads pages with when a project asks for it: a
// hidden Qt application on the offscreen platform, made on the main thread,
// whose events run while the main thread waits for the download.
#pragma once

#include <memory>
#include <string>

namespace qv {

class DomPageEngine;

class CliDomPages {
  public:
    // Null, with `why` set, when the engine cannot start (then pages are read
    // as text).
    static std::unique_ptr<CliDomPages> Start(std::string& why);
    ~CliDomPages();

    DomPageEngine* Engine();
    // Runs the events that are due (the engine's work) and returns.
    void RunDueEvents();

  private:
    CliDomPages();
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace qv
