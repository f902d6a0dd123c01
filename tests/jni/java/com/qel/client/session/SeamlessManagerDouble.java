package com.qel.client.session;

/** The seamless manager: answers its settings from fields and records the requests. */
public class SeamlessManagerDouble {
    public final CallLog log = new CallLog();
    public volatile int keyboardOption = 3;
    public volatile int printOption;
    public volatile byte[] printerName;
    public volatile boolean exactMatch;
    public volatile byte[] lastUrl;

    public void showKeyboardForField(int x, int y, int width, int height, int type) {
        log.add("showKeyboardForField " + x + " " + y + " " + width + " " + height + " " + type);
    }

    public void showAppList() { log.add("showAppList"); }

    public boolean StartUrl(byte[] url) {
        lastUrl = url;
        log.add("StartUrl " + url.length);
        return true;
    }

    public void HideKeyboard() { log.add("HideKeyboard"); }
    public int GetKeyboardOptionSetting() { return keyboardOption; }
    public int GetPrimaryMonitorWidth() { return 800; }
    public int GetPrimaryMonitorHeight() { return 600; }
    public int GetPrimaryMonitorDPI() { return 96; }
    public byte[] GetPrinterName() { return printerName; }
    public int GetDefaultPrintOpt() { return printOption; }
    public boolean GetPrnNameExactMatch() { return exactMatch; }
    public void ShowPrintingNotification() { log.add("ShowPrintingNotification"); }
    public void OnRemoteAppStarted() { log.add("OnRemoteAppStarted"); }
}
