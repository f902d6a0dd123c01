#pragma once
// Recorded server-to-client streams: what a session received after TLS, so it can be replayed
// without a network. A file is the magic line "QELRDPREC1\n" followed by records of a one-byte
// tag, a 32-bit little-endian length and that many bytes:
//   'D' bytes as one read returned them; 'T' TLS started here (no bytes); 'K' the server's TLS
//   public key (DER); 'Q' the client asked to disconnect here (no bytes), so a replay ends the same way.
//
// Threads: a writer is used by the receive thread only; a reader by the replaying thread only.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace QelTools {

struct StreamRecord {
    enum Tag : char { Data = 'D', TlsStart = 'T', PublicKey = 'K', DisconnectRequest = 'Q' };
    char tag = Data;
    std::vector<uint8_t> bytes;
};

class StreamRecordWriter {
public:
    ~StreamRecordWriter();
    // Creates the file afresh with mode 0600 (a file already at the path is replaced); false for a
    // symbolic link or anything else that is not a plain file there, and when it cannot be created.
    bool Open(const std::string& path);
    // False once a write failed; later writes are dropped.
    bool Write(char tag, const void* bytes, size_t length);
    bool ok() const { return m_file && !m_failed; }

private:
    FILE* m_file = nullptr;
    bool m_failed = false;
};

// Reads a whole recording, plain or gzip-compressed; false with a reason for a file that is not
// one, is cut short or holds a record beyond the size cap.
bool ReadStreamRecords(const std::string& path, std::vector<StreamRecord>& records, std::string& error);

}  // namespace QelTools
