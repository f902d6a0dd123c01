package com.qel.client.nativewrappers;

/**
 * The session natives of libqelrdp.so. Harness choices where the library leaves them open: every
 * native is static; the set* natives of platform objects and settings answer whether they were
 * taken (boolean); platform objects are passed as Object (the library looks their methods up on
 * the object's own class); sendTouchEvent and setDrawingLock take no arguments. The library never
 * reads the class argument, so none of these choices reaches the C side.
 */
public final class RDP6 {
    private RDP6() {}

    // set-up
    public static native int setEnvironment();
    public static native boolean initLibrary();
    public static native boolean cleanUp();

    // platform objects
    public static native boolean setRdpSocket(Object socket);
    public static native boolean setUserGraphics(Object graphics);
    public static native int setDesktopImage(Object bitmap);
    public static native boolean setSeamlessMgr(Object manager, boolean a, boolean b, boolean c);
    public static native boolean setClipboard(Object clipboard);
    public static native boolean setSound(Object sound);
    public static native boolean setDeviceManager(Object manager, AndroidString root, boolean redirectDrives);
    public static native boolean setPrintSpooler(Object spooler, AndroidString spoolDir);
    public static native boolean setRdpEventHandler(Object handler);
    public static native boolean setPlatformHelper(Object helper);

    // settings
    public static native boolean setRdpServerSettings(AndroidString password, AndroidString server, AndroidString user,
            AndroidString domain, AndroidString clientName, int port, int colorDepth, int width, int height,
            boolean nla, boolean splitUpn, int connectionMode);
    public static native boolean setGeneralRdpSettings(AndroidString alternateShell, AndroidString program,
            AndroidString programArguments, AndroidString workingDir, boolean desktopSession, AndroidString desktopApp,
            AndroidString productSettings, boolean admin, int audioMode, int keyboard);
    public static native boolean setRdpExperienceSettings(boolean wallpaper, boolean fontSmoothing,
            boolean menuAnimations, boolean composition, boolean fullWindowDrag, boolean themes, boolean unread,
            boolean compression, boolean wallpaperAllowed, boolean autoFit, int connectionType, int codecMode);
    public static native boolean setWorkAreaSettings(int width, int height);

    // connect
    public static native boolean connect();
    public static native void disconnect();

    // input and display
    public static native void sendKeyboardEvent(int code, byte[] character, boolean down);
    public static native void sendMouseEvent(int x, int y, int button, boolean down);
    public static native int sendWheelEvent(int delta);
    public static native void sendTouchEvent();
    public static native void SuppressDisplayOutput(boolean suppress);
    public static native int resizeWorkarea(int width, int height);
    public static native int disableKeyboardNotifications(boolean disable);

    // channels
    public static native boolean sendClipboardData(byte[] data, int length);
    public static native boolean onClipboardData();
    public static native int sendPlayedConfirmation();
    public static native boolean sendStartApplication(AndroidString application, AndroidString arguments);
    public static native boolean logoff();

    // status
    public static native boolean isInitialized();
    public static native int getDisconnectReason();
    public static native int getCredSSPErrorCode();
    public static native int getDesktopWidth();
    public static native int getDesktopHeight();
    public static native int getColorDepth();
    public static native int getCodec();
    // Updates that did not decode (the session went on without them).
    public static native int getFailedUpdateCount();
    public static native int getSecurityProtocol();
    public static native int getArchitecture();

    // drawing lock and version
    public static native int lock();
    public static native int unlock();
    public static native void setDrawingLock();
    public static native boolean checkLibVersion(int major, int minor, int build);
}
