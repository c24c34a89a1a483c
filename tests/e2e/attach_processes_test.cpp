// Two "standin array attach" of different arrays onto one place of a host, started together as
// separate processes: one attaches, the other is refused as an attach onto a taken place always
// is, and the place's nodes and the host's attachments name only the array that attached.
#include "standin/emu/disk_node.h"
#include "tests/support/array_support.h"
#include "tests/support/processes.h"

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class AttachProcessesTest : public testsupport::ArrayHostTest {};

TEST_F(AttachProcessesTest, TwoAttachesOntoOnePlaceAtOnceLeaveOneArrayThere) {
    // Each round races the two arrays onto c1t5 of new hosts, every process let go at one moment.
    constexpr int kRounds = 10, kHostsARound = 4;
    const std::string names[2] = {"race-x", "race-y"};
    const std::string stores[2] = {fs::canonical(MakeArray(names[0])).string(),
                                   fs::canonical(MakeArray(names[1])).string()};
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> hosts;
        for (int h = 0; h < kHostsARound; ++h) {
            hosts.push_back(root_ + "/race" + std::to_string(round) + "-" + std::to_string(h));
            std::string error;
            ASSERT_TRUE(standin::CreateHost(hosts.back(), testsupport::TestHostOptions(), &error))
                << error;
        }
        testsupport::StartGate gate;
        std::list<testsupport::Background> attaches;
        for (const std::string& host : hosts)
            for (const std::string& name : names)
                attaches.emplace_back("standin",
                                      std::vector<std::string>{"array", "attach", name, host,
                                                               "a=c1t5"},
                                      testsupport::Output::kFile, 0, &gate);
        gate.Open();
        auto attach = attaches.begin();
        for (const std::string& host : hosts) {
            SCOPED_TRACE("round " + std::to_string(round) + ", host " + host);
            testsupport::Background* racers[2] = {&*attach++, &*attach++};
            int status[2];
            for (int i = 0; i < 2; ++i) {
                const int wait = racers[i]->Wait();
                status[i] = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
            }
            if (status[0] + status[1] != 1 || status[0] * status[1] != 0) {
                ADD_FAILURE() << "exit statuses " << status[0] << " and " << status[1] << "\n"
                              << racers[0]->Err() << racers[1]->Err();
                continue;
            }
            const int winner = status[0] == 0 ? 0 : 1;
            EXPECT_EQ(racers[winner]->Err(), "");
            EXPECT_EQ(racers[1 - winner]->Err(), "standin: c1t5 of " + host +
                                                     " holds controller a of the array " +
                                                     names[winner] + ": nothing was changed\n");
            // The default array's three LUNs, eight slices each, all of the array that attached.
            int nodes = 0;
            for (const auto& entry : fs::directory_iterator(host + "/dev/rdsk")) {
                std::ifstream in(entry.path());
                std::ostringstream text;
                text << in.rdbuf();
                standin::DiskNode node;
                ASSERT_TRUE(standin::ParseDiskNode(text.str(), node)) << entry.path();
                EXPECT_EQ(node.arrayDir, stores[winner]) << entry.path();
                ++nodes;
            }
            EXPECT_EQ(nodes, 24);
            const auto attached = standin::ReadAttachments(host);
            ASSERT_EQ(attached.size(), 1u);
            EXPECT_EQ(attached[0].arrayDir, stores[winner]);
        }
    }
}

}  // namespace
