// tvveil: tells the failover driver to hide the plain disk-driver paths to the arrays ("on") or
// to show them again ("off").
//
// Exit statuses: 0 accepted; 1 wrong command line; 2 the driver node cannot be opened; 3 the
// driver refused the request.
#include "platform/os.h"
#include "solLib/output.h"
#include "solLib/pexa.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    Argv = argv;
    const bool on = argc == 2 && std::strcmp(argv[1], "on") == 0;
    const bool off = argc == 2 && std::strcmp(argv[1], "off") == 0;
    if (!on && !off) {
        std::printf("\n\nUsage:  %s on | off\n", argc > 0 ? argv[0] : "tvveil");
        return 1;
    }
    std::int32_t fd;
    if (GetPexaHandle(&fd) != kOk) return 2;
    if (os::Ioctl(fd, on ? kPexaHidePaths : kPexaShowPaths, std::uintptr_t{0}) == -1) return 3;
    PexaClose();
    return 0;
}
