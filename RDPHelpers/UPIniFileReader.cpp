/*
 * Turns sections of an INI file into the caller's structs. Each reader builds a Table of keys and
 * destinations, and Table::Run hands it to ReadCfg or ReadCfgFile, so a section's keys are looked
 * up in one read. Ints land directly in the caller's fields, while strings pass through temporary
 * buffers and are converted from UTF-8 afterwards. The file list takes two reads, since its Count
 * decides how large an array and how many keys the second one needs.
 */
#include "RDPHelpers/UPIniFileReader.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "RDPHelpers/ConfigFile.h"

namespace RDPHelpers {

namespace {

// Both the length of each string buffer and the limit passed along with it; the two must agree,
// because the limit is all the reader knows of the buffer. It counts UTF-8 bytes, not characters.
const size_t kStringSize = 128;

// A table under construction: string keys read into buffers of their own, stored into their
// RdpString once the file has been read.
class Table {
public:
    void Int(const char* key, int* field) {
        // The key is copied, so a temporary from Indexed may be passed. The entry's key pointer
        // stays null until Run, because growing m_keys can move the strings and their characters.
        m_keys.push_back(key);
        m_entries.push_back({nullptr, field, CfgInt, 0});
    }
    void String(const char* key, RDP::RdpString* field) {
        m_keys.push_back(key);
        // Zero-filled, so a key that is never stored reads back as "".
        m_strings.emplace_back(kStringSize, '\0');
        m_targets.push_back(field);
        m_entries.push_back({nullptr, nullptr, CfgString, kStringSize});
    }
    int Read(const RDP::RdpString& path, const char* section) {
        return Run([&](CfgStruct* table) { return ReadCfg(path.ToUtf8(), section, table); });
    }
    int Read(FILE* file, const char* section) {
        return Run([&](CfgStruct* table) { return ReadCfgFile(file, section, table); });
    }

private:
    template <class Reader>
    int Run(Reader read) {
        // Counts string entries only. With Name, JobID, Color, MachineName the last is entry 3 but
        // uses buffer 1.
        size_t s = 0;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            m_entries[i].key = m_keys[i].c_str();
            if (m_entries[i].type == CfgString) m_entries[i].destination = &m_strings[s++][0];
        }
        // The reader gets a bare pointer without a length, so this entry with a null key ends the
        // table. It is removed again afterwards to keep m_entries in step with m_keys.
        m_entries.push_back({nullptr, nullptr, CfgString, 0});
        const int result = read(m_entries.data());
        m_entries.pop_back();
        // Done whatever the result, so after a failed read the string fields no longer hold the
        // caller's old values.
        for (size_t i = 0; i < m_targets.size(); ++i) m_targets[i]->setFromUtf8(m_strings[i].c_str());
        return result;
    }

    std::vector<std::string> m_keys;
    std::vector<CfgStruct> m_entries;
    std::vector<std::string> m_strings;
    std::vector<RDP::RdpString*> m_targets;
};

std::string Indexed(const char* format, unsigned index) {
    // The longest key, "Page4294967295_PaperSizeName", has 28 characters and fits.
    char key[64];
    std::snprintf(key, sizeof(key), format, index);
    return key;
}

// The keys of section "Document"; "Color" twice, as the format always had it.
void DocumentTable(Table& t, UPIniDocumentInfo& info) {
    t.String("Name", &info.Name);
    t.Int("JobID", &info.JobID);
    t.Int("Color", &info.Color);
    t.String("MachineName", &info.MachineName);
    t.String("UserName", &info.UserName);
    t.Int("SessionID", &info.SessionID);
    t.Int("HorizontalResolution", &info.HorizontalResolution);
    t.Int("VerticalResolution", &info.VerticalResolution);
    t.Int("Orientation", &info.Orientation);
    t.Int("PaperSize", &info.PaperSize);
    t.String("PaperSizeName", &info.PaperSizeName);
    t.Int("PaperWidth", &info.PaperWidth);
    t.Int("PaperLength", &info.PaperLength);
    t.Int("Pages", &info.Pages);
    t.Int("Copies", &info.Copies);
    t.Int("Collate", &info.Collate);
    t.Int("Duplex", &info.Duplex);
    t.Int("Color", &info.Color);
    t.Int("Bin", &info.Bin);
    t.String("BinName", &info.BinName);
    t.String("PrintFormat", &info.PrintFormat);
}

}  // namespace

int UPIniFileReader_GetDeviceInfo(const RDP::RdpString& path, UPIniDeviceInfo& info) {
    Table t;
    t.String("DeviceName", &info.DeviceName);
    t.String("OriginalDeviceName", &info.OriginalDeviceName);
    t.String("OriginalDeviceNameUTF8", &info.OriginalDeviceNameUTF8);
    return t.Read(path, "Device");
}

int UPIniFileReader_GetDocumentInfo(const RDP::RdpString& path, UPIniDocumentInfo& info) {
    Table t;
    DocumentTable(t, info);
    return t.Read(path, "Document");
}

int UPIniFileReader_GetDocumentInfo(FILE* file, UPIniDocumentInfo& info) {
    Table t;
    DocumentTable(t, info);
    return t.Read(file, "Document");
}

int UPIniFileReader_GetExtraInfo(const RDP::RdpString& path, unsigned pages, UPIniExtraInfo*& info) {
    Table t;
    // The caller provides the array, with at least pages elements. With a null info the table
    // stays empty and nothing is stored.
    for (unsigned i = 0; i < pages && info; ++i) {
        t.Int(Indexed("Page%u_Orientation", i).c_str(), &info[i].Orientation);
        t.Int(Indexed("Page%u_PaperWidth", i).c_str(), &info[i].PaperWidth);
        t.Int(Indexed("Page%u_PaperLength", i).c_str(), &info[i].PaperLength);
        t.Int(Indexed("Page%u_PaperSize", i).c_str(), &info[i].PaperSize);
        t.String(Indexed("Page%u_PaperSizeName", i).c_str(), &info[i].PaperSizeName);
    }
    return t.Read(path, "Extra");
}

int UPIniFileReader_GetFilesInfo(const RDP::RdpString& path, const char* section, UPIniFilesInfo& info) {
    Table counts;
    counts.Int("Count", &info.Count);
    counts.Int("MixedOrientation", &info.MixedOrientation);
    counts.Read(path, section);
    // The old pointer is dropped here, so an array from an earlier call has to be released before
    // info is used again.
    info.Files = nullptr;
    if (info.Count <= 0 || info.Count > UPIniFilesInfo::kMaxCount) {
        // Count must not promise names without an array: 5000 becomes 0, while 0 or -3 stays as
        // read.
        info.Count = info.Count > 0 ? 0 : info.Count;
        return -1;
    }
    info.Files = new (std::nothrow) RDP::RdpString[static_cast<size_t>(info.Count)];
    if (!info.Files) {
        info.Count = 0;
        return -1;
    }
    Table names;
    for (int i = 0; i < info.Count; ++i)
        names.String(Indexed("File%u", static_cast<unsigned>(i)).c_str(), &info.Files[i]);
    // If this read fails, the array is still allocated, so the caller releases info whatever is
    // returned.
    return names.Read(path, section);
}

void UPIniFileReader_ReleaseFileInfo(UPIniFilesInfo& info) {
    info.Count = 0;
    // Deleting null does nothing, so this may follow a failed call or be repeated.
    delete[] info.Files;
    info.Files = nullptr;
}

}  // namespace RDPHelpers
