// The store of an emulated array: a directory per array, "<arrays directory>/<array name>/",
// holding
//   state     the model, as text in the description language (description.h), rewritten whole
//             by each transaction that changes it, through a temporary file and a rename (its
//             "sequence=" is the count when it was written; the lock file's count is the current
//             one, and a store without it counts on from the state's);
//   lock      the file every transaction locks (flock, exclusive) for its whole length; it also
//             holds the count of commands carried out (one decimal line), which changes with
//             every command while the state changes only with some;
//   requests  the request log (request_log.h), appended under the same lock.
// The arrays directory is named by the environment variable TV_ARRAYS_DIR (the stand-in tool's
// --arrays option sets it). Nodes of stand-in hosts name their array's directory by absolute path,
// so processes find the array without the variable.
#pragma once

#include "standin/emu/array_model.h"

#include <cstdint>
#include <memory>
#include <string>

namespace standin {

// Environment variable naming the directory that holds the arrays' stores.
inline constexpr const char* kArraysDirVariable = "TV_ARRAYS_DIR";

// The arrays directory of this process (TV_ARRAYS_DIR), empty when unset.
std::string ArraysDirectory();
// The store directory of a named array in an arrays directory.
std::string ArrayDirectory(const std::string& arraysDir, const std::string& name);
// A name usable as a directory name: letters, digits, "-" and "_", at most 32 characters.
bool ValidArrayName(const std::string& name);

// The whole text of a file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);
// Writes a file whole through a temporary file (`temporary`, or path + ".new" when empty) in the
// same folder and a rename, so that a reader never sees half of it, and a process killed at any
// moment leaves the old file or the new one (and perhaps the temporary file, which the next write
// through it replaces).
bool ReplaceFile(const std::string& path, const std::string& text,
                 const std::string& temporary = "");

// Creates the array's store with this model; fails when it exists already.
bool CreateArrayStore(const std::string& arrayDir, const ArrayModel& model, std::string* error);
bool ArrayStoreExists(const std::string& arrayDir);

// The text of an array's state file and the model read from it.
struct ArrayStateSnapshot;

// One transaction on an array: the lock is held from construction to destruction; the model is
// read on construction and written back by Commit. A process keeps the model it last read or
// wrote of each array and takes it again, without parsing, while the state file holds the same
// text.
class ArrayTransaction {
public:
    explicit ArrayTransaction(const std::string& arrayDir);
    ~ArrayTransaction();
    ArrayTransaction(const ArrayTransaction&) = delete;
    ArrayTransaction& operator=(const ArrayTransaction&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    const std::string& Directory() const { return dir_; }
    ArrayModel& Model() { return model_; }
    // Writes back what the transaction changed: the count of commands, and the state (temporary
    // file and rename) only when the model differs from what was read. False with Error() on
    // failure.
    bool Commit();

private:
    std::string dir_;
    int lockFd_ = -1;
    bool ok_ = false;
    std::string error_;
    ArrayModel model_;
    std::shared_ptr<const ArrayStateSnapshot> read_;  // the state as read (or last written)
    std::uint64_t readSequence_ = 0;         // the count of commands as read
};

// Reads an array's model under its lock (for showing it); false with a reason.
bool LoadArrayModel(const std::string& arrayDir, ArrayModel& out, std::string* error);

}  // namespace standin
