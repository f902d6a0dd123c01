package com.qel.client.tests;

import static org.junit.jupiter.api.Assertions.*;

import com.qel.client.nativewrappers.AndroidString;
import com.qel.client.nativewrappers.NativeQELSocket;
import com.qel.client.nativewrappers.RDP6;
import com.qel.client.nativewrappers.RDPSocket;
import com.qel.client.session.ClipboardDouble;
import com.qel.client.session.PrintSpoolerDouble;
import com.qel.client.session.SeamlessManagerDouble;
import com.qel.client.session.SessionGraphics;
import com.qel.client.session.SoundDouble;
import com.qel.client.testsupport.BitmapDouble;
import com.qel.client.testsupport.LogDouble;
import com.qel.client.testsupport.NativeLibrary;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The session natives that need no server. */
class SessionNativesTest {
    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    @AfterEach
    void cleanUp() {
        assertTrue(RDP6.cleanUp());
    }

    @ParameterizedTest
    @CsvSource({"15,0,3872,true", "15,0,3871,false", "15,1,3872,false", "16,0,3872,false"})
    void checkLibVersionAnswersAndLogsBothLines(int major, int minor, int build, boolean expected) {
        LogDouble.drain();
        assertEquals(expected, RDP6.checkLibVersion(major, minor, build));
        String[] lines = LogDouble.drain();
        assertArrayEquals(new String[] {
                "4/Trace: LIB GETS MAJOR < " + major + " MINOR < " + minor + " BUILD < " + build + ")",
                "4/Trace: LIB SENDS MAJOR < 15 MINOR < 0 BUILD < 3872)"}, lines);
    }

    @Test
    void architectureIsSixteen() {
        assertEquals(16, RDP6.getArchitecture());
    }

    @Test
    void withoutAConnectionNativesAnswerFalseOrZero() {
        assertFalse(RDP6.setUserGraphics(new SessionGraphics(null)));
        assertFalse(RDP6.setRdpExperienceSettings(true, true, true, true, true, true, false, false, true, false, 6, 2));
        assertFalse(RDP6.connect());
        assertFalse(RDP6.isInitialized());
        assertEquals(0, RDP6.getDisconnectReason());
        assertEquals(0, RDP6.resizeWorkarea(800, 600));
        assertEquals(0, RDP6.sendWheelEvent(120));
        RDP6.sendKeyboardEvent(0x1E, new byte[] {0x41, 0}, true);
        RDP6.disconnect();
    }

    @Test
    void channelAdaptersNeedAConnectionAPeerWithTheirMethodsAndAChannel() {
        AndroidString dir = new AndroidString("/tmp/");
        // No connection: nothing is taken.
        assertFalse(RDP6.setDeviceManager(new Object(), dir, true));
        assertFalse(RDP6.setClipboard(new ClipboardDouble()));
        assertFalse(RDP6.setSound(new SoundDouble()));
        assertFalse(RDP6.setSeamlessMgr(new SeamlessManagerDouble(), true, true, true));
        assertFalse(RDP6.setPrintSpooler(new PrintSpoolerDouble(), dir));
        assertFalse(RDP6.onClipboardData());

        assertTrue(RDP6.initLibrary());
        // Peers without the adapters' methods are refused.
        assertFalse(RDP6.setSeamlessMgr(new Object(), true, true, true));
        assertFalse(RDP6.setClipboard(new Object()));
        assertFalse(RDP6.setSound(new Object()));
        assertFalse(RDP6.setPrintSpooler(new Object(), dir));
        // The device manager calls nothing back; its peer only has to exist.
        assertTrue(RDP6.setDeviceManager(new Object(), dir, true));
        assertTrue(RDP6.setClipboard(new ClipboardDouble()));
        assertTrue(RDP6.setSound(new SoundDouble()));
        assertTrue(RDP6.setSeamlessMgr(new SeamlessManagerDouble(), true, false, true));
        assertTrue(RDP6.setPrintSpooler(new PrintSpoolerDouble(), dir));

        // No session, so no channel: the channel natives answer false, and a bad length is refused.
        assertFalse(RDP6.sendClipboardData(new byte[4], 5));
        assertFalse(RDP6.sendClipboardData(new byte[4], -1));
        assertFalse(RDP6.sendClipboardData(null, 0));
        assertFalse(RDP6.sendClipboardData(new byte[4], 4));
        assertFalse(RDP6.onClipboardData());
        assertEquals(0, RDP6.sendPlayedConfirmation());
        assertFalse(RDP6.sendStartApplication(new AndroidString("app"), null));
        assertFalse(RDP6.logoff());
    }

    @Test
    void aPeerWithoutTheMethodsIsRefused() {
        assertTrue(RDP6.initLibrary());
        assertFalse(RDP6.setUserGraphics(new Object()));
        assertFalse(RDP6.setRdpSocket(new Object()));
        assertFalse(RDP6.setRdpEventHandler(new Object()));
        assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
    }

    @Test
    void connectThatCannotStartSaysWhy() {
        assertTrue(RDP6.initLibrary());
        assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
        // The transport hands over a socket that was never connected.
        NativeQELSocket unconnected = new NativeQELSocket();
        assertTrue(RDP6.setRdpSocket(new RDPSocket(unconnected, chain -> true, false)));
        assertFalse(RDP6.connect());
        assertEquals(0x10005, RDP6.getDisconnectReason());
        unconnected.destroy();
    }

    @ParameterizedTest
    @CsvSource({
        "64,32,256,1,0",    // RGBA_8888, packed rows
        "64,32,300,1,0",    // padded rows
        "64,32,255,1,-1",   // a stride shorter than a row would be overrun
        "64,32,256,4,-1",   // another pixel format
    })
    void desktopImageTakesOnlyRgbaWithWholeRows(int width, int height, int stride, int format, int expected) {
        assertTrue(RDP6.initLibrary());
        assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
        assertEquals(expected, RDP6.setDesktopImage(new BitmapDouble(width, height, stride, format)));
    }

    @Test
    void drawingLockRefusesASecondLockAndAnotherThreadsUnlock() throws Exception {
        assertEquals(0, RDP6.lock());
        // A second lock on this thread would never return; an unlock elsewhere would free it under us.
        assertNotEquals(0, RDP6.lock());
        int[] elsewhere = new int[1];
        Thread other = new Thread(() -> elsewhere[0] = RDP6.unlock());
        other.start();
        other.join();
        assertNotEquals(0, elsewhere[0]);
        assertEquals(0, RDP6.unlock());
        assertNotEquals(0, RDP6.unlock());
        assertEquals(0, RDP6.lock());
        assertEquals(0, RDP6.unlock());
        RDP6.setDrawingLock();
    }

    @Test
    void cleanUpTwiceIsHarmless() {
        assertTrue(RDP6.initLibrary());
        assertTrue(RDP6.cleanUp());
        assertTrue(RDP6.cleanUp());
    }
}
