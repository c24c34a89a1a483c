// Emulated raw disk nodes: the files "c<adapter>t<target>d<lun>s<slice>" in a stand-in host's
// device directory that lead to a controller and LUN of an emulated array.
//
// A node file is text:
//   standin-node disk
//   array=<absolute path of the array's store>
//   controller=a|b
//   lun=<0-63>
//   host=<absolute path of the host root>
// Opens keep the host's semantics across processes and within one process: an exclusive open
// (O_EXCL) of a slice fails with EBUSY while the slice is open at all, a shared open fails with
// EBUSY while it is open exclusively. Each open takes a non-blocking flock on the node file
// through a descriptor of its own (shared or exclusive), which the kernel drops when the process
// ends, so a process that dies never leaves a slice busy.
#pragma once

#include <string>
#include <vector>

namespace standin {

struct DiskNode {
    std::string arrayDir;
    int controller = 0;  // 0 A, 1 B
    int lun = 0;
    std::string host;
};

std::string FormatDiskNode(const DiskNode& node);
bool ParseDiskNode(const std::string& text, DiskNode& out);

// The operating-system layer's calls on a node file of kind disk (devices.cpp routes them here).
// A SET PASS THROUGH that succeeds on a descriptor arms the next command on that descriptor for
// its drive; closing the descriptor drops the arming.
int DiskNodeOpen(const std::string& realPath, int flags);
void DiskNodeClose(const std::string& realPath, int flags, int fd);
int DiskNodeIoctl(const std::string& realPath, int fd, unsigned long request, void* arg,
                  std::int64_t now, int& err);

// Where a controller of an array sits on a host: its adapter and target numbers, the place.
struct Placement {
    int controller = 0;  // 0 A, 1 B
    int adapter = 0;
    int target = 0;
};

// Makes controllers of an array reachable from a host, each at its place: notes each attachment
// in the host's ".standin/attachments" (a line replaces an earlier one at the same place), then
// writes the nodes of every LUN in `luns` (all LUNs that exist on the array when empty), slices
// 0-7, as c<adapter>t<target>d<lun>s<slice> in the host's device directory. Everything is checked
// before anything is written. The records come first and are written in one go, and every file is
// written whole (see WriteLunNodes): a process killed at any moment leaves no node that no record
// names, and no node or record cut short, and the same attach run again completes it. What another
// array or controller left at a place (nodes leading elsewhere, in the device directory and in the
// folder of the record replaced, and temporary files of a write cut short) is removed before the
// place is recorded, so that a place leads to one controller.
bool AttachControllers(const std::string& arrayDir, const std::string& hostRoot,
                       const std::vector<Placement>& placements, const std::vector<int>& luns,
                       const std::string& deviceDir, std::string* error);
// AttachControllers for one controller.
bool AttachController(const std::string& arrayDir, const std::string& hostRoot, int controller,
                      int adapter, int target, const std::vector<int>& luns,
                      const std::string& deviceDir, std::string* error);

// Writes the node files of slices 0-7 of node.lun at c<adapter>t<target> in the folder `dir` (a
// real path), each whole through a temporary file ".<node name>.new" beside it, whose name the
// device scan does not take for a node, and slice 0 last: the scan finds a LUN by its slice 0, so
// a LUN whose writing stopped half way is not seen, and is written in full again by the next
// attach or node registration. A slice that holds this node already is left as it is, so that its
// opens keep their locks.
bool WriteLunNodes(const std::string& dir, int adapter, int target, const DiskNode& node,
                   std::string* error);

// One line of ".standin/attachments": which array controller a host sees at which adapter and
// target, and in which device directory its nodes lie.
struct Attachment {
    int adapter = 0;
    int target = 0;
    std::string arrayDir;
    int controller = 0;
    std::string deviceDir;
};
std::vector<Attachment> ReadAttachments(const std::string& hostRoot);
// What the node files in the folder `dir` (a real path) show, whatever the records say: for each
// whole node whose name the device scan takes, its place, array and controller, with `dir` as
// the device directory.
std::vector<Attachment> NodesIn(const std::string& dir);

}  // namespace standin
