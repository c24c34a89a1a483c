// The stand-in tool: sets up stand-in hosts, emulated arrays and drivers, and shows what they
// recorded.
#include "solLib/output.h"
#include "standin/tool/commands.h"

int main(int argc, char** argv) {
    // The library names the program in the system log by Argv[0].
    Argv = argv;
    return standin_tool::RunCommand(standin_tool::Words(argv + 1, argv + argc));
}
