#pragma once
// CRdpAdvancedSettings: every connection option that is not an address or a credential, and the
// platform objects handed over by the binding (borrowed, never deleted here).
//
// Threads: the binding writes the options before Connect; FinaliseSettings runs on the connection
// thread at each connection start. The fields that change while a session runs are atomic: the
// desktop size (graphics thread on a server resize), the work-area size (platform thread) and the
// smart-card flag (redirection). Strings are touched only while no channel traffic flows.
#include <atomic>
#include <cstdint>

#include "Codecs/RdpImageLimits.h"
#include "Graphics/CRdpRect.h"
#include "Utils/RdpString.h"

namespace RDP {

class IRdpEventHandler;
class IClipboard;
class ISeamlessWindow;
class ISound;
class IVirtualDevice;
class IRdpPrintSpooler;
class IAudioInput;
class IVirtualInput;
class IFileSystem;
class IPrinter;
class IParallelPort;
class ISerialPort;
class ISmartCard;

struct AudioPlayback {
    enum xcode_enum : unsigned {
        PlayOnClient = 0,
        LeaveOnServer = 0x2000,  // INFO_REMOTECONSOLEAUDIO
        NoAudio = 0x80000,       // INFO_NOAUDIOPLAYBACK
    };
};

// connectionType of the GCC client core data.
enum RdpConnectionType : unsigned {
    RdpConnectionTypeNone = 0,
    RdpConnectionTypeModem = 1,
    RdpConnectionTypeBroadbandLow = 2,
    RdpConnectionTypeSatellite = 3,
    RdpConnectionTypeBroadbandHigh = 4,
    RdpConnectionTypeWan = 5,
    RdpConnectionTypeLan = 6,
    RdpConnectionTypeAutoDetect = 7,
};

class CRdpAdvancedSettings {
public:
    // Desktop sizes are unsigned 16-bit values; larger requests are cut to this bound. A request of
    // more pixels than a surface may hold (kMaxImageBytes) is scaled down at FinaliseSettings.
    static const unsigned kMaxDesktopSize = 8192;
    static const unsigned kMinDesktopSize = 200;
    static const uint32_t kInfoCompression = 0x80;
    static const uint32_t kInfoSmartCardPin = 0x40000;
    static const uint32_t kInfoAudioCapture = 0x200000;
    static const uint32_t kInfoAudioMask = 0x82000;

    CRdpAdvancedSettings();
    CRdpAdvancedSettings(const CRdpAdvancedSettings&) = delete;
    CRdpAdvancedSettings& operator=(const CRdpAdvancedSettings&) = delete;

    // Normalises the options at the start of a connection.
    void FinaliseSettings();

    unsigned short getDesktopWidth() const { return static_cast<unsigned short>(m_desktopWidth.load()); }
    unsigned short getDesktopHeight() const { return static_cast<unsigned short>(m_desktopHeight.load()); }
    void setDesktopWidth(unsigned width) { m_desktopWidth = bounded(width); }
    // The largest fast-path update this client reassembles, announced to the server: one RemoteFX
    // frame of the desktop it asks for, in whole 64-pixel tiles of 32 bpp each with its tile header
    // and region rectangle, and room for the frame's other headers. A server sends RemoteFX only
    // when its whole frame fits, and a side that is no multiple of 64 still costs a whole tile row;
    // an uncompressed 32-bpp bitmap of the desktop fits too. The desktop follows the server's resize
    // and each side may reach kMaxDesktopSize, so the frame is capped at that of the largest desktop
    // a surface may hold (kMaxImageBytes of pixels): whatever a surface accepts, no server makes this
    // client announce or reserve more.
    unsigned getMaxFastPathUpdateSize() const {
        const uint64_t columns = (getDesktopWidth() + kTileSide - 1) / kTileSide;
        const uint64_t rows = (getDesktopHeight() + kTileSide - 1) / kTileSide;
        const uint64_t tiles = columns * rows < kMaxFrameTiles ? columns * rows : kMaxFrameTiles;
        return static_cast<unsigned>(tiles * kTileBytes + kFastPathUpdateHeadroom);
    }
    static const unsigned kTileSide = 64;
    static const unsigned kTileOverhead = 19 + 8;  // TS_RFX_TILE's block header, a TS_RFX_RECT
    static constexpr unsigned kTileBytes = kTileSide * kTileSide * 4u + kTileOverhead;
    static const unsigned kFastPathUpdateHeadroom = 0x10000;
    // The tiles of a 4096x4096 desktop, the largest the image cap lets a surface hold.
    static constexpr unsigned kMaxFrameTiles = static_cast<unsigned>(kMaxImageBytes / (kTileSide * kTileSide * 4u));
    static constexpr unsigned kMaxFastPathUpdateSize = kMaxFrameTiles * kTileBytes + kFastPathUpdateHeadroom;
    void setDesktopHeight(unsigned height) { m_desktopHeight = bounded(height); }
    short getColorDepth() const { return m_colorDepth; }
    void setColorDepth(short depth) { m_colorDepth = depth; }
    int isAutoFit() const { return m_autoFit; }
    void setAutoFit(int on) { m_autoFit = on; }

    // The visible part of the desktop on the device; x and y stay 0.
    CRdpRect getWorkAreaRect() const { return CRdpRect(0, 0, getWorkAreaWidth(), getWorkAreaHeight()); }
    unsigned getWorkAreaWidth() const { return m_workAreaWidth; }
    unsigned getWorkAreaHeight() const { return m_workAreaHeight; }
    void setWorkAreaWidth(unsigned width) { m_workAreaWidth = bounded(width); }
    void setWorkAreaHeight(unsigned height) { m_workAreaHeight = bounded(height); }

    unsigned getDesktopPhysicalWidth() const { return m_desktopPhysicalWidth; }
    unsigned getDesktopPhysicalHeight() const { return m_desktopPhysicalHeight; }
    unsigned getDesktopOrientation() const { return m_desktopOrientation; }
    unsigned getDesktopScaleFactor() const { return m_desktopScaleFactor; }
    unsigned getDeviceScaleFactor() const { return m_deviceScaleFactor; }
    int getRdp50Only() const { return m_rdp50Only; }
    void setRdp50Only(int on) { m_rdp50Only = on; }
    int getSwapMouseButtons() const { return m_swapMouseButtons; }
    void setSwapMouseButtons(int on) { m_swapMouseButtons = on; }

    int getKeyboardLayout() const { return m_keyboardLayout; }
    int getKeyboardInputLocale() const { return m_keyboardInputLocale; }
    int getKeyboardType() const { return m_keyboardType; }
    int getKeyboardSubtype() const { return m_keyboardSubtype; }
    int getKeyboardFunctionKeys() const { return m_keyboardFunctionKeys; }
    // Japanese (0x411) selects its IME layout, keyboard type 7 and the IME file "null"; any other
    // layout is taken as it is with keyboard type 4 and leaves the IME file name alone.
    void setKeyboardLayout(int layout);
    void setKeyboardInputLocale(int locale) { m_keyboardInputLocale = locale; }
    void setKeyboardType(int type) { m_keyboardType = type; }
    void setKeyboardSubtype(int subtype) { m_keyboardSubtype = subtype; }
    void setKeyboardFunctionKeys(int keys) { m_keyboardFunctionKeys = keys; }

    RdpString& getIMEFileName() { return m_imeFileName; }
    RdpString& getNALanguage() { return m_naLanguage; }
    RdpString& getAlternateShell() { return m_alternateShell; }
    RdpString& getWorkingDir() { return m_workingDir; }
    RdpString& getProgram() { return m_program; }
    RdpString& getProgramArguments() { return m_programArguments; }
    RdpString& getDesktopApp() { return m_desktopApp; }
    RdpString& getRdpq9Settings() { return m_productSettings; }
    void setIMEFileName(const RdpString& s) { m_imeFileName = s; }
    void setNALanguage(const RdpString& s) { m_naLanguage = s; }
    void setAlternateShell(const RdpString& s) { m_alternateShell = s; }
    void setWorkingDir(const RdpString& s) { m_workingDir = s; }
    void setProgram(const RdpString& s) { m_program = s; }
    void setProgramArguments(const RdpString& s) { m_programArguments = s; }
    void setDesktopApp(const RdpString& s) { m_desktopApp = s; }
    void setRdpq9Settings(const RdpString& s) { m_productSettings = s; }

    uint32_t getInfoFlags() const { return m_infoFlags; }
    uint32_t getPerformanceFlags() const { return m_performanceFlags; }
    void setPerformanceFlags(int flags) { m_performanceFlags = static_cast<uint32_t>(flags); }
    void setCompression(int on);
    int isCompressionEnabled() const { return (m_infoFlags & kInfoCompression) ? 1 : 0; }
    void setAudioPlaybackMode(AudioPlayback::xcode_enum mode);
    unsigned getAudioPlaybackMode() const { return m_infoFlags & kInfoAudioMask; }
    int hasAudioInputRedirection() const { return (m_infoFlags & kInfoAudioCapture) ? 1 : 0; }
    void DisableAudioInputRedirection(int disable);
    int hasSmartCardPin() const { return (m_infoFlags & kInfoSmartCardPin) ? 1 : 0; }
    void DisableSmartCardPin(int disable);

    unsigned getProgramState() const { return m_programState; }
    void setProgramState(unsigned state) { m_programState = state; }
    int isDesktopSession() const { return m_desktopSession; }
    void setDesktopSession(int on) { m_desktopSession = on; }
    // A full-desktop session without a desktop application.
    int isDesktopSessionOnly() const { return (m_desktopSession && m_desktopApp.Length() == 0) ? 1 : 0; }
    int isApplicationSession() const { return isDesktopSessionOnly() ? 0 : 1; }
    int hasUsedNewAuth() const { return m_usedNewAuth; }
    void setUsedNewAuth(int on) { m_usedNewAuth = on; }
    int hasConnectToAdminister() const { return m_connectToAdminister; }
    void ConnectToAdminister(int on) { m_connectToAdminister = on; }
    RdpConnectionType getConnectionType() const { return m_connectionType; }
    void setConnectionType(RdpConnectionType type) { m_connectionType = type; }
    int getSupportedBitmapCodecs() const { return m_supportedBitmapCodecs; }
    void setSupportedBitmapCodecs(int codecs) { m_supportedBitmapCodecs = codecs; }
    int getRedirectedTimezone() const { return m_redirectedTimezone; }
    void setRedirectedTimezone(int on) { m_redirectedTimezone = on; }
    int isSmartCardLogonAllowed() const { return m_smartCardLogon; }
    void setSmartCardLogon(int on) { m_smartCardLogon = on; }

    int hasClipboardRedirection() const { return m_clipboardRedirection; }
    int hasDeviceRedirection() const { return m_deviceRedirection; }
    int hasSeamlessRedirection() const { return m_seamlessRedirection; }
    int hasSoundRedirection() const { return m_soundRedirection; }
    int hasVirtualInputRedirection() const { return m_virtualInputRedirection; }
    void DisableClipboardRedirection(int disable) { m_clipboardRedirection = disable ? 0 : 1; }
    void DisableDeviceRedirection(int disable) { m_deviceRedirection = disable ? 0 : 1; }
    void DisableSeamlessRedirection(int disable) { m_seamlessRedirection = disable ? 0 : 1; }
    void DisableSoundRedirection(int disable) { m_soundRedirection = disable ? 0 : 1; }
    void DisableVirtualInputRedirection(int disable) { m_virtualInputRedirection = disable ? 0 : 1; }
    // Universal printing has no accessor pair of its own: the binding sets it with the spooler.
    int getUniversalPrinting() const { return m_universalPrinting; }
    void setUniversalPrinting(int on, IRdpPrintSpooler* spooler) {
        m_universalPrinting = on;
        m_printSpooler = spooler;
    }
    IRdpPrintSpooler* getPrintSpooler() const { return m_printSpooler; }

    IRdpEventHandler* getEventHandler() const { return m_eventHandler; }
    // Null installs the process-wide default handler, which never gives new credentials.
    void setEventHandler(IRdpEventHandler* handler);
    IClipboard* getClipboardManager() const { return m_clipboardManager; }
    void setClipboardManager(IClipboard* p) { m_clipboardManager = p; }
    ISeamlessWindow* getSeamlessWindowManager() const { return m_seamlessWindowManager; }
    void setSeamlessWindowManager(ISeamlessWindow* p) { m_seamlessWindowManager = p; }
    ISound* getSoundManager() const { return m_soundManager; }
    void setSoundManager(ISound* p) { m_soundManager = p; }
    IVirtualDevice* getDeviceManager() const { return m_deviceManager; }
    void setDeviceManager(IVirtualDevice* p) { m_deviceManager = p; }
    IAudioInput* getAudioInputManager() const { return m_audioInputManager; }
    void setAudioInputManager(IAudioInput* p) { m_audioInputManager = p; }
    IVirtualInput* getVirtualInputManager() const { return m_virtualInputManager; }
    void setVirtualInputManager(IVirtualInput* p) { m_virtualInputManager = p; }
    IFileSystem* getFileSystemManager() const { return m_fileSystemManager; }
    void setFileSystemManager(IFileSystem* p) { m_fileSystemManager = p; }
    IPrinter* getPrinterManager() const { return m_printerManager; }
    void setPrinterManager(IPrinter* p) { m_printerManager = p; }
    IParallelPort* getLPTManager() const { return m_lptManager; }
    void setLPTManager(IParallelPort* p) { m_lptManager = p; }
    ISerialPort* getCOMManager() const { return m_comManager; }
    void setCOMManager(ISerialPort* p) { m_comManager = p; }
    ISmartCard* getSmartCardManager() const { return m_smartCardManager; }
    void setSmartCardManager(ISmartCard* p) { m_smartCardManager = p; }

private:
    static unsigned bounded(unsigned size) { return size > kMaxDesktopSize ? kMaxDesktopSize : size; }

    std::atomic<unsigned> m_desktopWidth{4096};
    std::atomic<unsigned> m_desktopHeight{2048};
    short m_colorDepth = 16;
    int m_autoFit = 0;
    std::atomic<unsigned> m_workAreaWidth{0};
    std::atomic<unsigned> m_workAreaHeight{0};
    unsigned m_desktopPhysicalWidth = 0;
    unsigned m_desktopPhysicalHeight = 0;
    unsigned m_desktopOrientation = 0;
    unsigned m_desktopScaleFactor = 0;
    unsigned m_deviceScaleFactor = 0;
    int m_rdp50Only = 0;
    RdpString m_naLanguage;
    int m_swapMouseButtons = 0;
    int m_keyboardLayout = 0x409;
    int m_keyboardInputLocale = -1;
    int m_keyboardType = 4;
    int m_keyboardSubtype = 0;
    int m_keyboardFunctionKeys = 12;
    RdpString m_imeFileName;
    uint32_t m_infoFlags = 0x24533;
    uint32_t m_performanceFlags = 0;
    RdpString m_alternateShell;
    RdpString m_workingDir;
    RdpString m_program;
    RdpString m_programArguments;
    unsigned m_programState = 0;
    RdpString m_desktopApp;
    int m_desktopSession = 1;
    RdpString m_productSettings;
    int m_usedNewAuth = 0;
    int m_connectToAdminister = 0;
    RdpConnectionType m_connectionType = RdpConnectionTypeNone;
    int m_redirectedTimezone = 1;
    int m_clipboardRedirection = 1;
    int m_deviceRedirection = 1;
    int m_seamlessRedirection = 1;
    int m_soundRedirection = 1;
    int m_virtualInputRedirection = 0;
    std::atomic<int> m_smartCardLogon{0};
    int m_universalPrinting = 0;
    int m_supportedBitmapCodecs = 0;
    IRdpEventHandler* m_eventHandler = nullptr;
    IClipboard* m_clipboardManager = nullptr;
    ISeamlessWindow* m_seamlessWindowManager = nullptr;
    ISound* m_soundManager = nullptr;
    IVirtualDevice* m_deviceManager = nullptr;
    IRdpPrintSpooler* m_printSpooler = nullptr;
    IAudioInput* m_audioInputManager = nullptr;
    IVirtualInput* m_virtualInputManager = nullptr;
    IFileSystem* m_fileSystemManager = nullptr;
    IPrinter* m_printerManager = nullptr;
    IParallelPort* m_lptManager = nullptr;
    ISerialPort* m_comManager = nullptr;
    ISmartCard* m_smartCardManager = nullptr;
};

}  // namespace RDP
