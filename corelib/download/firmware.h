// Controller firmware download: a firmware file reaches a module's controllers by WRITE BUFFER
// in mode 5 (download microcode and save), piece by piece, closed by an empty WRITE BUFFER, after
// which the library waits for the controller to answer again.
//
// The file is Motorola S-record text (it begins with "S2" and upper-case hexadecimal digits up to
// the first line end) or else a binary image. S-record text is read in chunks of 1950 characters;
// contiguous S2 records form a run, sent at the address of its first record; a record cut by the
// chunk end is read again at the start of the next chunk; an S8 record ends the data. Line ends
// may be CR LF or LF, and blank lines are skipped. A record that does not fit into one chunk, a
// record cut by the end of the file, other characters or record types, a count below 4 and a
// checksum error end the download with kFirmwareFileError. A binary image is sent in pieces of
// 4080 bytes from offset 0 up.
//
// A module is loaded offline (its LUNs secured against other processes, force quiescence on
// while each controller is loaded) or online (one controller is loaded while its partner carries
// all LUNs, then the roles swap). Progress is reported through a callback: 0-100 for a single
// controller, 0-50 and 50-100 for the first and second controller of a pair.
#pragma once

#include "corelib/base/status.h"
#include "corelib/modelswitch.h"

#include <cstdint>

inline constexpr std::uint32_t kTextChunk = 1950;
inline constexpr std::uint32_t kBinaryPiece = 4080;
// Download modes.
inline constexpr std::uint32_t kDownloadUnsecured = 1;  // offline without securing the LUNs
inline constexpr std::uint32_t kDownloadOnline = 2;
// Seconds waited before each poll of a controller after its download, and the polls made.
inline constexpr unsigned kDownloadPollSeconds = 10;
inline constexpr int kDownloadPolls = 25;

// Results of ParseBuffer.
enum ParseResult : int {
    kChunkParsed = 0,
    kAddressGap = 1,
    kRecordCut = 2,
    kEndRecord = 3,
    kNotSRecord = 4,
    kChecksumError = 5,
};

// One download's position in the file and in the current chunk (positions are indices into the
// chunk).
struct DownloadState {
    std::uint32_t readPos = 0;        // where parsing of the chunk resumes
    std::uint32_t restartPos = 0;     // start of the record at which an address gap was found
    std::uint32_t deviceOffset = 0;   // controller buffer offset of the current run
    std::uint16_t runLength = 0;      // decoded bytes of the current run
    std::uint32_t charsLeft = 0;      // characters of the chunk from readPos on
    std::uint32_t recordPos = 0;      // start of the current record in the chunk
    std::uint32_t fileSize = 0;
    std::uint32_t bytesConsumed = 0;  // file bytes read, corrected back for a cut record
};

// The module-wide download (slot 10 of the family dispatch). Mode 2 online, 1 offline without
// securing the LUNs, other offline. kLunBeingModified when a LUN is being modified;
// kDeviceFailure, kNoSuchEntity, kFirmwareFileError, kNoAnswerAfterDownload, kFirmwareImageRefused
// and kFirmwareImageRefused87 as the operations below give them; the codes of the pair and
// securing operations.
Status T7_DownloadSoftware(const char* module, const char* file, std::uint32_t mode,
                           DownloadProgressCallback progress);
// Loads one controller (0 A, 1 B) offline.
Status DownloadSoftwareToController(const char* module, std::uint16_t ctl, std::uint32_t mode,
                                    const char* file, DownloadProgressCallback progress);

// 0 A passive ("a"), 1 B passive ("b"), 2 both active ("b"); the MODE SENSE status when the page
// of controller A cannot be read.
Status CheckForActivePassive(const char* module, char* letter, int* result);

Status DownloadOffline(const char* module, const char* file, DownloadState* state,
                       std::uint32_t mode);
Status DownloadToControllerOffline(const char* module, std::uint16_t ctl, std::uint32_t mode,
                                   const char* file, DownloadState* state);
Status DownloadOnline(const char* module, const char* file, DownloadState* state);

// Sends the open file to a controller; phase 1 whole (progress 0-100), 2 first half (0-50),
// 3 second half (50-100).
Status TransferFile(const char* controller, DownloadState* state, int phase, std::uint16_t ctl);
// Opens the file and decides its type. kOk or kDeviceFailure.
Status SetUpDownload(const char* file, DownloadState* state);
// One WRITE BUFFER of S-record data. kOk, kDeviceFailure or kFirmwareFileError.
Status GetandDownloadOneBuffer(const char* controller, DownloadState* state);
// One WRITE BUFFER of a binary image. kOk, kDeviceFailure, kFirmwareFileError,
// kFirmwareImageRefused or kFirmwareImageRefused87.
Status GetandDownloadOneBinaryBuffer(const char* controller, DownloadState* state);
// Closes the file and sends the closing empty WRITE BUFFER. kOk or kDeviceFailure.
Status CleanUpDownload(const char* controller);
// Waits for the controller to answer page 0x2C again. kOk or kNoAnswerAfterDownload.
Status ResetCtrlForDownload(const char* controller);
// Decodes records of the current chunk into the run (see ParseResult).
int ParseBuffer(DownloadState* state);
// 1 S-record text, 0 binary; the file is positioned back at its start.
int GetFirmwareFileType(int fd);
// The value of `n` hexadecimal digits, or -1 when one is not a hexadecimal digit.
long AsciiToHex(const char* text, int n);

// The callback that receives progress reports (none: no reports).
void SetDownloadCallback(DownloadProgressCallback progress);
// Forgets this process's download, as a new process starts: its file closed, no callback.
void ResetFirmwareDownloadState();
