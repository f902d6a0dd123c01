package com.qel.client.session;

import com.qel.client.nativewrappers.AndroidString;

/** The device names and time zone the library asks for. */
public class PlatformHelper {
    public void playSound(int duration, int frequency) {}
    public AndroidString GetTimeZoneName() { return new AndroidString("Europe/Berlin"); }
    public AndroidString GetPlatform() { return new AndroidString("test"); }
    public AndroidString GetVendor() { return new AndroidString("qel"); }
    public AndroidString GetModel() { return new AndroidString("jvm"); }
}
