// Powering the computer off after a download: logind over the system bus.
// Behind an interface, so that tests never power anything off.
#pragma once

#include <memory>
#include <string>

namespace qv {

class PowerOff {
  public:
    virtual ~PowerOff() = default;
    // Asks the system to power off; false with `why` set when it will not.
    virtual bool Start(std::string& why) = 0;
};

// logind's PowerOff (org.freedesktop.login1), which asks the user's policy
// agent for permission where the policy wants one.
std::unique_ptr<PowerOff> SystemPowerOff();

}  // namespace qv
