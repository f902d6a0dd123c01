/*
 * Gathers the logon data from the connection's settings and writes it as the Client Info body. The
 * constructor does all the deciding: whether the password may be sent, which flags go with it and
 * which optional parts apply. getObjectData then only lays out the stored values, so the object
 * must be built after the security protocol and the server's capability flags are known. Fields
 * are positional, and absent values are therefore sent as zeros or empty strings instead of being
 * skipped.
 */
#include "Session/RdpPacket/ClientInfo.h"

#include "PAL/RdpPlatformHelpers.h"
#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Security/CSecurityManager.h"
#include "Session/IRdpSocket.h"
#include "Session/Capabilities/ServerCapabilityFlag.h"

namespace RDP {
namespace RdpPacket {

const char* const ClientInfo::kClientDirectory = "C:\\WINNT\\System32\\mstscax.dll";

namespace {

const uint16_t kAfInet = 2;
const uint16_t kAfInet6 = 23;
const uint32_t kSecInfoPacket = 0x0040;

// A UTF-16LE string field: its bytes and the terminator.
bool writeString(RdpBuffer& w, const RdpString& s) {
    RdpReader units;
    s.ToUnicode(units);
    return w.out_copy(units.p, units.remaining()) && w.out_uint16_le(0);  // terminating null
}

// The byte count without the terminator, which writeString still puts on the wire: "bob" is
// announced as 6 bytes and takes 8.
uint16_t cbString(const RdpString& s) { return static_cast<uint16_t>(s.UnicodeByteLength() - 2); }

}  // namespace

ClientInfo::ClientInfo(CRdpConnecter* connecter) : m_clientDir(kClientDirectory) {
    if (!connecter) return;
    CRdpSettings& settings = connecter->getRdpSettings();
    CRdpAdvancedSettings& advanced = settings.getRdpAdvancedSettings();
    CRdpSecuredSettings& secured = settings.getRdpSecuredSettings();
    m_codePage = static_cast<uint32_t>(advanced.getKeyboardInputLocale());
    m_domain = settings.getDomain();
    m_user = settings.getUser();
    m_alternateShell = advanced.getAlternateShell();
    m_workingDir = advanced.getWorkingDir();

    const CSecurityManager* security = connecter->getSecurityManager();
    // Either layer is enough: a negotiated security protocol, or standard security with a nonzero
    // encryption level.
    const bool encrypted = secured.effectiveProtocols != 0 || (security && security->getEncryptionLevel() != 0);
    if (encrypted) {
        m_password.set(secured.password);
    } else if (secured.password.Length() > 0) {
        RdpTrace::print(3, "Connection is not encrypted: the password is not sent\n");
        // Set only when there was a password to hold back; an empty one leaves it false.
        m_passwordWithheld = true;
    }

    m_flags = advanced.getInfoFlags();
    // Tests the stored password, not the configured one, so a withheld password never adds the
    // auto-logon flag here. A smart card PIN counts even without a user name.
    if (m_password.Length() > 0) {
        if (m_user.Length() > 0 || (m_flags & kInfoSmartCardPin)) m_flags |= kInfoAutoLogon;
    }
    m_flags |= kInfoUnicode;

    if (IRdpSocket* socket = connecter->getSocket()) {
        m_clientAddress = socket->getLocalIPString();
        // Without a socket the address stays empty and the family keeps its default of 2.
        m_addressFamily = socket->getLocalIPType() == 1 ? kAfInet6 : kAfInet;
    }
    m_timezoneWanted = advanced.getRedirectedTimezone();
    if (m_timezoneWanted) RdpPlatformHelpers::GetTimezone(m_timezone);
    if (const CRdpSessionSettings* session = connecter->getRdpSessionSettings()) {
        m_dynamicDaylightSaving = (session->getServerCapabilityFlags() & ServerCapDynamicDaylightSaving) ? 1 : 0;
        m_clientSessionId = session->getClientSessionId();
    }
    m_performanceFlags = advanced.getPerformanceFlags();
}

bool ClientInfo::getObjectData(SerializationInfo& info) {
    info.headerFlags = SerializationInfo::HeaderTpkt | SerializationInfo::HeaderMcs | SerializationInfo::HeaderSecurity;
    info.mcsType = SerializationInfo::McsSendDataRequest;
    info.securityFlags = kSecInfoPacket;
    if (!info.Reserve(40)) return false;

    RdpReader password;
    m_password.getValue(&password);
    const unsigned passwordLength = static_cast<unsigned>(m_password.Length());
    // The length must fit its 16-bit field, and the reader must really hold that many bytes before
    // they are copied.
    if (passwordLength > 0xFFFF || (passwordLength && !password.has(passwordLength))) return false;

    RdpBuffer& w = info.cursor;
    w.out_uint32_le(m_codePage);
    w.out_uint32_le(m_flags);
    // All five lengths come first, then the five strings in the same order. These lengths leave
    // out the terminators, unlike the two further down.
    w.out_uint16_le(cbString(m_domain));
    w.out_uint16_le(cbString(m_user));
    w.out_uint16_le(static_cast<uint16_t>(passwordLength));
    w.out_uint16_le(cbString(m_alternateShell));
    w.out_uint16_le(cbString(m_workingDir));
    writeString(w, m_domain);
    writeString(w, m_user);
    if (passwordLength) w.out_copy(password.p, passwordLength);
    w.out_uint16_le(0);  // the password's terminating null
    writeString(w, m_alternateShell);
    writeString(w, m_workingDir);

    w.out_uint16_le(m_addressFamily);
    // Here the terminator is counted: an address of 8 characters is announced as 18 bytes.
    w.out_uint16_le(static_cast<uint16_t>(m_clientAddress.UnicodeByteLength()));
    writeString(w, m_clientAddress);
    w.out_uint16_le(static_cast<uint16_t>(m_clientDir.UnicodeByteLength()));
    writeString(w, m_clientDir);
    if (m_timezoneWanted) {
        m_timezone.timezone.Write(w);
    } else {
        // The zone record has a fixed size, so zeros keep the session id and later fields at their
        // offsets.
        w.out_fill(0, RdpTimezone::kWireSize);
    }
    w.out_uint32_le(m_clientSessionId);
    w.out_uint32_le(m_performanceFlags);
    w.out_uint16_le(0);  // cbAutoReconnectCookie: no cookie is sent
    w.out_uint16_le(0);  // reserved1
    w.out_uint16_le(0);  // reserved2
    // This tail is sent only if the server announced support for it.
    if (m_dynamicDaylightSaving) {
        uint16_t keyLength = 0;
        if (m_timezoneWanted) {
            keyLength = m_timezone.dynamicKeyNameLength;
            // Caps the length at the array size so the copy below cannot read past it.
            if (keyLength > sizeof(m_timezone.dynamicKeyName)) keyLength = sizeof(m_timezone.dynamicKeyName);
        }
        w.out_uint16_le(keyLength);
        if (keyLength) w.out_copy(m_timezone.dynamicKeyName, keyLength);
        // Without a wanted time zone the tail is an empty key name and a zero flag.
        w.out_uint16_le(m_timezoneWanted ? static_cast<uint16_t>(m_timezone.dynamicDaylightTimeDisabled) : 0);
    }
    return w.ok();
}

}  // namespace RdpPacket
}  // namespace RDP
