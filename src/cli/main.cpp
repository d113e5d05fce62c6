// quarvel-cli: mirrors websites from a shell, a script or cron.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "cli/Cli.h"
#include "export/SessionArchive.h"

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
    "Project:\n"
    "  -o, --output DIR      save a new project's files in DIR (default: QV_PROJECT_DIR of\n"
    "                        --set or -t, else the current folder)\n"
    "  -p, --project FILE    where the project is saved (default: its title, .qvp, in the\n"
    "                        download folder)\n"
    "  -t, --template FILE   apply a settings template first\n"
    "  --set KEY=VALUE       set one setting by its template key (repeatable),\n"
    "                        e.g. --set QV_THREADS=10 or --set 'QV_TITLE=My site'; a value\n"
    "                        of the wrong type or outside its range is refused (exit 3)\n"
    "\n"
    "What to take:\n"
    "  -l, --depth N         follow links at most N levels deep on the starting site\n"
    "  -np, --no-parent      take nothing from above the start address's folder\n"
    "  --include PATTERN     take the addresses PATTERN matches, whatever the server,\n"
    "                        folder and type rules say; the depth still holds\n"
    "                        (repeatable)\n"
    "  --exclude PATTERN     refuse the addresses PATTERN matches (repeatable)\n"
    "                        PATTERN is a file name (*.pdf), or an address with or\n"
    "                        without its scheme (host/, /folder/, host/folder/*.zip,\n"
    "                        https://host/): * is one or more characters, ^ exactly\n"
    "                        one; a folder covers its subfolders; where an include and\n"
    "                        an exclude both match, the one naming more parts wins\n"
    "  --accept EXT,...      take only files with these extensions (and pages, to find\n"
    "                        links)\n"
    "  --reject EXT,...      never take files with these extensions\n"
    "  --offsite-images      take images from other servers too (on unless the project\n"
    "                        or template turns it off)\n"
    "  --no-robots           ignore robots.txt (it is obeyed unless the program options\n"
    "                        say ObeyRobots=0; the start addresses are always fetched)\n"
    "\n"
    "Limits and identity:\n"
    "  -c, --connections N   download with N connections at once (1 to 100)\n"
    "  --max-files N         stop after N files\n"
    "  --max-size SIZE       stop when the project's files reach SIZE (500K, 200M, 2G)\n"
    "  --time-limit TIME     stop after TIME (90s, 30m, 2h; minutes without a unit)\n"
    "  --user-agent TEXT     send TEXT as the User-Agent\n"
    "  --user NAME           log in to sites that ask as NAME; the password is read from\n"
    "                        --password-file FILE (its first line), else the environment\n"
    "                        variable QUARVEL_PASSWORD, else asked for on the terminal\n"
    "  --password-file FILE  read the password from FILE\n"
    "\n"
    "Running and looking:\n"
    "  -D, --download        download a saved project: it continues when its last download\n"
    "                        was interrupted, else starts anew (the default without --info,\n"
    "                        --tree, -CONV or --export)\n"
    "  --mode MODE           new, continue, selected, failed, incomplete or preview\n"
    "  -CONV, --convert      convert the links of the saved pages for offline browsing:\n"
    "                        alone now, with a download after it\n"
    "  --info                print the project's settings as template lines and the tree's\n"
    "                        statistics\n"
    "  --tree                print the contents tree: status, level, address, local path\n"
    "  --check               check the saved copy: every link of its pages and style sheets\n"
    "                        that does not lead to a saved file, grouped by cause (the node's\n"
    "                        status and reason), the share that does, and the pages most\n"
    "                        affected; exit status 0 when every link leads to a saved file\n"
    "  --changes             what the last download changed in the copy, against the one\n"
    "                        before: the files that are new, changed (by their bytes, else\n"
    "                        by size and server time) and gone (with the reason); with -D,\n"
    "                        after this run's download; exit status 1 without a list\n"
    "  --export KIND DEST    write the project out to DEST, after any download, with its\n"
    "                        stored export settings: folder (its files and the project\n"
    "                        copied into the folder DEST), zip (an archive; the project's\n"
    "                        zip password encrypts it with AES-256), mht (one MIME HTML\n"
    "                        file), chm (a compiled help file, by chmcmd of fp-utils or the\n"
    "                        program option CmhCompilerPath), sitemap (Sitemaps 0.9), list\n"
    "                        (a table with the project's delimiter and fields), cache\n"
    "                        (the URL cache folder DEST; - for the program's own) or\n"
    "                        device (each file uploaded to the device app at address DEST)\n"
    "  --warc FILE           keep every HTTP request and response of the download in FILE,\n"
    "                        a WARC 1.1 web archive (gzip), with a CDXJ index in FILE\n"
    "                        without .gz, plus .cdxj; an existing FILE or index is refused\n"
    "                        (exit 3). Without it, a project with QV_WARC=1 keeps each\n"
    "                        download in _QVArchive/TITLE-YYYYMMDD-HHMMSS.warc.gz in the\n"
    "                        download folder\n"
    "  --json                --info, --tree, --check and --changes print JSON instead, for\n"
    "                        scripts: one document ({\"info\": {...}, \"tree\": [...]}\n"
    "                        with both); implies -q\n"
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
    "Each server's robots.txt is read once and kept for a day in _QVrobots in the\n"
    "download folder; the addresses it refuses are listed as \"Filtered out - robots.txt\"\n"
    "and its Crawl-delay (at most 60 s) spaces the requests to that server.\n"
    "\n"
    "The program options are read from ~/.config/Orlenby/Quarvel_PRO.ini (section\n"
    "[Options]) as the desktop program reads them: the proxy (ConnType other than 2,\n"
    "UseProxy=1, ProxyAddress, ProxyPort, ProxyUserID; the password from the desktop's\n"
    "secrets file Quarvel_PRO.secrets beside it), IgnoreCertErrors=1 (HTTPS certificates\n"
    "are not verified), UseCache, Redirect, BackupProject, ObeyRobots=0 (robots.txt is\n"
    "not read) and the template of new projects (UseTemplFile, TemplFile). Without a\n"
    "proxy named there, the proxy\n"
    "variables of the environment (http_proxy, https_proxy, no_proxy) apply.\n"
    "\n"
    "Exit status: 0 completed, 1 completed with failed files, 2 ended by a limit or\n"
    "stopped, 3 bad arguments or a project that cannot be read.\n";

std::atomic<int> interrupts{0};

// Reads one line from the controlling terminal with echo off.
std::optional<std::string> AskOnTerminal(const std::string& prompt) {
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    termios before{};
    const bool quiet = tcgetattr(fd, &before) == 0;
    if (quiet) {
        termios hidden = before;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        hidden.c_lflag |= ICANON;
        tcsetattr(fd, TCSAFLUSH, &hidden);
    }
    // The prompt and the new line after the hidden answer are courtesies:
    // the line is read whether they could be written or not.
    [[maybe_unused]] const ssize_t asked = write(fd, prompt.data(), prompt.size());
    std::string line;
    char c = 0;
    bool ended = false;
    while (line.size() < 4096) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            if (interrupts.load() > 0) {
                break;
            }
            continue;
        }
        if (n <= 0 || c == '\n') {
            ended = n > 0;
            break;
        }
        line += c;
    }
    if (quiet) {
        tcsetattr(fd, TCSAFLUSH, &before);
    }
    [[maybe_unused]] const ssize_t answered = write(fd, "\n", 1);
    close(fd);
    if (!ended) {
        return std::nullopt;
    }
    return line;
}

// The second interrupt ends the process at once; while a web archive is open,
// the run does that itself once the archive's index is written.
void OnInterrupt(int) {
    if (interrupts.fetch_add(1) >= 1 && qv::SessionArchive::OpenCount() == 0) {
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
    terminal.askPassword = AskOnTerminal;
    if (winsize size{}; ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        terminal.columns = size.ws_col;
    }
    return qv::RunCli(args, std::cout, std::cerr, interrupts, terminal);
}
