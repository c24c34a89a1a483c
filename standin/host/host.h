// Stand-in hosts: a directory that takes the place of a host's root for the system's files,
// device nodes, scripts and records.
#pragma once

#include "platform/os.h"

#include <string>
#include <utility>
#include <vector>

namespace standin {

struct HostOptions {
    // Sleeps advance a virtual clock instead of waiting.
    bool virtualTime = true;
    // Node name the host reports; empty: the real one.
    std::string hostName = "standin";
    // Write "/etc/raid/vtparams" (a host without it tests the start-up stop).
    bool withParamFile = true;
    // Give the parameter file every parameter the programs read, with the values of an ordinary
    // host, so that they neither warn nor log about missing ones; `params` override them. False:
    // only System_VtHomeDirectory and `params` (the sparse file the tests build on).
    bool completeParams = true;
    // Value of System_VtHomeDirectory in the parameter file; empty: the key is left out.
    std::string homeDirectory = "/etc/raid";
    // Further parameter lines, each written as "key\t\t= value".
    std::vector<std::pair<std::string, std::string>> params;
    // Copy the built message catalog into the home directory.
    bool withCatalog = true;
    // First word of the version file "kwstamp.ver" in the home directory; empty: no file.
    std::string version = "1.00";
};

// Why a directory cannot be a stand-in host root: it is empty, or it is (or resolves to) the
// machine's own root "/", where the host's files would land in the real /etc and /dev. Empty
// when it can.
std::string HostRootProblem(const std::string& root);

// True when root is a stand-in host: a usable root holding the host's private directory.
bool IsStandinHost(const std::string& root);

// Why the parameter options.params[given] would not read back as it was given from the parameter
// file a host gets with `options`, read as the library reads it: a line that starts with "#" is a
// comment, the first line that begins with a key carries it (an earlier line whose key begins
// with it, the same key given before included, hides it), a value starts after the "=" and the
// blanks that follow it, and the reader takes lines of at most 254 characters, the first 200 of
// them. Empty when it reads back.
std::string GivenParamProblem(const HostOptions& options, std::size_t given);

// Creates the host's directories and files under root (which may exist). False with a reason on
// failure, and without writing anything when the root is not usable (see HostRootProblem) or is
// the store of an array.
bool CreateHost(const std::string& root, const HostOptions& options, std::string* error);

// Empties a stand-in host so that CreateHost makes it anew: every file and folder under root
// goes (the LUN-lock table, the master module file, the device nodes, the attachments and the
// user's own files alike); root itself stays, with the host's private folder and its lock file
// (standin_files::kHostLock), which the caller holds alone (HoldHostAlone in
// standin/seam/host_platform.h) until the host is made anew, and a symbolic link is removed,
// never followed.
// The arrays are not the host's: when root holds an array's store, or is or holds the arrays
// directory `arraysDir` (empty: none), nothing is removed and the reason is given. False with a
// reason too when root is no stand-in host, or when something cannot be removed (the files of
// the host's private folder go last, so that the host stays one and can be emptied again).
bool EmptyHost(const std::string& root, const std::string& arraysDir, std::string* error);

// The lock under which a host's attachments change: an exclusive record lock on the host's
// standin_files::kAttachmentsLock, waited for and held while the object lives. Whoever checks the
// attachments and then attaches holds it from the check to the last write, so that two attaches
// never take one place at once and the attachment list is never rewritten by two; whoever writes
// node files from the attachments holds it too. A process takes it once: a second descriptor of
// the file, closed, would give back the first one's lock.
class HostAttachmentsLock {
public:
    explicit HostAttachmentsLock(const std::string& root);
    HostAttachmentsLock(const HostAttachmentsLock&) = delete;
    HostAttachmentsLock& operator=(const HostAttachmentsLock&) = delete;
    // Empty while the lock is held; else why it could not be had.
    const std::string& Error() const { return error_; }

private:
    os::Fd fd_;
    std::string error_;
};

// Sets one "key=value" line of the host's own settings (virtual_time, hostname, hostname_fails,
// sync_fails).
bool SetHostSetting(const std::string& root, const std::string& key, const std::string& value);

// The built message catalog the hosts get (TV_MESSAGES_CAT overrides the build's own).
std::string BuiltCatalogPath();

struct SysLogRecord {
    std::string ident;
    int facility = 0;  // facility number (LOG_USER is 1)
    int priority = 0;
    std::string text;
};
// Every system-log record of the host, oldest first.
std::vector<SysLogRecord> ReadSysLog(const std::string& root);

// The text of a file of the host (path as the system sees it), empty when it cannot be read.
std::string ReadHostFile(const std::string& root, const std::string& systemPath);
bool WriteHostFile(const std::string& root, const std::string& systemPath,
                   const std::string& text);

}  // namespace standin
