// tvpoke: starts the library and sends one control signal to the failover daemon through the
// failover driver.
//
// Exit statuses: 0 after the signal was handed over (whatever the driver answered) and after the
// usage text; 1 when the library start-up stops the process.
#include "corelib/base/text.h"
#include "corelib/library/startup.h"
#include "solLib/output.h"
#include "solLib/pexa.h"

#include <cstdint>
#include <cstring>

namespace {

struct Keyword {
    const char* word;
    std::int32_t code;
};

// Daemon signal codes by keyword.
constexpr Keyword kKeywords[] = {
    {"kill_tvdaemon", 1}, {"scan", 8}, {"unfail", 9}, {"print", 10}, {"kill_restart", 11},
};

void Usage() {
    char program[80], signal[80];
    CopyField(program, CatalogText(663, "tvpoke <Signal>\n"));
    CopyField(signal,
              CatalogText(664, "       <Signal>::=kill_tvdaemon | scan | unfail | print | kill_restart\n"));
    VtPrintf(kMsgInfo, CatalogText(644, "\n\nUsage: %s%s"), program, signal);
}

// The identify stop and download progress callbacks every program of the package defines;
// nothing calls them in this program.
[[maybe_unused]] std::int32_t IdentifyInterfaceCB() { return 0; }
[[maybe_unused]] void DownloadSoftwareCB(std::uint16_t /*value*/) {}

}  // namespace

int main(int argc, char** argv) {
    Argv = argv;
    VtStartUp();
    SetDisplayLevel(kDisplayVerbose);
    const Keyword* chosen = nullptr;
    if (argc >= 2)
        for (const auto& k : kKeywords)
            if (std::strcmp(argv[1], k.word) == 0) chosen = &k;
    if (chosen == nullptr) {
        Usage();
        return 0;
    }
    SignalPexaDaemon(chosen->code);
    PexaClose();
    return 0;
}
