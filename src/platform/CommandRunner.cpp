/*
 * Runs an external program through QProcess in a process group of its own. It writes the whole
 * input to the program's standard input and then closes it. It waits at most 5 s for the start and
 * 20 s for the finish. On a timeout it kills the whole group and returns with started set but
 * exitCode -1 and no output. An abnormal exit also gives -1, and output and errors are read only
 * after the program finishes in time.
 */
#include "platform/CommandRunner.h"

#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>

namespace qv {

namespace {

class QtCommandRunner : public CommandRunner {
  public:
    Result Run(const std::string& program, const std::vector<std::string>& args,
               const std::string& input) override {
        QStringList list;
        for (const std::string& arg : args) {
            list << QString::fromStdString(arg);
        }
        QProcess process;
        // A group of its own, so that a program that hangs goes with what it started.
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start(QString::fromStdString(program), list);
        Result result;
        if (!process.waitForStarted(5000)) {
            return result;
        }
        result.started = true;
        process.write(input.data(), static_cast<qint64>(input.size()));
        // Closing standard input lets a program that reads until end of input go on and finish.
        process.closeWriteChannel();
        if (!process.waitForFinished(20000)) {
            if (const qint64 pid = process.processId(); pid > 0) {
                ::kill(-static_cast<pid_t>(pid), SIGKILL);
            }
            process.kill();
            process.waitForFinished(2000);
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.output = process.readAllStandardOutput().toStdString();
        result.errors = process.readAllStandardError().toStdString();
        return result;
    }
};

}  // namespace

std::unique_ptr<CommandRunner> SystemCommandRunner() {
    return std::make_unique<QtCommandRunner>();
}

}  // namespace qv
