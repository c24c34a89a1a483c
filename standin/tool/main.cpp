// The stand-in tool: sets up stand-in hosts, emulated arrays and drivers, and shows what they
// recorded.
#include "solLib/output.h"
#include "standin/tool/commands.h"

#include <fcntl.h>

#include <cerrno>

int main(int argc, char** argv) {
    // A standard stream the tool was started without (">&-") would otherwise be the next file
    // it opens, and its lines would go into that file. /dev/null opened for reading holds the
    // place: a write to it fails as to a closed stream, and the output check says so.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDONLY);
    // The library names the program in the system log by Argv[0].
    Argv = argv;
    return standin_tool::RunCommand(standin_tool::Words(argv + 1, argv + argc));
}
