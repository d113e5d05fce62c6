// The welcome page: written into the data folder's "_QVwelcome" folder at
// every start, shown in the browser tab, its anchors standing for commands.
#pragma once

#include <QString>
#include <string>

namespace qv {

// Writes "welcome_pro.htm" and its icons into `dataFolder`/_QVwelcome, each
// file whole over any earlier copy. The page's path, or empty when it could
// not be written.
QString WriteWelcomePage(const std::string& dataFolder);

// The command an anchor of the welcome page stands for ("qv_create" is New,
// 57600), compared without regard to case; 0 for any other anchor.
int WelcomeAnchorCommand(const QString& anchor);

}  // namespace qv
