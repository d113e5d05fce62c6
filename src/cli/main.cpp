// quarvel-cli: mirrors websites from a shell, a script or cron.
#include <sys/ioctl.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "cli/Cli.h"

namespace {

constexpr const char* kUsage =
    "Quarvel 6.0: downloads websites for offline browsing.\n"
    "\n"
    "Usage:\n"
    "  quarvel-cli [options] URL...        new project with these start addresses (up to 100),\n"
    "                                      downloaded at once\n"
    "  quarvel-cli [options] PROJECT.qvp   open a saved project (a .qvt template becomes a "
    "project)\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR      save a new project's files in DIR (default: QV_PROJECT_DIR of\n"
    "                        --set or -t, else the current folder)\n"
    "  -p, --project FILE    where the project is saved (default: its title, .qvp, in the\n"
    "                        download folder)\n"
    "  -t, --template FILE   apply a settings template first\n"
    "  -l, --depth N         follow links at most N levels deep on the starting site\n"
    "  -c, --connections N   download with N connections at once (1 to 100)\n"
    "  --max-files N         stop after N files\n"
    "  --max-size SIZE       stop when the project's files reach SIZE (500K, 200M, 2G)\n"
    "  --time-limit TIME     stop after TIME (90s, 30m, 2h; minutes without a unit)\n"
    "  --set KEY=VALUE       set one setting by its template key (repeatable),\n"
    "                        e.g. --set QV_THREADS=10 or --set 'QV_TITLE=My site'; a value\n"
    "                        of the wrong type or outside its range is refused (exit 3)\n"
    "  -D, --download        download a saved project: it continues when its last download\n"
    "                        was interrupted, else starts anew (the default without --info\n"
    "                        or --tree or -CONV)\n"
    "  --mode MODE           new, continue, selected, failed, incomplete or preview\n"
    "  -CONV, --convert      convert the links of the saved pages for offline browsing:\n"
    "                        alone now, with a download after it\n"
    "  --info                print the project's settings as template lines and the tree's\n"
    "                        statistics\n"
    "  --tree                print the contents tree: status, level, address, local path\n"
    "  --json                --info and --tree print JSON instead, for scripts: one\n"
    "                        document, with both {\"info\": {...}, \"tree\": [...]};\n"
    "                        implies -q\n"
    "  --show-secrets        --info and --tree show passwords (of settings, addresses and\n"
    "                        login forms) as stored; without it they are masked as ***\n"
    "  -q, --quiet           no progress output\n"
    "  -h, --help            show this help and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "On a terminal a status block shows the download as it runs; otherwise one line is\n"
    "printed per file. The log is written beside the project (NAME.log); with\n"
    "--set QV_REPORT=1 an HTML report goes to _QVReport in the download folder.\n"
    "Ctrl-C stops the download and saves the project; a second Ctrl-C ends at once.\n"
    "A new project stops after 100,000 files (--set QV_LIM_FQ=0 for no limit, or\n"
    "--set QV_MAX_FQ=N) and refuses addresses whose folders or query parameters repeat\n"
    "a name or a block of names more than 3 times in a row, or whose folders hold one\n"
    "name more than 3 times (--set QV_TRAPS=0 takes them).\n"
    "\n"
    "The program options are read from ~/.config/Orlenby/Quarvel_PRO.ini (section\n"
    "[Options]) as the desktop program reads them: the proxy (ConnType other than 2,\n"
    "UseProxy=1, ProxyAddress, ProxyPort, ProxyUserID; the password from the desktop's\n"
    "secrets file Quarvel_PRO.secrets beside it), IgnoreCertErrors=1 (HTTPS certificates\n"
    "are not verified), UseCache, Redirect, BackupProject and the template of new\n"
    "projects (UseTemplFile, TemplFile). Without a proxy named there, the proxy\n"
    "variables of the environment (http_proxy, https_proxy, no_proxy) apply.\n"
    "\n"
    "Exit status: 0 completed, 1 completed with failed files, 2 ended by a limit or\n"
    "stopped, 3 bad arguments or a project that cannot be read.\n";

std::atomic<int> interrupts{0};

void OnInterrupt(int) {
    if (interrupts.fetch_add(1) >= 1) {
        _exit(qv::kExitStopped);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("quarvel-cli 6.0");
            return 0;
        }
        args.emplace_back(arg);
    }
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return qv::kExitBadArguments;
    }
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    qv::CliTerminal terminal;
    terminal.live = isatty(STDOUT_FILENO) != 0;
    if (winsize size{}; ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        terminal.columns = size.ws_col;
    }
    return qv::RunCli(args, std::cout, std::cerr, interrupts, terminal);
}
