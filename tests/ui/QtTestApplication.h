// One Qt application for a whole test binary on the offscreen platform, made
// before the first test and gone before the program's exit handlers run (Qt's
// own statics go then). A binary registers it once:
//   testing::Environment* const kQt = testing::AddGlobalTestEnvironment(new QtTestApplication);
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>

#include <cstdlib>
#include <memory>

namespace qv::test {

class QtTestApplication : public testing::Environment {
  public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The web engine's sandbox cannot start as root (CI runs so): off for
        // the tests alone, never in the program.
        if (geteuid() == 0) {
            setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        }
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[6] = "tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

}  // namespace qv::test
