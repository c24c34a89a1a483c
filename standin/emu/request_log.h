// The emulated array's request log: one record per command any host sent to the array, in the
// order the array carried them out, so that tests and users can see what was really sent.
//
// File "<array directory>/requests", one tab-separated line per command, appended under the
// array's lock:
//   sequence pid host node controller lun cdb-hex flags-hex timeout direction length
//   outcome status key asc ascq transferred drive
// drive is "channel:id" for a command carried out by a drive behind the controller (armed by
// SET PASS THROUGH or wrapped in 0xBE), "-" for the controller's own commands.
// outcome is "ok", "check", "status" (another SCSI status) or "eio" (the request did not reach
// the controller: no status).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

struct RequestRecord {
    std::uint64_t sequence = 0;
    int pid = 0;
    std::string host;  // host root of the sender
    std::string node;  // node file name, such as "c1t5d0s0"
    int controller = 0;
    int lun = 0;
    std::vector<std::uint8_t> cdb;  // the CDB bytes sent (its length is the CDB length)
    std::uint32_t flags = 0;
    unsigned timeout = 0;
    std::string direction;  // "in", "out" or "none", as the request's flags and length say
    std::size_t length = 0;
    std::string outcome;    // "ok", "check", "status" or "eio"
    int status = 0;         // SCSI status byte
    int key = 0, asc = 0, ascq = 0;  // sense of a CHECK CONDITION
    std::size_t transferred = 0;
    std::string drive;  // "channel:id" of the drive the command went to; empty: the controller

    std::uint8_t Opcode() const { return cdb.empty() ? 0 : cdb[0]; }
};

void AppendRequest(const std::string& arrayDir, const RequestRecord& record);
// Every record of the array's log, oldest first.
std::vector<RequestRecord> ReadRequestLog(const std::string& arrayDir);
void ClearRequestLog(const std::string& arrayDir);
// One readable line for people ("#12 c1t5d0s0 a:0 5a 08 2c ... in 114 -> check 06/29/00").
std::string DescribeRequest(const RequestRecord& record);

}  // namespace standin
