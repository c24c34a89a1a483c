/*
 * Keeps the requests made to an array as tab-separated lines in one file of its store.
 * AppendRequest writes a record as one line of 18 fields, and ReadRequestLog takes the fields
 * apart in the same order, so both must change together. DescribeRequest turns a record into a
 * line for people, which is not read back here.
 */
#include "standin/emu/request_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace standin {
namespace {

constexpr const char* kLogFile = "/requests";

// Two digits for each byte, leading zero included, let ReadRequestLog cut the text into pairs:
// bytes 0x12 and 0x00 give "1200" in the file and "12 00" in a description.
std::string CdbHex(const std::vector<std::uint8_t>& cdb, const char* separator) {
    std::string out;
    char byte[4];
    for (size_t i = 0; i < cdb.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x", cdb[i]);
        if (i) out += separator;
        out += byte;
    }
    return out;
}

// Host roots hold no tabs or new lines in practice; keep the line whole if one ever does.
std::string Field(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\t' || c == '\n') c = ' ';
    // The dash keeps an empty field visible; ReadRequestLog turns it back into empty text for host
    // and drive.
    return out.empty() ? "-" : out;
}

}  // namespace

void AppendRequest(const std::string& arrayDir, const RequestRecord& r) {
    char tail[192];
    // The flags are written in hex without a prefix and the other numbers in decimal, so the
    // reader has to know the base of each field: flags of 0x10 appear as "10".
    std::snprintf(tail, sizeof tail, "\t%x\t%u\t%s\t%zu\t%s\t%d\t%d\t%d\t%d\t%zu\t%s\n",
                  r.flags, r.timeout, r.direction.c_str(), r.length, r.outcome.c_str(), r.status,
                  r.key, r.asc, r.ascq, r.transferred, Field(r.drive).c_str());
    std::string line = std::to_string(r.sequence) + "\t" + std::to_string(r.pid) + "\t" +
                       Field(r.host) + "\t" + Field(r.node) + "\t" +
                       static_cast<char>('a' + r.controller) + "\t" + std::to_string(r.lun) +
                       "\t" + CdbHex(r.cdb, "") + tail;
    // O_APPEND puts the write at the current end of the file, and the line goes out in one call,
    // so that processes logging at the same time do not write over each other. If the file cannot
    // be opened the request goes unlogged and the caller is not told.
    int fd = ::open((arrayDir + kLogFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

std::vector<RequestRecord> ReadRequestLog(const std::string& arrayDir) {
    std::vector<RequestRecord> records;
    FILE* in = std::fopen((arrayDir + kLogFile).c_str(), "re");
    // An array without a log file gives an empty list, the same as an empty log.
    if (in == nullptr) return records;
    char* line = nullptr;
    size_t capacity = 0;
    // getline allocates the buffer and enlarges it when needed, and it is reused for every line,
    // hence the single free after the loop.
    while (::getline(&line, &capacity, in) > 0) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        // A line with any other number of fields, such as one cut short, is skipped and the rest
        // is still read.
        if (f.size() != 18) continue;
        // The split is at tabs only, so the line break is still on the last field and would spoil
        // the comparison with "-".
        if (!f.back().empty() && f.back().back() == '\n') f.back().pop_back();
        RequestRecord r;
        r.sequence = std::strtoull(f[0].c_str(), nullptr, 10);
        r.pid = std::atoi(f[1].c_str());
        r.host = f[2] == "-" ? "" : f[2];
        r.node = f[3];
        r.controller = f[4] == "b" ? 1 : 0;
        r.lun = std::atoi(f[5].c_str());
        for (size_t i = 0; i + 1 < f[6].size(); i += 2)
            r.cdb.push_back(static_cast<std::uint8_t>(std::strtoul(f[6].substr(i, 2).c_str(),
                                                                    nullptr, 16)));
        r.flags = static_cast<std::uint32_t>(std::strtoul(f[7].c_str(), nullptr, 16));
        r.timeout = static_cast<unsigned>(std::strtoul(f[8].c_str(), nullptr, 10));
        r.direction = f[9];
        r.length = std::strtoull(f[10].c_str(), nullptr, 10);
        r.outcome = f[11];
        r.status = std::atoi(f[12].c_str());
        r.key = std::atoi(f[13].c_str());
        r.asc = std::atoi(f[14].c_str());
        r.ascq = std::atoi(f[15].c_str());
        r.transferred = std::strtoull(f[16].c_str(), nullptr, 10);
        r.drive = f[17] == "-" ? "" : f[17];
        records.push_back(std::move(r));
    }
    std::free(line);
    std::fclose(in);
    return records;
}

// Empties the file but does not create one. Later appends start at the new end, which is the
// beginning.
void ClearRequestLog(const std::string& arrayDir) {
    int fd = ::open((arrayDir + kLogFile).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

std::string DescribeRequest(const RequestRecord& r) {
    char head[160];
    std::snprintf(head, sizeof head, "#%llu pid %d %s %c:%d flags %05x %us %s %zu  ",
                  static_cast<unsigned long long>(r.sequence), r.pid, r.node.c_str(),
                  'a' + r.controller, r.lun, r.flags, r.timeout, r.direction.c_str(), r.length);
    std::string out = head + CdbHex(r.cdb, " ");
    if (!r.drive.empty()) out += "  to drive " + r.drive;
    out += "  -> ";
    char tail[64];
    // Any outcome other than these three words is shown as no answer.
    if (r.outcome == "ok")
        std::snprintf(tail, sizeof tail, "good, %zu moved", r.transferred);
    else if (r.outcome == "check")
        std::snprintf(tail, sizeof tail, "check condition %02x/%02x/%02x", r.key, r.asc, r.ascq);
    else if (r.outcome == "status")
        std::snprintf(tail, sizeof tail, "status 0x%02x", r.status);
    else
        std::snprintf(tail, sizeof tail, "no answer (EIO)");
    out += tail;
    if (!r.host.empty()) out += "  [" + r.host + "]";
    return out;
}

}  // namespace standin
