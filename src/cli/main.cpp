// quarvel-cli: mirrors websites from a shell, a script or cron.
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "Quarvel 6.0: downloads websites for offline browsing.\n"
    "\n"
    "Usage:\n"
    "  quarvel-cli [options] URL...        new project with these start addresses\n"
    "  quarvel-cli [options] PROJECT.qvp   open a saved project\n"
    "\n"
    "Options:\n"
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Exit status: 0 completed, 1 completed with failed files, 2 ended by a limit or\n"
    "stopped, 3 bad arguments or a project that cannot be read.\n";

constexpr int kExitBadArguments = 3;

}  // namespace

int main(int argc, char** argv) {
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
    }
    if (argc > 1) {
        std::fprintf(stderr, "quarvel-cli: downloading is not available in this build yet.\n");
    } else {
        std::fputs(kUsage, stderr);
    }
    return kExitBadArguments;
}
