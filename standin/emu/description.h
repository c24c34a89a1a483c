// The array description language: the state file of an array's store and the short descriptions
// the stand-in tool takes are both written in it.
//
// Statements are separated by new lines or ";", each a keyword, positional words and key=value
// settings; "#" starts a comment; values with blanks are written in double quotes.
//   array label-buffer=yes sequence=0 spare-list-end=N  (page 0x3A's list of spares ends with
//                                          the drive byte 1 after N entries, still counting all)
//   controller a id=1T12345678 serial=... product=... revision=0305 model=K512 firmware=03.01.02.05
//              boot=03.01.00.01 mode=2 pair=1 report-alternate=yes failed=no special=none
//              release4=no vpd=array c0-byte10=0 download=yes serial2=... versions=.FC:01.02.03.04
//   interface a fc variant=100-SM-EL-S wwn=200000a0b8000001 alpa=0xe8 port=232 second-page=yes
//                                          (host interface of VPD 0xC5/0xC7: scsi, fc or pci)
//   capability a options=0x01000003 words=0x81100200,...   (the capability page VPD 0xC6)
//   lun 0 group=1 owner=a blocks=4194304 segment=128 ...
//   drives 1-2:0-2 blocks=17773524        (a range of channels and SCSI ids; "drive 1:0 ..." one)
//   group 1 raid=5 drives=1:0,2:0,1:1 modify-seconds=60
//          modifying=expansion started=T to-drives=1:0,2:0,1:1,2:2   (a running modification;
//          migration to-raid=L, segment-size to-lun=N to-segment=N)
//   spare 2:2                              (standing by; "spare 2:2 for=1:1" stands in for 1:1)
//   component fan status=0                 (enclosure: ups, fan, power, battery, temperature,
//   component battery controller=a         esm; a battery or any component may belong to one
//                                          controller)
//   label <hex>   nvsram a <hex>|none        (the module label; a controller's NVSRAM image)
//   fault check controller=a opcode=0x5a page=0x2c key=0x06 asc=0x29 ascq=0x00 times=5
//   fault length length=4000                (a MODE SENSE reply whose header claims 4000)
// Each statement is read and written by one entry of the statement table (description.cpp).
#pragma once

#include "standin/emu/array_model.h"

#include <string>

namespace standin {

// Reads a description or a state file. A description may leave out anything; what it leaves out
// gets the defaults, and the array's name seeds the controller identifiers. False with a reason
// (naming the statement) for anything malformed or inconsistent.
bool ParseArrayDescription(const std::string& text, const std::string& arrayName,
                           ArrayModel& out, std::string* error);
// The whole model as text in the description language (every field written out).
std::string FormatArrayModel(const ArrayModel& model);
// The default array: both controllers, six drives on two channels, two drive groups, a hot spare
// and three LUNs split between the controllers, whose capability pages offer the segment sizes
// 16 to 512 blocks.
std::string DefaultArrayDescription();

// A fault from its description ("check controller=a key=6 ..."); false with a reason.
bool ParseFault(const std::string& text, FaultModel& out, std::string* error);
std::string FormatFault(const FaultModel& fault);

}  // namespace standin
