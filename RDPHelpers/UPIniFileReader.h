#pragma once
// Readers of a universal-printing job description: an INI file naming the printer ("Device"), the
// document ("Document"), per-page settings ("Extra") and a list of files. Each returns what ReadCfg
// returns: the number of values stored, -1 when the file cannot be read, -2 on a read error. An int
// key that is absent leaves the field as the caller set it; an absent string key gives "".
//
// Threads: reentrant.
#include <cstdio>

#include "Utils/RdpString.h"

namespace RDPHelpers {

struct UPIniDeviceInfo {
    RDP::RdpString DeviceName;
    RDP::RdpString OriginalDeviceName;
    RDP::RdpString OriginalDeviceNameUTF8;
};

struct UPIniDocumentInfo {
    RDP::RdpString Name;
    int JobID = 0;
    RDP::RdpString MachineName;
    RDP::RdpString UserName;
    int SessionID = 0;
    int HorizontalResolution = 0;
    int VerticalResolution = 0;
    int Orientation = 0;
    int PaperSize = 0;
    RDP::RdpString PaperSizeName;
    int PaperWidth = 0;
    int PaperLength = 0;
    int Pages = 0;
    int Copies = 0;
    int Collate = 0;
    int Duplex = 0;
    int Color = 0;
    int Bin = 0;
    RDP::RdpString BinName;
    RDP::RdpString PrintFormat;
};

struct UPIniExtraInfo {
    int Orientation = 0;
    int PaperWidth = 0;
    int PaperLength = 0;
    int PaperSize = 0;
    RDP::RdpString PaperSizeName;
};

struct UPIniFilesInfo {
    static const int kMaxCount = 4096;
    int MixedOrientation = 0;
    int Count = 0;
    RDP::RdpString* Files = nullptr;  // Count names, owned; released by UPIniFileReader_ReleaseFileInfo
};

int UPIniFileReader_GetDeviceInfo(const RDP::RdpString& path, UPIniDeviceInfo& info);
// "Color" is named twice in the table, as the description format always had it: one Color line
// counts 2, so a section holding all twenty keys once gives 21.
int UPIniFileReader_GetDocumentInfo(const RDP::RdpString& path, UPIniDocumentInfo& info);
// The same from an open stream, from its position; the stream stays open.
int UPIniFileReader_GetDocumentInfo(FILE* file, UPIniDocumentInfo& info);
// pages records are read from "Page%d_..." keys, all in one pass.
int UPIniFileReader_GetExtraInfo(const RDP::RdpString& path, unsigned pages, UPIniExtraInfo*& info);
// Count 0 or less, or above kMaxCount: no array and -1. Otherwise the result of reading "File%d".
int UPIniFileReader_GetFilesInfo(const RDP::RdpString& path, const char* section, UPIniFilesInfo& info);
void UPIniFileReader_ReleaseFileInfo(UPIniFilesInfo& info);

}  // namespace RDPHelpers
