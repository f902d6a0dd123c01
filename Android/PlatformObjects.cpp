// The process's platform objects, built when the library is loaded in this order and destroyed at
// exit in the reverse one: transport, graphics surface, seamless manager, platform helper, sound,
// clipboard, device manager, event handler, drawing lock, print spooler. They are defined in one
// file because only within a file is the order of construction the order of definition.
#include "Android/CAndroidHelpers.h"
#include "Android/CAndroidPrintSpooler.h"
#include "Android/CRdpAndroidGraphics.h"
#include "Android/CRdpAndroidSound.h"
#include "Android/CRdpClipboard.h"
#include "Android/CRdpEventHandler.h"
#include "Android/CRdpSocket.h"
#include "Android/CRdpVirtualDevice.h"
#include "Android/CSeamlessManager.h"
#include "Android/CThreadLock.h"

RDP::CRdpSocket g_rdpSock;
RDP::CRdpAndroidGraphics g_rdpGraphX;
RDP::CSeamlessManager RDP::g_rdpSM;
CAndroidHelpers g_androHelp;
RDP::CRdpAndroidSound g_sound;
RDP::CRdpClipboard g_clipboard;
RDP::CRdpVirtualDevice g_virtualDeviceMgr;
RDP::CRdpEventHandler g_rdpEventHandler;
CThreadLock g_DrawingLock;
RDP::CAndroidPrintSpooler RDP::g_PrintSpooler;
