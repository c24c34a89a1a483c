// The stand-in tool: sets up stand-in hosts, emulated arrays and drivers, and shows what they
// recorded.
#include "standin/tool/commands.h"

int main(int argc, char** argv) {
    return standin_tool::RunCommand(standin_tool::Words(argv + 1, argv + argc));
}
